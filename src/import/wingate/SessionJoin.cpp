/*
 * Adds a session's whole byte sums to each site it requested, in totals per site, user and day.
 * Lines enter through traffic() and request(), which find the session's state in one of two
 * generations in memory. When the current one is full, the other is evicted: its sessions go to a
 * spill file, their keys into a filter, and those with both traffic and a site into the totals. A
 * session that seems to return after eviction is marked and settled from the spill file in
 * finish(), which is called once, after the last line. After a failed spill, further lines are
 * refused.
 */
#include "import/wingate/SessionJoin.h"

#include "common/CheckedSum.h"
#include "data/DbError.h"

#include <QDir>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kSpillBuffer = 1 << 18;

// Sums past 64 bits fail as the engine's SUM does.
void addChecked(std::int64_t& sum, std::int64_t value)
{
    if (!CheckedSum::add(sum, value))
        throw DbError::overflow();
}

void subChecked(std::int64_t& sum, std::int64_t value)
{
    // The smallest 64-bit value has no positive counterpart, so its negation would overflow before
    // addChecked() could notice.
    if (value == std::numeric_limits<std::int64_t>::min())
        throw DbError::overflow();
    addChecked(sum, -value);
}

std::uint64_t keyBits(std::uint32_t a, std::int32_t b, std::uint32_t c)
{
    // The cast to unsigned keeps a negative b from spreading its sign bits over the upper half,
    // where a sits.
    return mixHash((std::uint64_t(a) << 32 | std::uint32_t(b)) ^ (std::uint64_t(c) * 0x9E3779B97F4A7C15ULL));
}

std::uint64_t keyBits(const SessionJoin::Key& k)
{
    return keyBits(std::uint32_t(k.session), k.user, k.day);
}

// The shard from the top bits: the slots within a shard are chosen by the low ones.
std::size_t shardOf(const SessionJoin::SiteKey& k, int shards)
{
    return static_cast<std::size_t>((keyBits(k.url, k.user, k.day) >> 32) % std::uint64_t(shards));
}

// One spilled session: key, sums, flags, then its sites.
struct SpillHead
{
    SessionJoin::Key key;
    std::int64_t send;
    std::int64_t recv;
    // The number of URL numbers that follow this head in the file; the reader relies on it to find
    // the next record.
    std::int32_t sites;
    std::uint8_t traffic;
    // Set when this part's sums went into the site totals at eviction, so that resolveSuspects()
    // can subtract them.
    std::uint8_t counted;
    std::uint8_t pad[2];
};

} // namespace

std::size_t SessionJoin::KeyHash::operator()(const Key& k) const
{
    return static_cast<std::size_t>(keyBits(k));
}

std::size_t SessionJoin::SiteHash::operator()(const SiteKey& k) const
{
    return static_cast<std::size_t>(keyBits(k.url, k.user, k.day));
}

// At least one block, even for the zero bytes dropSessions() passes, because add() and
// mayContain() divide by the number of blocks.
SessionJoin::Filter::Filter(std::size_t bytes) : m_blocks(std::max<std::size_t>(1, bytes / sizeof(Block))) {}

// Sets up to four bits in one block. Each bit number takes nine bits of the hash, starting at 24,
// 33, 42 and 51, so it lies in 0 to 511: number 200 is bit 8 of word 3.
void SessionJoin::Filter::add(std::uint64_t hash)
{
    Block& b = m_blocks[static_cast<std::size_t>(hash % m_blocks.size())];
    for (int i = 0; i < 4; ++i) {
        const unsigned bit = (hash >> (24 + 9 * i)) & 511;
        b.w[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
}

// One clear bit proves the key was not added. Four set bits may stem from other keys, so a yes can
// be wrong, which costs work at the end but no accuracy. The bits must be chosen just as in add(),
// or returning sessions would pass as new.
bool SessionJoin::Filter::mayContain(std::uint64_t hash) const
{
    const Block& b = m_blocks[static_cast<std::size_t>(hash % m_blocks.size())];
    for (int i = 0; i < 4; ++i) {
        const unsigned bit = (hash >> (24 + 9 * i)) & 511;
        if (!(b.w[bit >> 6] & (std::uint64_t(1) << (bit & 63))))
            return false;
    }
    return true;
}

SessionJoin::SessionJoin(std::size_t generation, std::size_t filterBytes, const QString& spillFolder)
    : m_generation(std::max<std::size_t>(1, generation)), m_seen(filterBytes)
{
    m_sites.reserve(kShards);
    for (int i = 0; i < kShards; ++i)
        m_sites.emplace_back(256);
    m_spillFolder = spillFolder;
}

SessionJoin::~SessionJoin() = default;

std::size_t SessionJoin::markedBytes(std::size_t count)
{
    // The table's size after so many entries (it doubles before it is four fifths full); a marked
    // session costs more again when it is put right at the end.
    std::size_t size = 16;
    // For 100 entries the size goes 16, 32, 64, 128 and stops there, as 500 is not above 512.
    while (count * 5 > size * 4)
        size *= 2;
    return size * sizeof(FlatMap<Key, char, KeyHash>::Slot) * 8;
}

// Leaves out the table of marked sessions, for which markedBytes() gives an estimate.
std::size_t SessionJoin::bytesBesideMarked() const
{
    std::size_t n = m_seen.bytes() + m_spillBuf.capacity();
    for (const auto& shard : m_sites)
        n += shard.bytes();
    for (const Generation& g : m_gens)
        n += g.map.bytes() + g.pool.capacity() * sizeof(UrlNode);
    return n;
}

bool SessionJoin::traffic(const Key& key, std::int64_t send, std::int64_t recv)
{
    State* s = touch(key);
    if (!s)
        return false;
    addChecked(s->sums.send, send);
    addChecked(s->sums.recv, recv);
    // Kept apart from the sums, since a session whose traffic lines all say zero bytes still gives
    // its sites a row.
    s->traffic = true;
    return true;
}

// Records a site once per session, however often it is requested. False means either that spilling
// failed or that the session already has kMaxSites different sites.
bool SessionJoin::request(const Key& key, std::uint32_t url)
{
    State* s = touch(key);
    if (!s)
        return false;
    // The first site sits in the state itself, so a session with a single site needs no pool node.
    if (s->url0 == kNone) {
        s->url0 = url;
        s->sites = 1;
        return true;
    }
    if (s->url0 == url)
        return true;
    // Taken only after touch(), which may have switched the current generation; the list's indices
    // are valid in that generation's pool alone.
    Generation& g = m_gens[m_current];
    for (std::int32_t i = s->more; i >= 0; i = g.pool[std::size_t(i)].next)
        if (g.pool[std::size_t(i)].url == url)
            return true;
    if (s->sites >= kMaxSites)
        return false;
    g.pool.push_back({url, s->more});
    s->more = static_cast<std::int32_t>(g.pool.size() - 1);
    ++s->sites;
    return true;
}

// Returns the session's state in the current generation, bringing it over from the previous one or
// starting it anew. Null means that spilling has failed, now or earlier.
SessionJoin::State* SessionJoin::touch(const Key& key)
{
    if (m_failed)
        return nullptr;
    if (State* s = m_gens[m_current].map.find(key))
        return s;
    Generation& prev = m_gens[1 - m_current];
    State carried;
    m_carried.clear();
    // State and sites are copied out first, because the eviction below may clear this very
    // generation.
    if (State* old = prev.map.find(key)) {
        carried = *old;
        for (std::int32_t i = old->more; i >= 0; i = prev.pool[std::size_t(i)].next)
            m_carried.push_back(prev.pool[std::size_t(i)].url);
        // The old copy is dead from here on; without the flag evict() would spill and sum the
        // session twice.
        old->moved = true;
    } else if (m_seen.mayContain(keyBits(key))) {
        // The session may have been evicted earlier, so its sums must wait for the other parts.
        // The mark travels with the state when it is carried over.
        carried.suspect = true;
        bool inserted = false;
        m_suspects.findOrInsert(key, inserted);
    }
    // The generation evicted is the older one. Left empty, it becomes the current one, and the
    // full one stays as the previous, so a session still in use can be carried over.
    if (m_gens[m_current].map.size() >= m_generation) {
        if (!evict(m_gens[1 - m_current]))
            return nullptr;
        m_current = 1 - m_current;
    }
    Generation& into = m_gens[m_current];
    bool inserted = false;
    State& s = into.map.findOrInsert(key, inserted);
    s = carried;
    s.moved = false;
    // The copied index points into the other generation's pool, so the list is built again here.
    // Going backwards keeps its order: sites 5, 3 are pushed as 3, then 5 linking to 3.
    s.more = -1;
    for (auto it = m_carried.rbegin(); it != m_carried.rend(); ++it) {
        into.pool.push_back({*it, s.more});
        s.more = static_cast<std::int32_t>(into.pool.size() - 1);
    }
    return &s;
}

void SessionJoin::addToSite(const SiteKey& key, const Sums& sums)
{
    bool inserted = false;
    Sums& total = m_sites[shardOf(key, kShards)].findOrInsert(key, inserted);
    addChecked(total.send, sums.send);
    addChecked(total.recv, sums.recv);
}

void SessionJoin::prefetch(const Key& key) const
{
    m_gens[m_current].map.prefetch(key);
    m_gens[1 - m_current].map.prefetch(key);
    m_seen.prefetch(keyBits(key));
}

// Lets go of a generation's sessions and leaves it empty, whether or not spilling worked; a
// failure is remembered in m_failed.
bool SessionJoin::evict(Generation& g)
{
    bool ok = true;
    auto& slotList = g.map.storage();
    // The filter and the site totals are read at random: ask for them a few sessions ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < slotList.size(); ++i) {
        if (i + kAhead < slotList.size()) {
            const auto& a = slotList[i + kAhead];
            if (a.used() && !a.value.moved) {
                m_seen.prefetch(keyBits(a.key));
                if (a.value.url0 != kNone) {
                    const SiteKey site{a.value.url0, a.key.user, a.key.day};
                    m_sites[shardOf(site, kShards)].prefetch(site);
                }
            }
        }
        if (!slotList[i].used() || slotList[i].value.moved)
            continue;
        const Key& key = slotList[i].key;
        const State& s = slotList[i].value;
        // Sessions that are not summed are added too: a later part may bring the missing site or
        // traffic.
        m_seen.add(keyBits(key));
        // A marked session is summed only at the end, with its earlier parts.
        const bool counted = !s.suspect && s.traffic && s.url0 != kNone;
        if (!spill(key, s, g, counted)) {
            ok = false;
            break;
        }
        if (!counted)
            continue;
        addToSite({s.url0, key.user, key.day}, s.sums);
        for (std::int32_t j = s.more; j >= 0; j = g.pool[std::size_t(j)].next)
            addToSite({g.pool[std::size_t(j)].url, key.user, key.day}, s.sums);
    }
    g.map.clear();
    g.pool.clear();
    if (!ok)
        m_failed = true;
    return ok;
}

bool SessionJoin::spill(const Key& key, const State& s, const Generation& g, bool counted)
{
    if (!m_spillOpen) {
        // Beside the database, on its disk: the system's temporary folder is often kept in memory.
        m_spill.setFileTemplate(m_spillFolder + QStringLiteral("/kelvora-import-XXXXXX.tmp"));
        if (!m_spill.open()) {
            m_spill.setFileTemplate(QDir::tempPath() + QStringLiteral("/kelvora-import-XXXXXX.tmp"));
            if (!m_spill.open())
                return false;
        }
        m_spillOpen = true;
        // Room for one largest record beyond the flush limit, so the buffer does not have to grow.
        m_spillBuf.reserve(kSpillBuffer + sizeof(SpillHead) + kMaxSites * sizeof(std::uint32_t));
    }
    SpillHead head{};
    head.key = key;
    head.send = s.sums.send;
    head.recv = s.sums.recv;
    head.sites = s.sites;
    head.traffic = s.traffic;
    head.counted = counted;
    const char* h = reinterpret_cast<const char*>(&head);
    m_spillBuf.insert(m_spillBuf.end(), h, h + sizeof head);
    auto putUrl = [&](std::uint32_t url) {
        const char* u = reinterpret_cast<const char*>(&url);
        m_spillBuf.insert(m_spillBuf.end(), u, u + sizeof url);
    };
    if (s.url0 != kNone)
        putUrl(s.url0);
    for (std::int32_t i = s.more; i >= 0; i = g.pool[std::size_t(i)].next)
        putUrl(g.pool[std::size_t(i)].url);
    // A full buffer is written only after a whole record, and what remains stays in memory until
    // finish() needs the file.
    return m_spillBuf.size() < kSpillBuffer || flushSpill();
}

bool SessionJoin::flushSpill()
{
    if (m_spillBuf.empty())
        return true;
    const bool ok = m_spill.write(m_spillBuf.data(), qint64(m_spillBuf.size())) == qint64(m_spillBuf.size());
    m_spillBuf.clear();
    return ok;
}

bool SessionJoin::finish()
{
    if (m_failed || !evict(m_gens[1 - m_current]) || !evict(m_gens[m_current]))
        return false;
    // Without marked sessions the site totals are already final, and the rest of the buffer need
    // not be written.
    if (m_suspects.size() == 0)
        return true;
    return flushSpill() && resolveSuspects();
}

// Frees what was kept per session but leaves the site totals. Vectors are swapped with empty ones
// because clear() would keep their memory.
void SessionJoin::dropSessions()
{
    for (Generation& g : m_gens) {
        g.map = FlatMap<Key, State, KeyHash>(16);
        std::vector<UrlNode>().swap(g.pool);
    }
    m_seen = Filter(0);
    m_suspects = FlatMap<Key, char, KeyHash>(16);
    std::vector<std::uint32_t>().swap(m_carried);
    std::vector<char>().swap(m_spillBuf);
    if (m_spillOpen)
        m_spill.close();
    m_spillOpen = false;
}

bool SessionJoin::resolveSuspects()
{
    // Every part of each marked session, gathered from the spill file: what was summed already
    // (the parts let go before the first late line) and what the whole session comes to.
    struct Whole
    {
        Sums all;
        bool traffic = false;
        Sums counted;
        std::vector<std::uint32_t> sites;
        std::vector<std::uint32_t> countedSites;
    };
    std::vector<Whole> wholes(m_suspects.size());
    std::vector<Key> keys(m_suspects.size());
    FlatMap<Key, std::int32_t, KeyHash> index(m_suspects.size() * 2);
    std::int32_t next = 0;
    m_suspects.forEach([&](const Key& key, char) {
        bool inserted = false;
        index.findOrInsert(key, inserted) = next;
        keys[std::size_t(next++)] = key;
    });
    if (!m_spill.seek(0))
        return false;
    // Read in large pieces: a session's record is a few dozen bytes.
    std::vector<char> buffer(kSpillBuffer);
    std::size_t from = 0;
    std::size_t to = 0;
    // Copies the next n bytes out, refilling the buffer behind the unread rest. False at the end
    // of the file or on a read error; n must not exceed the buffer's size.
    const auto take = [&](void* out, std::size_t n) {
        while (to - from < n) {
            std::memmove(buffer.data(), buffer.data() + from, to - from);
            to -= from;
            from = 0;
            const qint64 got = m_spill.read(buffer.data() + to, qint64(buffer.size() - to));
            if (got <= 0)
                return false;
            to += std::size_t(got);
        }
        std::memcpy(out, buffer.data() + from, n);
        from += n;
        return true;
    };
    std::vector<std::uint32_t> urls(kMaxSites);
    SpillHead head{};
    while (take(&head, sizeof head)) {
        const std::size_t n = std::size_t(head.sites) * sizeof(std::uint32_t);
        // The count is checked before the read, since urls has room for kMaxSites only. The sites
        // are read even for unmarked sessions, to reach the next record.
        if (head.sites < 0 || head.sites > kMaxSites || !take(urls.data(), n))
            return false;
        const std::int32_t* at = index.find(head.key);
        if (!at)
            continue;
        Whole& w = wholes[std::size_t(*at)];
        addChecked(w.all.send, head.send);
        addChecked(w.all.recv, head.recv);
        w.traffic = w.traffic || head.traffic;
        for (int i = 0; i < head.sites; ++i)
            if (std::find(w.sites.begin(), w.sites.end(), urls[std::size_t(i)]) == w.sites.end())
                w.sites.push_back(urls[std::size_t(i)]);
        if (head.counted) {
            addChecked(w.counted.send, head.send);
            addChecked(w.counted.recv, head.recv);
            for (int i = 0; i < head.sites; ++i)
                w.countedSites.push_back(urls[std::size_t(i)]);
        }
    }
    // Each site of the whole session is owed its whole traffic, less what an earlier part already gave it.
    // No site loses its row: a part that was summed had traffic, so the whole session has it too.
    for (std::size_t i = 0; i < wholes.size(); ++i) {
        const Whole& w = wholes[i];
        if (!w.traffic)
            continue;
        for (std::uint32_t url : w.sites) {
            // Say a first part with 100 bytes and site A was summed, and a late part brings 40
            // bytes and site B. The whole is 140: A is owed 140 - 100 = 40, B the full 140, and
            // both end at 140. A session marked by a false yes of the filter has no summed part
            // and simply gets its whole sums.
            Sums owed = w.all;
            if (std::find(w.countedSites.begin(), w.countedSites.end(), url) != w.countedSites.end()) {
                subChecked(owed.send, w.counted.send);
                subChecked(owed.recv, w.counted.recv);
            }
            addToSite({url, keys[i].user, keys[i].day}, owed);
        }
    }
    return true;
}

/*
 * Runs one XXH3-128 state over the content and reads its digest at chosen lengths on the way,
 * which leaves the state free to go on. setMarks() prepares the lengths and starts again at no
 * byte, so it comes before the first add(). add() cuts each piece at the marks and block ends and
 * stores the digests there.
 */
#include "import/ContentDigest.h"

#include <xxhash.h>

#include <algorithm>
#include <stdexcept>

namespace {

// The canonical form has a fixed byte order, so the digits are the same on every machine.
QString hex(XXH128_hash_t h)
{
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, h);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(c.digest), sizeof c.digest).toHex());
}

} // namespace

struct ContentDigest::State
{
    XXH3_state_t* s = XXH3_createState();
    ~State() { XXH3_freeState(s); }
};

ContentDigest::ContentDigest() : m_state(std::make_unique<State>())
{
    if (!m_state->s)
        throw std::bad_alloc();
    setMarks({});
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::setMarks(std::vector<std::int64_t> lengths)
{
    lengths.push_back(kHead);
    // A mark of 0 would add a digest to m_blocks before the first block; a block length marked
    // twice would add that block's digest twice.
    lengths.erase(std::remove_if(lengths.begin(), lengths.end(), [](std::int64_t n) { return n <= 0; }), lengths.end());
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    m_marks = std::move(lengths);
    reset();
}

void ContentDigest::reset()
{
    XXH3_128bits_reset(m_state->s);
    m_size = 0;
    m_next = 0;
    m_taken.clear();
    m_blocks.clear();
}

void ContentDigest::take(std::int64_t length)
{
    m_taken[length] = hex(XXH3_128bits_digest(m_state->s));
}

void ContentDigest::add(const char* data, std::size_t size)
{
    // Cut where a mark or a block's end falls inside the piece, so its digest covers exactly its bytes.
    while (size > 0) {
        // The first block end beyond m_size. A first piece of 100000 bytes is cut at the head's
        // 65536, and the other 34464 go in after the loop.
        std::int64_t cut = (m_size / kBlock + 1) * kBlock;
        if (m_next < m_marks.size())
            cut = std::min(cut, m_marks[m_next]);
        if (m_size + static_cast<std::int64_t>(size) < cut)
            break;
        const auto part = static_cast<std::size_t>(cut - m_size);
        XXH3_128bits_update(m_state->s, data, part);
        m_size += static_cast<std::int64_t>(part);
        data += part;
        size -= part;
        QString now;
        if (m_next < m_marks.size() && m_marks[m_next] == m_size) {
            take(m_marks[m_next++]);
            now = m_taken[m_size];
        }
        // A block end that is also a mark reuses the digest just taken.
        if (m_size % kBlock == 0)
            m_blocks += now.isEmpty() ? hex(XXH3_128bits_digest(m_state->s)) : now;
    }
    if (size > 0) {
        XXH3_128bits_update(m_state->s, data, size);
        m_size += static_cast<std::int64_t>(size);
    }
}

QString ContentDigest::digest() const
{
    return hex(XXH3_128bits_digest(m_state->s));
}

QString ContentDigest::head() const
{
    return m_size >= kHead ? at(kHead) : digest();
}

QString ContentDigest::at(std::int64_t length) const
{
    // The current size is answered even where it was not marked.
    if (length == m_size)
        return digest();
    const auto it = m_taken.find(length);
    return it != m_taken.end() ? it->second : QString();
}

QString ContentDigest::of(const char* data, std::size_t size)
{
    return hex(XXH3_128bits(data, size));
}

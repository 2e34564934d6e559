#pragma once

#include "common/FlatMap.h"

#include <QTemporaryFile>

#include <cstdint>
#include <limits>
#include <vector>

// Pairs each session's traffic with the session's distinct sites, as the grouped statement over
// SAS and SAT does: every distinct site of a session, user and day gets the session's whole
// traffic once, and the sums are kept per site, user and day.
//
// Proxy sessions are short, so only the sessions touched lately are held in memory (two
// generations); an older one is summed into the per-site totals, written to a spill file and
// remembered in a filter. Should a line come for a session let go (or the filter say so by
// mistake), the session is marked and put right at the end from the spill file, so the result is
// exact for lines in any order while memory stays bounded.
class SessionJoin
{
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // A session with more distinct sites than this is beyond the memory way (its set is a list).
    static constexpr int kMaxSites = 64;

    struct Key
    {
        std::int32_t session;
        std::int32_t user;
        std::uint32_t day;
        bool operator==(const Key& o) const { return session == o.session && user == o.user && day == o.day; }
    };
    struct SiteKey
    {
        std::uint32_t url;
        std::int32_t user;
        std::uint32_t day;
        bool operator==(const SiteKey& o) const { return url == o.url && user == o.user && day == o.day; }
    };
    struct Sums
    {
        std::int64_t send = 0;
        std::int64_t recv = 0;
    };

    // The spill file goes into spillFolder, or the temporary folder when that cannot take it.
    SessionJoin(std::size_t generation, std::size_t filterBytes, const QString& spillFolder);
    ~SessionJoin();

    // False when the memory way cannot go on (too many sites in a session, the spill file failed).
    bool traffic(const Key& key, std::int64_t send, std::int64_t recv);
    bool request(const Key& key, std::uint32_t url);
    // Brings what a line for the key will read towards the cache; changes nothing.
    void prefetch(const Key& key) const;
    // Sums up every session still held and puts the marked ones right; false as above.
    bool finish();
    // After finish: gives back what only the sessions needed, keeping the sums per site.
    void dropSessions();

    template <typename F> void forEachSite(F&& f)
    {
        for (auto& shard : m_sites)
            shard.forEach(f);
    }
    std::size_t siteCount() const
    {
        std::size_t n = 0;
        for (const auto& shard : m_sites)
            n += shard.size();
        return n;
    }
    // Memory in use, roughly: what the marked sessions will cost when they are put right at the end, and
    // the rest.
    std::size_t bytes() const { return bytesBesideMarked() + markedBytes(marked()); }
    std::size_t bytesBesideMarked() const;
    std::size_t marked() const { return m_suspects.size(); }
    // What so many marked sessions cost in one join, so that joins side by side count as one would.
    static std::size_t markedBytes(std::size_t count);

private:
    struct KeyHash
    {
        static Key empty() { return {0, 0, kNone}; }
        std::size_t operator()(const Key& k) const;
    };
    struct SiteHash
    {
        static SiteKey empty() { return {kNone, 0, 0}; }
        std::size_t operator()(const SiteKey& k) const;
    };
    struct State
    {
        Sums sums;
        std::uint32_t url0 = kNone;
        std::int32_t more = -1; // further distinct sites, a chain in the generation's pool
        std::int32_t sites = 0;
        bool traffic = false;
        bool moved = false;   // carried into the newer generation
        bool suspect = false; // may have an earlier part in the spill file
    };
    struct UrlNode
    {
        std::uint32_t url;
        std::int32_t next;
    };
    struct Generation
    {
        FlatMap<Key, State, KeyHash> map;
        std::vector<UrlNode> pool;
    };
    class Filter
    {
    public:
        explicit Filter(std::size_t bytes);
        void add(std::uint64_t hash);
        bool mayContain(std::uint64_t hash) const;
        void prefetch(std::uint64_t hash) const
        {
            KELVORA_PREFETCH(&m_blocks[static_cast<std::size_t>(hash % m_blocks.size())]);
        }
        std::size_t bytes() const { return m_blocks.size() * sizeof(Block); }

    private:
        struct alignas(64) Block
        {
            std::uint64_t w[8] = {};
        };
        std::vector<Block> m_blocks;
    };

    State* touch(const Key& key);
    bool evict(Generation& g);
    void addToSite(const SiteKey& key, const Sums& sums);
    bool spill(const Key& key, const State& s, const Generation& g, bool counted);
    bool flushSpill();
    bool resolveSuspects();

    std::size_t m_generation;
    Generation m_gens[2];
    int m_current = 0;
    Filter m_seen;
    // In shards, so growing one never holds two copies of the whole table.
    static constexpr int kShards = 64;
    std::vector<FlatMap<SiteKey, Sums, SiteHash>> m_sites;
    FlatMap<Key, char, KeyHash> m_suspects{16};
    std::vector<std::uint32_t> m_carried;
    QString m_spillFolder;
    QTemporaryFile m_spill;
    std::vector<char> m_spillBuf;
    bool m_spillOpen = false;
    bool m_failed = false;
};

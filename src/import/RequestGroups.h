#pragma once

#include "common/FlatMap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

// The numbering and the sums of a Squid or W3C log's reading: its texts, and its rows per user, site and day.
namespace RequestGroups {

// Texts met in a file, each kept once and known by a small number.
class TextIds
{
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t find(std::string_view text) const
    {
        const auto it = m_ids.find(text);
        return it != m_ids.end() ? it->second : kNone;
    }
    // The text's number; a new text gets the given one.
    void add(std::string_view text, std::uint32_t id)
    {
        if (m_blocks.empty() || m_used + text.size() > kBlock) {
            m_blocks.push_back(std::make_unique<char[]>(std::max(kBlock, text.size())));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        m_ids.emplace(std::string_view(at, text.size()), id);
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::unordered_map<std::string_view, std::uint32_t> m_ids;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;
};

struct GroupKey
{
    std::int32_t user;
    std::uint32_t site;
    std::uint32_t day;
    bool operator==(const GroupKey& o) const { return user == o.user && site == o.site && day == o.day; }
};

struct GroupHash
{
    static GroupKey empty() { return {0, TextIds::kNone, 0}; }
    std::size_t operator()(const GroupKey& k) const
    {
        return static_cast<std::size_t>(
            mixHash((std::uint64_t(std::uint32_t(k.user)) << 40) ^ (std::uint64_t(k.day) << 24) ^ k.site));
    }
};

struct Sums
{
    std::int64_t sent = 0;
    std::int64_t received = 0;
};

} // namespace RequestGroups

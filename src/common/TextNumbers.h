#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

// Texts (hosts, days, sites) numbered as they are first met, each kept once: a text then costs one
// look-up and no allocation of its own, and its number indexes plain arrays.
class TextNumbers
{
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // The text's number, or kNone when it was never met.
    std::uint32_t find(std::string_view text) const
    {
        const auto it = m_ids.find(text);
        return it != m_ids.end() ? it->second : kNone;
    }
    // The text's number, the next free one when it is met first.
    std::uint32_t id(std::string_view text)
    {
        const auto it = m_ids.find(text);
        if (it != m_ids.end())
            return it->second;
        if (m_blocks.empty() || m_used + text.size() > kBlockSize) {
            const std::size_t size = std::max(kBlockSize, text.size());
            m_blocks.push_back(std::make_unique<char[]>(size));
            m_bytes += size;
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        const std::string_view kept(at, text.size());
        const auto id = static_cast<std::uint32_t>(m_texts.size());
        m_texts.push_back(kept);
        m_ids.emplace(kept, id);
        return id;
    }
    std::string_view text(std::uint32_t id) const { return m_texts[id]; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(m_texts.size()); }
    // Roughly what the texts and their index hold.
    std::size_t bytes() const { return m_bytes + m_texts.size() * (sizeof(std::string_view) + 48); }

private:
    static constexpr std::size_t kBlockSize = 1 << 16;
    std::unordered_map<std::string_view, std::uint32_t> m_ids;
    std::vector<std::string_view> m_texts;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;
    std::size_t m_bytes = 0;
};

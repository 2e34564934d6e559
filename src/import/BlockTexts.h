/*
 * Gives each distinct text a dense number, 0, 1, 2 and so on, through a linear-probing table of
 * numbers that index two parallel arrays, the texts and their hashes. A lookup tries the text seen
 * last, then probes, and appends where it meets an empty slot. The views are not copies, so the
 * block's bytes must stay in place until clear().
 */
#pragma once

#include "common/TextNumbers.h"

#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The block's texts numbered as first met: open addressing over views into the block.
class BlockTexts
{
public:
    void clear()
    {
        m_texts.clear();
        m_hashes.clear();
        // The table keeps its size for the next block.
        std::fill(m_slots.begin(), m_slots.end(), TextNumbers::kNone);
        m_lastId = TextNumbers::kNone;
    }

    // The text's number; isNew says whether it is met here first.
    std::uint32_t id(std::string_view text, bool& isNew)
    {
        isNew = false;
        if (m_lastId != TextNumbers::kNone && text == m_last)
            return m_lastId;
        const std::uint64_t hash = XXH3_64bits(text.data(), text.size());
        // At most half the slots are ever filled, so the probe below must meet an empty one: with
        // 64 slots, 32 texts fit and the next call grows the table to 128.
        if ((m_texts.size() + 1) * 2 > m_slots.size())
            grow();
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        for (;; i = (i + 1) & mask) {
            const std::uint32_t s = m_slots[i];
            if (s == TextNumbers::kNone)
                break;
            if (m_hashes[s] == hash && m_texts[s] == text) {
                m_last = text;
                m_lastId = s;
                return s;
            }
        }
        const auto id = static_cast<std::uint32_t>(m_texts.size());
        m_slots[i] = id;
        m_texts.push_back(text);
        m_hashes.push_back(hash);
        m_last = text;
        m_lastId = id;
        isNew = true;
        return id;
    }

    const std::vector<std::string_view>& texts() const { return m_texts; }
    std::uint64_t hash(std::uint32_t id) const { return m_hashes[id]; }

private:
    void grow()
    {
        m_slots.assign(std::max<std::size_t>(64, m_slots.size() * 2), TextNumbers::kNone);
        const std::size_t mask = m_slots.size() - 1;
        // The stored texts are distinct, so their hashes alone place them again.
        for (std::uint32_t id = 0; id < m_texts.size(); ++id) {
            std::size_t i = static_cast<std::size_t>(m_hashes[id]) & mask;
            while (m_slots[i] != TextNumbers::kNone)
                i = (i + 1) & mask;
            m_slots[i] = id;
        }
    }

    std::vector<std::string_view> m_texts;
    std::vector<std::uint64_t> m_hashes;
    std::vector<std::uint32_t> m_slots;
    std::string_view m_last;
    std::uint32_t m_lastId = TextNumbers::kNone;
};

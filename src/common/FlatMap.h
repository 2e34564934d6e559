#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A hint that memory will soon be read; nothing where the compiler has no such hint.
#if defined(__GNUC__) || defined(__clang__)
#define KELVORA_PREFETCH(address) __builtin_prefetch(address)
#else
#define KELVORA_PREFETCH(address) ((void)(address))
#endif

// Open addressing with linear probing for small plain keys: one allocation, no node per
// entry, so millions of entries cost a few tens of bytes each. Hash::empty() is a key that
// never occurs and marks a free slot. Entries are never removed one by one; clear() drops
// them all and keeps the storage.
template <typename Key, typename Value, typename Hash> class FlatMap
{
public:
    struct Slot
    {
        Key key = Hash::empty();
        Value value;
        bool used() const { return !(key == Hash::empty()); }
    };

    explicit FlatMap(std::size_t initialCapacity = 1024) { m_slots.resize(roundUp(initialCapacity)); }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_slots.size(); }
    std::size_t bytes() const { return m_slots.capacity() * sizeof(Slot); }

    // Brings the key's first slot towards the cache, ahead of a find.
    void prefetch(const Key& key) const { KELVORA_PREFETCH(&m_slots[Hash{}(key) & (m_slots.size() - 1)]); }

    // The slots in storage order, for a walk that looks ahead.
    std::vector<Slot>& storage() { return m_slots; }

    Value* find(const Key& key)
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = Hash{}(key)&mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (!s.used())
                return nullptr;
            if (s.key == key)
                return &s.value;
        }
    }

    // The entry of the key, made with a default value when absent; inserted says which.
    Value& findOrInsert(const Key& key, bool& inserted)
    {
        if ((m_size + 1) * 5 > m_slots.size() * 4)
            grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = Hash{}(key)&mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (!s.used()) {
                s.key = key;
                s.value = Value{};
                ++m_size;
                inserted = true;
                return s.value;
            }
            if (s.key == key) {
                inserted = false;
                return s.value;
            }
        }
    }

    void clear()
    {
        for (Slot& s : m_slots)
            s.key = Hash::empty();
        m_size = 0;
    }

    template <typename F> void forEach(F&& f)
    {
        for (Slot& s : m_slots)
            if (s.used())
                f(s.key, s.value);
    }

private:
    static std::size_t roundUp(std::size_t n)
    {
        std::size_t c = 16;
        while (c < n)
            c *= 2;
        return c;
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.resize(old.size() * 2);
        m_size = 0;
        bool inserted = false;
        for (Slot& s : old)
            if (s.used())
                findOrInsert(s.key, inserted) = s.value;
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

inline std::uint64_t mixHash(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb33fca1a85ecULL;
    x ^= x >> 33;
    return x;
}

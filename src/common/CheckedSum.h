#pragma once

#include <cstdint>
#include <limits>

// Byte sums never wrap: every sum the program keeps (a session's, a file's, a row's, a report's) is added
// through here, and a sum that would pass 64 bits is refused where it happens.
namespace CheckedSum {

// Adds value to sum; false, with the sum unchanged, when the result would not fit 64 bits.
[[nodiscard]] inline bool add(std::int64_t& sum, std::int64_t value)
{
#if defined(__GNUC__) || defined(__clang__)
    std::int64_t result = 0;
    if (__builtin_add_overflow(sum, value, &result))
        return false;
    sum = result;
    return true;
#else
    if (value > 0 ? sum > std::numeric_limits<std::int64_t>::max() - value
                  : sum < std::numeric_limits<std::int64_t>::min() - value)
        return false;
    sum += value;
    return true;
#endif
}

// Both halves of a sent/received pair, or neither.
[[nodiscard]] inline bool addPair(std::int64_t& sent, std::int64_t& received, std::int64_t addSent,
                                  std::int64_t addReceived)
{
    std::int64_t s = sent;
    std::int64_t r = received;
    if (!add(s, addSent) || !add(r, addReceived))
        return false;
    sent = s;
    received = r;
    return true;
}

// Values added in order, away from the total they are later added to (on another thread): their sum and the
// highest and lowest sums on the way, so whether adding them one by one would ever take the total past 64 bits
// is known without them.
struct Run
{
    std::int64_t sum = 0;
    std::int64_t high = 0;
    std::int64_t low = 0;
    bool overflow = false;

    void add(std::int64_t value)
    {
        if (!CheckedSum::add(sum, value))
            overflow = true;
        else if (sum > high)
            high = sum;
        else if (sum < low)
            low = sum;
    }
    // Adds the values to total as one by one; false, with the total unchanged, where one of them would not fit.
    [[nodiscard]] bool addTo(std::int64_t& total) const
    {
        std::int64_t up = total;
        std::int64_t down = total;
        if (overflow || !CheckedSum::add(up, high) || !CheckedSum::add(down, low))
            return false;
        total += sum;
        return true;
    }
};

} // namespace CheckedSum

#pragma once

#include <QString>

#include <cstdint>
#include <limits>
#include <stdexcept>

// The reports' sums never wrap: a sum past 64 bits stops the report with a message that names
// the user, and no report file is left.
namespace ReportSums {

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

// Thrown where rows are summed by user id alone; the writer names the user by his login.
struct UserOverflow
{
    std::int32_t userId;
};

// One user's sum: a site's, the user's total or his rest.
std::runtime_error userOverflow(const QString& login);
// A sum over several users that passed 64 bits with this user's traffic; without a login for
// the period's sums by day.
std::runtime_error totalOverflow(const QString& login = QString());

} // namespace ReportSums

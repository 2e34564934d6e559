#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

// The reports' sums never wrap (common/CheckedSum): a sum past 64 bits stops the report with a
// message that names the user, and no report file is left.
namespace ReportSums {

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

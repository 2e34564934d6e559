#pragma once

#include "common/TargetTable.h"

#include <QDate>
#include <QString>

#include <cstdint>

class Database;

namespace Maintenance {

struct PurgeResult
{
    // Traffic rows deleted, or that would be deleted on a dry run.
    std::int64_t rows = 0;
    // Distinct days those rows held.
    int days = 0;
};

// Deletes from the table the rows of every day before `before`, in one
// transaction. Days are compared as dates, so "12/31/04" lies before "01/01/05"; a stored text
// that is no day in the form MM/DD/YY is kept. With dryRun nothing is deleted, only counted.
PurgeResult purgeBefore(Database& db, TargetTable target, const QDate& before, bool dryRun);

} // namespace Maintenance

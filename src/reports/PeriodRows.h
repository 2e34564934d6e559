#pragma once

#include "common/TextNumbers.h"
#include "reports/ReportInput.h"

#include <QHash>
#include <QList>

#include <cstdint>
#include <deque>
#include <vector>

class Database;
struct Progress;

// The period's rows of the selected users, summed per user and site: what the sites report
// lists and the traffic report totals. How the rows are read, through the (user, day) index
// or in one pass over the table on several threads, changes nothing in the sums.
namespace PeriodRows {

struct Site
{
    std::uint32_t number; // in the user's site numbers
    std::int64_t recv;
    std::int64_t send;
};

struct UserSites
{
    std::vector<Site> sites;
    // The texts of the site numbers; they stay put as long as the sums do.
    const TextNumbers* numbers = nullptr;
};

struct Sums
{
    // The selected users the directory holds, each once, in list order, and their slots.
    QList<std::int32_t> ids;
    QHash<std::int64_t, qsizetype> slotOf;
    std::vector<UserSites> bySlot;
    std::deque<TextNumbers> numbers;
};

// Whether one pass over the whole table reads the period faster than seeking it per user.
bool readsWholeTable(Database& db, const QString& table, const QList<std::int32_t>& ids, const QString& days,
                     std::int64_t dayCount);

// Reads and sums the period's rows of the users (ids distinct); every row read goes to the
// sink's periodRow once. The rows of a user's later ids (a login held more than once) count as
// the user's own.
Sums read(Database& db, const ReportInput& input, const QList<std::int32_t>& ids, const Progress& progress,
          ReportRowSink* sink, const QHash<std::int32_t, QList<std::int32_t>>& laterIds = {});

} // namespace PeriodRows

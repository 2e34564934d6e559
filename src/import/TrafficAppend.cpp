/*
 * Binds summed rows to the traffic table's columns and ranks day texts so that rows can be sorted
 * by plain numbers.
 */
#include "import/TrafficAppend.h"

#include "data/Database.h"

#include <numeric>

// The column names must stand in the order in which add() chains its values.
TrafficAppend::TrafficAppend(Database& db, const QString& table, std::int64_t importId)
    : m_append(db, table,
               {QStringLiteral("user_id"), QStringLiteral("url"), QStringLiteral("send"), QStringLiteral("recv"),
                QStringLiteral("dt")},
               {QStringLiteral("import_id")}, {importId > 0 ? QVariant::fromValue(importId) : QVariant()})
{
}

DayRanks rankDays(const std::vector<std::string>& dayTexts)
{
    DayRanks r;
    r.byRank.resize(dayTexts.size());
    std::iota(r.byRank.begin(), r.byRank.end(), 0u);
    std::sort(r.byRank.begin(), r.byRank.end(),
              [&](std::uint32_t a, std::uint32_t b) { return dayTexts[a] < dayTexts[b]; });
    // Inverts byRank: for the days "c", "a", "b" byRank is 1, 2, 0 and rankOf is 2, 0, 1.
    r.rankOf.resize(dayTexts.size());
    for (std::uint32_t rank = 0; rank < r.byRank.size(); ++rank)
        r.rankOf[r.byRank[rank]] = rank;
    return r;
}

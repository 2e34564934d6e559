#pragma once

#include "data/BulkAppend.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Database;

// Appends a file's summed rows to the traffic table through the data layer's bulk append. Every row
// carries the ledger's id of the import (none where importId is 0). The texts are bound as they are:
// they must stay valid until flush().
class TrafficAppend
{
public:
    TrafficAppend(Database& db, const QString& table, std::int64_t importId);

    void add(std::int64_t user, std::string_view url, std::int64_t send, std::int64_t recv, std::string_view day)
    {
        m_append.add(user).add(url).add(send).add(recv).add(day).endRow();
    }
    // Writes the rows still waiting.
    void flush() { m_append.flush(); }

private:
    BulkAppend m_append;
};

// Rows go in by user and day text, the order of the report index: its pages are then filled one after
// another instead of being sought out again for every row. Days are ranked by their stored (UTF-8) bytes,
// as the index compares them.
struct DayRanks
{
    // The day numbers in the index's order, and each day number's place in it.
    std::vector<std::uint32_t> byRank;
    std::vector<std::uint32_t> rankOf;
};
DayRanks rankDays(const std::vector<std::string>& dayTexts);

// One summed row of a file, its sort keys held in the row itself so that sorting does not chase pointers.
template <typename Sums> struct IndexRow
{
    std::int32_t user;
    std::uint32_t dayRank;
    std::uint32_t site;
    const Sums* sums;
};

// By user, day and site number: the index's order, and for one user and day the order sites were first met.
template <typename Sums> void sortInIndexOrder(std::vector<IndexRow<Sums>>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const IndexRow<Sums>& a, const IndexRow<Sums>& b) {
        if (a.user != b.user)
            return a.user < b.user;
        if (a.dayRank != b.dayRank)
            return a.dayRank < b.dayRank;
        return a.site < b.site;
    });
}

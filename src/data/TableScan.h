#pragma once

#include "data/Statement.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

class Database;

// Reading a whole table in the order its rows are stored, cut two ways so that many threads share the
// work: the rows into ranges (a thread reads only its own) and the users into parts (a thread skips the
// other parts' rows before it reads their other columns).
namespace TableScan {

// Where the table's stored rows begin and end, as read at one moment.
struct Span
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t rows() const { return last - first + 1; }
};
Span span(Database& db, const QString& table);

// A bound on the number of rows the table holds, without counting them (rows are only appended).
std::int64_t rowBound(Database& db, const QString& table);

// The part of `parts` a user id falls in, as rowsOf chooses the rows.
inline std::size_t partOf(std::int64_t id, std::size_t parts)
{
    const auto n = std::int64_t(parts);
    return std::size_t((id % n + n) % n);
}

// The columns of the rows of range `range` of `ranges` equal ranges of the span whose user_id falls in
// `part` of `parts`, in stored order. The first range reaches back to the table's start and the last
// on to its end, so rows the span did not see yet are read too: the ranges always cover the table.
Statement rowsOf(Database& db, const QString& table, const QStringList& columns, const Span& span, std::size_t ranges,
                 std::size_t range, std::size_t parts, std::size_t part);

} // namespace TableScan

#include "data/TableScan.h"

#include "data/Database.h"
#include "data/PgEngine.h"

#include <algorithm>
#include <limits>

namespace TableScan {

Span span(Database& db, const QString& table)
{
    // A server's rows are told apart by the page they lie in.
    if (PgConnection* server = db.server())
        return {0, PgEngine::pageCount(*server, table) - 1};
    // Two statements: the engine answers a lone min() or max() of the row id from the tree's edge, but
    // both in one statement read the whole table.
    Statement first = db.prepare(QStringLiteral("SELECT min(rowid) FROM %1").arg(table));
    first.step();
    Statement last = db.prepare(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    last.step();
    return {first.int64(0), last.int64(0)};
}

std::int64_t rowBound(Database& db, const QString& table)
{
    if (PgConnection* server = db.server())
        return PgEngine::rowEstimate(*server, table);
    Statement s = db.prepare(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    s.step();
    return s.int64(0);
}

Statement rowsOf(Database& db, const QString& table, const QStringList& columns, const Span& span, std::size_t ranges,
                 std::size_t range, std::size_t parts, std::size_t part)
{
    // The rows are read in the table's own order: through the report index they would be fetched
    // from all over the file.
    Statement s = db.server()
                      ? db.prepare(PgEngine::pageRangeSql(table, columns))
                      : db.prepare(QStringLiteral("SELECT %1 FROM %2 NOT INDEXED "
                                                  "WHERE rowid BETWEEN ?1 AND ?4 AND (user_id % ?2 + ?2) % ?2 = ?3")
                                       .arg(columns.join(QStringLiteral(", ")), table));
    // More ranges than rows: those past the rows are empty, and the last that holds rows runs on.
    const std::int64_t rows = std::max<std::int64_t>(1, span.rows());
    const std::int64_t count = std::clamp<std::int64_t>(std::int64_t(ranges), 1, rows);
    const std::int64_t stride = (rows + count - 1) / count;
    const auto at = std::int64_t(range);
    std::int64_t from = span.first + at * stride;
    std::int64_t to = std::min(span.last, from + stride - 1);
    if (at == 0)
        from = std::numeric_limits<std::int64_t>::min();
    if (at == count - 1)
        to = std::numeric_limits<std::int64_t>::max();
    if (at >= count) {
        from = std::numeric_limits<std::int64_t>::max();
        to = std::numeric_limits<std::int64_t>::min();
    }
    s.bind(1, from).bind(2, std::int64_t(std::max<std::size_t>(1, parts))).bind(3, std::int64_t(part)).bind(4, to);
    return s;
}

} // namespace TableScan

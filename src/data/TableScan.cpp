#include "data/TableScan.h"

#include "data/Database.h"
#include "data/Engine.h"

#include <algorithm>
#include <limits>

namespace TableScan {

Span span(Database& db, const QString& table)
{
    const auto [first, last] = db.engine().scanSpan(table);
    return {first, last};
}

std::int64_t rowBound(Database& db, const QString& table)
{
    return db.engine().rowBound(table);
}

Statement rowsOf(Database& db, const QString& table, const QStringList& columns, const Span& span, std::size_t ranges,
                 std::size_t range, std::size_t parts, std::size_t part)
{
    // The rows are read in the table's stored order (a file's rows, a server's pages).
    Statement s = db.prepare(db.engine().scanRangeSql(table, columns));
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

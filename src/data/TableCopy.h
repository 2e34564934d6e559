#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class Database;

// Whole tables moved from one database to another, of either engine, the fastest way each engine has: the
// source read by one statement (on a server, one COPY out), the rows written as they come (on a server,
// one COPY in), one row held at a time.
namespace TableCopy {

// Copies `columns` of every row of `table` from `source` (as its open read sees them) into the same table
// of `target` (inside its open transaction). Values go as they are stored, empty ones too. `frozen`: a
// server's table was emptied in that transaction, and its rows are written frozen (BulkLoad). Returns the
// rows written.
std::int64_t copyRows(Database& source, Database& target, const QString& table, const QStringList& columns,
                      bool frozen = false);

} // namespace TableCopy

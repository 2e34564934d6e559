#include "data/TableCopy.h"

#include "data/Database.h"
#include "data/Engine.h"

namespace TableCopy {

std::int64_t copyRows(Database& source, Database& target, const QString& table, const QStringList& columns, bool frozen)
{
    // Each engine reads and writes the rows its own fastest way; one that takes the other's copy text takes
    // a row as it came.
    const std::unique_ptr<CopyRows> rows = source.engine().readRows(table, columns);
    return target.engine().writeRows(*rows, table, columns, frozen);
}

} // namespace TableCopy

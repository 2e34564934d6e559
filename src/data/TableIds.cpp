#include "data/TableIds.h"

#include "data/Database.h"
#include "data/Engine.h"

#include <algorithm>

namespace TableIds {

namespace {

std::int64_t afterRows(Database& db, const QString& table)
{
    Statement highest = db.prepare(QStringLiteral("SELECT max(id) FROM %1").arg(table));
    return highest.step() && !highest.isNull(0) ? highest.int64(0) + 1 : 1;
}

} // namespace

std::int64_t next(Database& db, const QString& table)
{
    // Rows written with ids of their own (a shell's INSERT) move no sequence on the server.
    return std::max(db.engine().sequenceNext(table), afterRows(db, table));
}

void setNext(Database& db, const QString& table, std::int64_t next)
{
    db.engine().setSequenceNext(table, next);
}

} // namespace TableIds

/*
 * Hands both calls to the database's engine, so callers need not know which engine it is.
 */
#include "data/TableIds.h"

#include "data/Database.h"
#include "data/Engine.h"

namespace TableIds {

std::int64_t next(Database& db, const QString& table)
{
    return db.engine().nextId(table);
}

void setNext(Database& db, const QString& table, std::int64_t next)
{
    db.engine().setNextId(table, next);
}

} // namespace TableIds

/*
 * Deletes the rows of those program tables that exist in the database, except two that are kept.
 * On a server a single statement locks all of them before the first delete, so a refusal comes
 * while every row is still there.
 */
#include "data/TableLocks.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/PgEngine.h"

#include <QStringList>

namespace TableLocks {

void emptyProgramTables(Database& db)
{
    QStringList tables;
    // A table this database lacks is left out, as naming it would fail the lock or the delete.
    for (const QString& table : PgEngine::programTables())
        if (table != QLatin1String("StoredQueries") && table != QLatin1String("Changes") && db.hasTable(table))
            tables << table;
    if (db.server()) {
        try {
            db.Execute(
                QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE NOWAIT").arg(tables.join(QStringLiteral(", "))));
        } catch (const DbError& e) {
            throw DbError(DbCode::Refused,
                          QStringLiteral("Таблицы программы в базе данных %1 заняты другим сеансом (%2)")
                              .arg(db.location().shown(), maskPasswords(e.message())));
        }
    }
    for (const QString& table : tables)
        db.Execute(QStringLiteral("DELETE FROM %1").arg(table));
}

} // namespace TableLocks

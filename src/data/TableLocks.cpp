/*
 * Lists the program tables this database has, locks them together, then deletes their rows.
 */
#include "data/TableLocks.h"

#include "data/Database.h"
#include "data/Engine.h"
#include "data/Schema.h"

#include <QStringList>

namespace TableLocks {

void emptyProgramTables(Database& db)
{
    QStringList tables;
    for (const QString& table : Schema::programTables())
        if (table != QLatin1String("StoredQueries") && table != QLatin1String("Changes") && db.hasTable(table))
            tables << table;
    // Every table is taken before the first DELETE, so a refusal leaves all rows in place.
    db.engine().takeTablesFromOthers(tables);
    for (const QString& table : tables)
        db.Execute(QStringLiteral("DELETE FROM %1").arg(table));
}

} // namespace TableLocks

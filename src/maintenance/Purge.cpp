#include "maintenance/Purge.h"

#include "data/Database.h"
#include "data/Transaction.h"
#include "import/ImportLedger.h"
#include "common/DayText.h"

#include <optional>

namespace Maintenance {
namespace {

// The stored day texts of table that lie before `before`, as an SQL list of the texts. Every
// text in it is one the program formats itself, so it may go into the statement.
QString daysBefore(Database& db, const QString& table, const QDate& before, int& days)
{
    QString list;
    Statement distinct = db.prepare(QStringLiteral("SELECT DISTINCT dt FROM %1").arg(table));
    while (distinct.step()) {
        const std::optional<QDate> day = DayText::toDate(distinct.text(0));
        if (!day || *day >= before)
            continue;
        if (!list.isEmpty())
            list += QStringLiteral(", ");
        list += QLatin1Char('\'') + DayText::of(*day) + QLatin1Char('\'');
        ++days;
    }
    return list;
}

// The records of past imports keep sums of the rows each import added: brought in line with the
// rows that remain, inside the purge's transaction. A record whose rows all went stays, with no
// rows, so the file is still known as imported and is not counted again by a later import.
void settleImportRecords(Database& db, const QString& table, const QString& /*dayList*/)
{
    ImportLedger::recount(db, table);
}

// The refusals and the cache's bytes of the days before, of the imports into the table; whether any went.
bool purgeOutcomes(Database& db, const QString& table, const QDate& before)
{
    if (!db.hasTable(QStringLiteral("Denials")))
        return false;
    bool any = false;
    for (const QString& outcomes : {QStringLiteral("Denials"), QStringLiteral("CacheHits")}) {
        int days = 0;
        const QString dayList = daysBefore(db, outcomes, before, days);
        if (dayList.isEmpty())
            continue;
        db.Execute(QStringLiteral("DELETE FROM %1 WHERE dt IN (%2) AND import_id IN (SELECT id FROM Imports WHERE "
                                  "target = ?1)")
                       .arg(outcomes, dayList),
                   {table});
        any = any || db.changes() > 0;
    }
    return any;
}

} // namespace

PurgeResult purgeBefore(Database& db, TargetTable target, const QDate& before, bool dryRun)
{
    const QString table = tableName(target);
    PurgeResult result;
    // A dry run only reads: it must not wait for, or hold up, an import that writes.
    std::optional<Transaction> tx;
    if (dryRun)
        db.Execute(QStringLiteral("BEGIN"));
    else {
        db.requireWritable();
        tx.emplace(db, writeTables(target));
    }
    try {
        const QString dayList = daysBefore(db, table, before, result.days);
        if (!dayList.isEmpty()) {
            const QString where = QStringLiteral(" FROM %1 WHERE dt IN (%2)").arg(table, dayList);
            if (dryRun) {
                Statement count = db.prepare(QStringLiteral("SELECT COUNT(*)") + where);
                count.step();
                result.rows = count.int64(0);
            } else {
                db.Execute(QStringLiteral("DELETE") + where);
                result.rows = db.changes();

                settleImportRecords(db, table, dayList);
            }
        }
        if (!dryRun && purgeOutcomes(db, table, before))
            ImportLedger::recountOutcomes(db, table);
    } catch (...) {
        db.rollbackQuietly();
        throw;
    }
    if (dryRun)
        db.rollbackQuietly();
    else
        tx->commit();
    return result;
}

} // namespace Maintenance

/*
 * Reads and sets the id a table gives out next. A server keeps that number in the sequence behind
 * the id column, a file in its row of sqlite_sequence. Reading takes the larger of that record and
 * the highest stored id, each plus one: a recorded 9 with a highest id of 5 gives 10.
 */
#include "data/TableIds.h"

#include "data/Database.h"

#include <algorithm>

namespace TableIds {

namespace {

std::int64_t afterRows(Database& db, const QString& table)
{
    Statement highest = db.prepare(QStringLiteral("SELECT max(id) FROM %1").arg(table));
    // An empty table yields one row holding null, hence the check and the start at 1.
    return highest.step() && !highest.isNull(0) ? highest.int64(0) + 1 : 1;
}

} // namespace

std::int64_t next(Database& db, const QString& table)
{
    std::int64_t handedOut = 1;
    if (db.server()) {
        Statement last = db.prepare(QStringLiteral(
            "SELECT pg_catalog.pg_sequence_last_value(pg_catalog.pg_get_serial_sequence(?1, 'id')::regclass)"));
        last.bind(1, table.toLower());
        if (last.step() && !last.isNull(0))
            handedOut = last.int64(0) + 1;
    } else {
        Statement seq = db.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"));
        seq.bind(1, table);
        if (seq.step() && !seq.isNull(0))
            handedOut = seq.int64(0) + 1;
    }
    // Rows written with ids of their own (a shell's INSERT) move no sequence on the server.
    return std::max(handedOut, afterRows(db, table));
}

void setNext(Database& db, const QString& table, std::int64_t next)
{
    if (db.server()) {
        // The false makes the sequence give out exactly this number next, not the one after it.
        Statement set = db.prepare(
            QStringLiteral("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence(?1, 'id'), ?2, false)"));
        set.bind(1, table.toLower()).bind(2, next);
        set.run();
        return;
    }
    db.Execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"), {table});
    // The file records the last id used, so 10 is stored as 9; for 1 no row is needed.
    if (next > 1)
        db.Execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)"),
                   {table, QVariant::fromValue(next - 1)});
}

} // namespace TableIds

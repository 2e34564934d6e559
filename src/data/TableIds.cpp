#include "data/TableIds.h"

#include "data/Database.h"
#include "data/DbError.h"

#include <algorithm>

namespace TableIds {

namespace {

std::int64_t afterRows(Database& db, const QString& table)
{
    Statement highest = db.prepare(QStringLiteral("SELECT max(id) FROM %1").arg(table));
    return highest.step() && !highest.isNull(0) ? highest.int64(0) + 1 : 1;
}

// The identity sequence's own state: the value it returns next is its last one until it has been called
// (a new sequence, or one set by `setNext`), the one after it once it has. A server that crashed may have
// moved it past the rows (it logs values ahead); that is what it hands out, so that is what counts.
std::int64_t serverNext(Database& db, const QString& table)
{
    Statement name = db.prepare(QStringLiteral("SELECT pg_catalog.pg_get_serial_sequence(?1, 'id')"));
    name.bind(1, table.toLower());
    if (!name.step() || name.isNull(0))
        throw DbError(DbCode::Error, QStringLiteral("у таблицы %1 нет последовательности номеров").arg(table));
    // The name as the server quotes it, read from the server itself.
    Statement state = db.prepare(
        QStringLiteral("SELECT last_value + CASE WHEN is_called THEN 1 ELSE 0 END FROM %1").arg(name.text(0)));
    if (!state.step())
        throw DbError(DbCode::Error, QStringLiteral("последовательность номеров таблицы %1 пуста").arg(table));
    return state.int64(0);
}

} // namespace

std::int64_t next(Database& db, const QString& table)
{
    if (db.server())
        return serverNext(db, table);
    // The file engine hands out one past the larger of its sequence row and the rows' highest id.
    std::int64_t handedOut = 1;
    Statement seq = db.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"));
    seq.bind(1, table);
    if (seq.step() && !seq.isNull(0))
        handedOut = seq.int64(0) + 1;
    return std::max(handedOut, afterRows(db, table));
}

void setNext(Database& db, const QString& table, std::int64_t next)
{
    if (db.server()) {
        Statement set = db.prepare(
            QStringLiteral("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence(?1, 'id'), ?2, false)"));
        set.bind(1, table.toLower()).bind(2, next);
        set.run();
        return;
    }
    db.Execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"), {table});
    if (next > 1)
        db.Execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)"),
                   {table, QVariant::fromValue(next - 1)});
}

} // namespace TableIds

#pragma once

// How Database speaks to a database server: the program's dialect mended into the server's, and the
// statements that the file engine runs its own way (stored queries, the write transaction's start).

#include <QString>
#include <QVariantList>

class PgConnection;

namespace DatabaseServer {

// The program's few words of the file engine's dialect in the server's: its letter-case comparison
// ("x COLLATE KNOCASE", "COLLATE NOCASE") as the server's fold(), and an empty "IN ()" list.
QString dialect(const QString& sql);

// Runs an action statement, a stored query by name, or one of the transaction words.
void execute(PgConnection& connection, const QString& sql, const QVariantList& params);

// The statement begins a write transaction ("BEGIN IMMEDIATE"): on a server, a transaction that holds
// the write locks of all the program's tables, so writers take turns as on a file.
bool beginsWrite(const QString& sql);
// Takes the write lock of one table (a WriteTables value) for the open transaction where no other
// transaction holds it; a transaction may take its own again.
bool tryWriteLock(PgConnection& connection, int table);
// Waits for, and takes for the open transaction, the lock of the schema's upgrade, which no writer of rows
// takes: two first opens of an older schema at once upgrade it one after the other.
void lockSchemaUpgrade(PgConnection& connection);

} // namespace DatabaseServer

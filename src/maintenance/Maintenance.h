#pragma once

#include "data/Location.h"

#include <QString>

#include <functional>

class Database;
struct Progress;

// Emptying the temporary traffic table and compacting the database file: the work behind
// "Очистить" and "Сжать базу", shared by the main window and the command line.
namespace Maintenance {

inline const QString kClearDone = QStringLiteral("Очистка временной базы выполнена!");
inline const QString kCompactStatus = QStringLiteral("Сжатие базы данных. Процесс может занимать длительное время.");
inline const QString kCompactDone = QStringLiteral("Процесс завершен");

// Deletes every row of Tmp and the ledger's records of it; Traf, Tm, the users and the groups stay as they
// are. Refuses a file open for reading only.
void clearTemp(Database& db);

// Waits, as the connection's busy wait says, until no other program holds the file's write lock, and lets it
// go at once: the window's compaction waits for an import as its other writes do, and then finds the file
// free. A server's database returns at once: its compaction runs beside the writers. Throws DbError (busy
// where the wait was given up).
void awaitWriters(Database& db);

// The compacted copy is made in a work file beside the database, "kelvora.mdb" -> "kelvora.mdb.XXXXXX"
// + this suffix (see data/WorkFile.h).
inline const QString kCompactSuffix = QStringLiteral(".compact");

// "Сжатие не выполнено: <reason>." CR LF "База данных оставлена без изменений."
QString failureMessage(const QString& reason);

struct CompactOptions
{
    // How long to wait for another program's lock before giving up.
    int busyTimeoutMs = 10000;
    // Runs once the checked copy exists, just before it is written into the database.
    std::function<void()> copyReady;
};

struct CompactResult
{
    // True only when the database file now holds the compacted content.
    bool compacted = false;
    // Why not, in Russian, without a final full stop.
    QString reason;
    // A refusal before anything was tried, said in a message of its own.
    QString refusal;

    QString message() const { return compacted ? kCompactDone : !refusal.isEmpty() ? refusal : failureMessage(reason); }
};

// Compacts the database file in place. The database must not be open on this program's own
// handle. Other programs may keep it open: the compacted content is written into the live
// file through the engine in one transaction, so at every moment the file is one complete
// database and their connections stay valid. The leftover copies of earlier runs that were killed
// are deleted first; then the status text goes out and pending events run once. Never throws.
CompactResult compactDatabase(const Location& database, const Progress& progress, const CompactOptions& options = {});

} // namespace Maintenance

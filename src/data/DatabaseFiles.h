#pragma once

#include <QString>
#include <QStringList>

// What the engine keeps of a database beside its file, and the acts that make the file alone hold it:
// for a restore, which puts one file in another's place.
class Database;

namespace DatabaseFiles {

// The write-ahead log, its shared index and a rollback journal of the database at path, by name.
QString walOf(const QString& path);
QString shmOf(const QString& path);
QString journalOf(const QString& path);
// The three, in that order.
QStringList sideFilesOf(const QString& path);

// Why the file is not a whole database of this program, in Russian without a final full stop; empty when
// it is one: the engine's full consistency check passes and every table of the program is there (a file
// made before the import ledger is one, and gains it when opened for writing). The file is read as one
// that nothing changes, so only for a file that no program uses (a copy of our own). Throws DbError where
// it cannot be read at all.
QString whyIncomplete(const QString& path);
// The same of a file opened as one that never changes (Database::openUnchanging), through that open.
QString whyIncomplete(Database& db);

// The objects of the open file that no version of the program's schema defines as they stand (a trigger, a
// view, a table or index of another definition), and the stored queries that none of them stores, each in
// words for the administrator ("триггер wipe"), in the file's order; empty when it holds only the program's.
// A server's database is never a backup: empty.
QStringList foreignObjects(Database& db);

// How the database looked when its file was to be taken away.
enum class Settled
{
    // The file alone holds the database: its log folded in, nothing of it left beside it.
    Alone,
    // Another program holds the database.
    InUse,
    // The file cannot be brought to that (damaged, or write-protected with a log beside it); nothing
    // was changed, and the files beside it belong to it.
    AsItIs,
};
struct Settling
{
    Settled state = Settled::Alone;
    // Why AsItIs, in Russian without a final full stop.
    QString reason;
};

// Takes the database's exclusive lock (waiting up to busyTimeoutMs for it), folds its write-ahead log
// into the file, removes the log's index while no other program can be inside, and lets go. A program
// killed while it held the database leaves no lock, so its log is folded in here. Throws DbError for
// any other failure (no access, a full disk).
Settling settleAlone(const QString& path, int busyTimeoutMs);

} // namespace DatabaseFiles

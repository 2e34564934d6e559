#pragma once

#include "data/Statement.h"

#include <QString>

struct sqlite3;
struct sqlite3_backup;

// How a database file is opened: an existing file for reading and writing, a new one made, or an
// existing file for reading only.
enum class OpenMode
{
    Existing,
    Create,
    ReadOnly,
    // An existing file for reading only, as a file that nothing changes: no lock is taken and nothing is
    // made or read beside it. Only for a file that no program writes meanwhile.
    Unchanging,
};

// How long a statement waits for another program's lock before it gives up.
inline constexpr int kBusyTimeoutMs = 10000;

// The one way the program opens a file: read-write (created only in Create mode, readable by its
// owner alone), extended result codes on, the busy timeout set. A connection is only ever used by the
// thread that opened it, so the engine need not lock around every call. Throws DbError; the handle is
// the caller's to close.
sqlite3* openConnection(const QString& path, OpenMode mode, int busyTimeoutMs = kBusyTimeoutMs);

// Makes a new empty file that only its owner may read and write, whatever the umask: a database holds
// every user's browsing history, and the engine gives its -wal and -shm files the database's mode.
// Throws DbError when the file exists already or cannot be made.
void createPrivateFile(const QString& path);

// Throws DbError with DbCode::Foreign unless the open file holds this program's tables: a 0-byte file,
// another program's database or no database at all is refused before anything reads or writes it.
void requireProgramDatabase(sqlite3* db, const QString& path);

// A bare connection of its own, closed when it goes: for work that must not share the program's
// handle and needs none of its functions (making a file, compacting one).
class Connection
{
public:
    Connection(const QString& path, OpenMode mode, int busyTimeoutMs = kBusyTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    // The engine opened the file for reading only (it cannot be written).
    bool readOnly() const;
    Statement prepare(const QString& sql) { return Statement(m_db, sql); }
    // Runs every statement of the text in turn.
    void execScript(const char* sql);
    // The first column of the first row, as text; the statement runs to its end.
    QString value(const QString& sql, const QString& parameter = QString());
    void setBusyTimeout(int ms);
    // Folds the write-ahead log into the file as far as readers let it; a failure only leaves it for later.
    void checkpointQuietly();
    // Closes now; a failure to close (the file not completely written) is an error.
    void close();

private:
    sqlite3* m_db = nullptr;
};

// Copies one database into another; unfinished, the destination's transaction is rolled back.
class Backup
{
public:
    Backup(Connection& destination, Connection& source);
    ~Backup();
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // Copies that many pages (-1: all that are left); true once the copy is complete. Throws DbError.
    bool step(int pages);
    void finish();

private:
    sqlite3_backup* m_backup;
    sqlite3* m_destination;
    sqlite3* m_source;
};

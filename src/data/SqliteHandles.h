#pragma once

// The engine behind the data layer's opaque handles. Only the data layer's own .cpp files (and the
// tests that look at the engine itself) include this; the headers the subsystems see name the handles
// alone, so another engine can stand behind them.

#include "data/OpenMode.h"

#include <QString>

#include <sqlite3.h>

struct EngineConnection;
struct EngineStatement;

inline sqlite3* engine(EngineConnection* connection)
{
    return reinterpret_cast<sqlite3*>(connection);
}

inline EngineConnection* wrap(sqlite3* db)
{
    return reinterpret_cast<EngineConnection*>(db);
}

inline sqlite3_stmt* engine(EngineStatement* statement)
{
    return reinterpret_cast<sqlite3_stmt*>(statement);
}

inline EngineStatement* wrap(sqlite3_stmt* statement)
{
    return reinterpret_cast<EngineStatement*>(statement);
}

// The one way the program opens a file: read-write (created only in Create mode, readable by its
// owner alone), extended result codes on, the busy timeout set. A connection is only ever used by one
// thread at a time, so the engine need not lock around every call. Throws DbError; the handle is the
// caller's to close.
sqlite3* openConnection(const QString& path, OpenMode mode, int busyTimeoutMs = kBusyTimeoutMs);

// Throws DbError with DbCode::Foreign unless the open file holds this program's tables: a 0-byte file,
// another program's database or no database at all is refused before anything reads or writes it.
void requireProgramDatabase(sqlite3* db, const QString& path);

// The engine's last error on the connection, as a DbError.
[[noreturn]] void failOn(sqlite3* db);

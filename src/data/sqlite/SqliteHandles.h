#pragma once

// The file engine's connection made and checked the program's way. Only the data layer's own files (and
// the tests that look at the engine itself) include this.

#include "data/OpenMode.h"

#include <QString>

#include <sqlite3.h>

class Connection;
class Database;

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

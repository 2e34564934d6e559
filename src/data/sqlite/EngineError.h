#pragma once

#include "data/DbError.h"

struct sqlite3;

// The error the engine last reported on a connection, as a DbError. Where it could not grow the
// shared-memory file beside the database on a full disk, it says only "disk I/O error" and names no
// file: that becomes DbCode::FullDisk with the database's path.
DbError engineError(sqlite3* db);
DbError engineError(sqlite3* db, int code, const QString& message);

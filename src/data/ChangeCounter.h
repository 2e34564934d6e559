#pragma once

#include <cstdint>

class Database;

// One row that every writing transaction raises as its last statement, on either engine: a window
// that remembers the number it last saw knows, by one small read, whether another administrator's
// window or an import changed anything since.
namespace ChangeCounter {

// Raises the counter inside the open transaction. A database that has no row (one made by an earlier
// version and opened where it could not be brought up to date) is left as it is.
void raise(Database& db);
// The counter as the last commit left it, or -1 where the database has no row.
std::int64_t read(Database& db);

} // namespace ChangeCounter

#pragma once

#include <QString>

#include <cstdint>

class Database;

// The ids a table hands out, on either engine: a copy of a database keeps them, so an id handed out once
// (a removed user's, an undone import's) is never handed out again by the copy.
namespace TableIds {

// The id the table's next row would get: past every id handed out so far, not only past the rows there now.
std::int64_t next(Database& db, const QString& table);
// Makes the table hand out `next` and the ids after it; inside the caller's transaction.
void setNext(Database& db, const QString& table, std::int64_t next);

} // namespace TableIds

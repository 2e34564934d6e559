#pragma once

// The program's own operations on a PostgreSQL database, over PgConnection. Only src/data includes this
// header.

#include "data/pg/PgConnection.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace PgEngine {

// The shipped schema for the server, compiled in.
extern const char* const kSchemaSql;

// Makes the program's tables in the schema that the location's search_path names, in one transaction.
// A schema that holds any table already is refused (one holding the program's tables: there is a
// database there; any other: it belongs to something else), and is left untouched.
void createDatabase(const Location& location);

// Throws DbError with DbCode::Foreign unless the connection's schema holds the program's tables.
void requireProgramDatabase(PgConnection& connection);

// Brings a database made by an earlier version up to the schema: the tables it lacks, made in one
// transaction. A database that has them is only read. The rebuild of an old report index, which takes
// long on a large database, tells its percentage to `progress` where there is one.
void upgrade(PgConnection& connection, const std::function<void(int percent)>& progress = {});

// The id of the user with this login (letter case folded), made when there is none. Two writers adding
// the same login at once get the same row, and neither's transaction fails.
std::int64_t addUser(PgConnection& connection, const QString& login, const QString& display);

// VACUUM (ANALYZE) of the program's tables, after making sure the role may: the server would only warn
// and do nothing on tables of another role.
void compact(PgConnection& connection);

// Whether the connection's schema holds a table of that name (in any letter case, as unquoted names are).
bool hasTable(PgConnection& connection, const QString& name);
// Whether that table of the schema has a column of that name (in any letter case).
bool hasColumn(PgConnection& connection, const QString& table, const QString& column);

// A number that changes whenever a write transaction of the program commits: its Changes row; where the
// schema has none, the server's current snapshot (which moves with any writer of the cluster).
std::int64_t changeCounter(PgConnection& connection);

// The table's pages on disk, numbered from 0: its rows all lie in pages [0, pages).
std::int64_t pageCount(PgConnection& connection, const QString& table);
// The rows the server's statistics estimate the table holds (counted where it has none yet).
std::int64_t rowEstimate(PgConnection& connection, const QString& table);
// A SELECT of the columns of the table's rows that lie in pages ?1 .. ?4 whose user_id falls in part ?3
// of ?2, read in the order they are stored (the server's scan of a range of row addresses).
QString pageRangeSql(const QString& table, const QStringList& columns);

// A server array literal of texts or numbers, for one bound parameter.
QString arrayLiteral(const QStringList& texts);
QString arrayLiteral(const std::vector<std::int64_t>& numbers);

} // namespace PgEngine

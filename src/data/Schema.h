#pragma once

#include <QString>
#include <QStringList>

class Database;
class Location;

namespace Schema {

// The shipped schema file's text, compiled in.
extern const char* const kSchemaSql;

// The program's tables, on either engine (the views SAS and SAT stand on Tm).
const QStringList& programTables();

// The shipped schema's version: one above the newest earlier one kept (schema-versions/N.sql). The files
// made from it carry it; an open for writing marks an earlier version's file so once it is brought up to
// the schema, and one marked by a newer version keeps its mark.
int version();
void ensureVersion(Database& db);
// The version the file is marked as (0: none, an earlier version's before the mark was kept); 0 for a
// server's database.
int versionOf(Database& db);

// Makes a new database file from the schema. The file is built in a work file of its own beside
// the target and renamed into place, so a failure leaves no half-made file and programs making the
// same file at once never meet in it; an existing file is an error and is never touched.
void createDatabase(const QString& path);
void createDatabase(const Location& location);

// Makes the program's tables in an empty file that the caller made (a work file of its own, 0 bytes).
void createInEmptyFile(const QString& path);

// The same where no file stands at path yet; a file there, or one that another program completed
// meanwhile, is kept and is the database then. True when this call made it.
bool createDatabaseIfMissing(const QString& path);
bool createDatabaseIfMissing(const Location& location);

// The statements the database's owner runs to give the other roles their rights: on a server, those for a
// role that imports and edits users and one that only reads reports; none for a file.
QStringList grantStatements(const Location& location);

// The file engine's own making of a file (createDatabaseIfMissing's): false where a file of that name
// appeared meanwhile and is kept.
bool buildFile(const QString& path);

// Adds the schema's indexes that the open file lacks (a file made by an earlier version), and
// drops the report indexes of earlier versions that nothing uses any more.
void ensureIndexes(Database& db);

// Gives a file made before the import ledger its Imports table and the import_id column of Traf
// and Tmp, in one transaction; a file that has them is only read.
void ensureLedger(Database& db);

// Gives a file made before merged logins the table of other logins (Aliases); a file that has it is only read.
void ensureAliases(Database& db);
// Gives a file made before the change counter its table and row; a file that has them is only read.
void ensureChangeCounter(Database& db);
// Whether the file has that table: one opened for reading only may have been made before it.
bool hasAliases(Database& db);

// The schema's CREATE INDEX IF NOT EXISTS statements, in order.
QStringList indexStatements();

} // namespace Schema

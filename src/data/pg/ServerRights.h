#pragma once

#include <QString>
#include <QStringList>

class Location;
class PgConnection;

// What the role a server's database is opened as may do with the program's tables, and the statements an
// administrator gives the roles of importers and of readers.
namespace ServerRights {

// The role may insert, change and delete rows of every table of the program in its schema.
bool mayWrite(PgConnection& connection);
// The role may add tables to the schema, as an upgrade does.
bool mayUpgrade(PgConnection& connection);
// The schema lacks what a later version added (a table, a column), which only an open for writing adds.
bool needsUpgrade(PgConnection& connection);
// The message of an older schema opened by a role that may only read it.
QString outdatedMessage(const QString& shownLocation);
// The GRANT statements for a role that imports and edits users (`importer`) and one that only reads and
// writes reports (`reader`), for the tables of `schema`.
QStringList grantStatements(const QString& schema, const QString& importer = QStringLiteral("kelvora_import"),
                            const QString& reader = QStringLiteral("kelvora_read"));

// The same for the schema that the server's database at `location` keeps the program's tables in.
QStringList grantStatementsFor(const Location& location);

} // namespace ServerRights

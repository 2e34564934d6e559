#pragma once

#include <QString>
#include <QStringList>

// The program's schema through its versions: the shipped one (schema.sql) and every earlier one as it
// shipped (schema-versions/N.sql), compiled in. A file of this program holds the objects one of them
// defines, or that the open's upgrade of an earlier one makes, and nothing else.
namespace SchemaHistory {

// The earlier versions' schema texts, version 1 first.
QStringList earlierSchemas();

// An object as the engine's catalogue of a file names it: its kind (table, index, view, trigger), its name
// and its definition (null for an index the engine made itself for a key).
struct StoredObject
{
    QString type;
    QString name;
    QString sql;
};

// Whether a version of the schema defines the object so, or the upgrade of one makes it so (a table with
// later columns of its own added at its end), or the engine keeps it for one of them. Letter case outside
// quoted texts, spaces, comments and IF NOT EXISTS do not count.
bool isProgramObject(const StoredObject& object);

// Whether a version of the schema stores this query under this name.
bool isProgramQuery(const QString& name, const QString& sql);

} // namespace SchemaHistory

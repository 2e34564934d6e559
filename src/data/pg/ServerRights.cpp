/*
 * Asks the server's catalog what the connected role may do in the current schema and whether that
 * schema is behind, and builds the GRANT statements as text without running them. The check for
 * writing and the grants take their tables from the same list, so a role given the importer's
 * grants on all of them passes the check. The checks use the caller's connection; only
 * grantStatementsFor opens one of its own.
 */
#include "data/pg/ServerRights.h"

#include "data/Location.h"
#include "data/Schema.h"
#include "data/pg/PgConnection.h"
#include "data/pg/PgEngine.h"

namespace ServerRights {

namespace {

// The tables a writer changes: the stored queries are only read.
QStringList writtenTables()
{
    QStringList out;
    // Were this table kept in the list, a role with the importer's grants would fail mayWrite, as
    // it gets only SELECT on it.
    for (const QString& table : Schema::programTables())
        if (table != QLatin1String("StoredQueries"))
            out << table;
    return out;
}

// PostgreSQL folds unquoted names to lower case, and the catalog comparison minds case: "Imports"
// has to be looked up as "imports".
QStringList lowered(const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << n.toLower();
    return out;
}

} // namespace

// Counts the tables that lack at least one of the three rights, so INSERT and UPDATE without
// DELETE on a single table gives 1 and the answer false. A schema with none of the tables gives 0
// and true: the answer doesn't tell whether they exist.
bool mayWrite(PgConnection& connection)
{
    // Tables of a later version that an older schema lacks do not count: the upgrade makes them.
    PgStatement rights(connection,
                       QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class c "
                                      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                      "WHERE n.nspname = current_schema() AND c.relkind = 'r' "
                                      "AND c.relname = ANY (?1::text[]) AND NOT (pg_catalog.has_table_privilege(c.oid, "
                                      "'INSERT') AND pg_catalog.has_table_privilege(c.oid, 'UPDATE') AND "
                                      "pg_catalog.has_table_privilege(c.oid, 'DELETE'))"));
    rights.bind(1, PgEngine::arrayLiteral(lowered(writtenTables())));
    return rights.step() && rights.int64(0) == 0;
}

// With no current schema the privilege function yields NULL, which the CASE turns into 0, so the
// answer is false.
bool mayUpgrade(PgConnection& connection)
{
    PgStatement create(connection,
                       QStringLiteral("SELECT CASE WHEN pg_catalog.has_schema_privilege(current_schema(), 'CREATE') "
                                      "THEN 1 ELSE 0 END"));
    return create.step() && create.int64(0) == 1;
}

bool needsUpgrade(PgConnection& connection)
{
    // Goes by what the schema holds, not by a version number. The first thing missing ends the
    // search, while an up-to-date schema costs all eight lookups. A table or column added later
    // needs its own test here, or a schema without it passes as current.
    return !PgEngine::hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("unended_bytes")) ||
           !PgEngine::hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("bad_sample")) ||
           !PgEngine::hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("continuations")) ||
           !PgEngine::hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("rules")) ||
           !PgEngine::hasTable(connection, QStringLiteral("Denials")) ||
           !PgEngine::hasTable(connection, QStringLiteral("CacheHits")) ||
           !PgEngine::hasTable(connection, QStringLiteral("Aliases")) ||
           !PgEngine::hasTable(connection, QStringLiteral("Changes"));
}

QString outdatedMessage(const QString& shownLocation)
{
    return QStringLiteral("Схема базы данных ") + shownLocation +
           QStringLiteral(" устарела: ее нужно один раз открыть с правом записи.");
}

// Names go into the text as given: one that needs double quotes must arrive with them.
QStringList grantStatements(const QString& schema, const QString& importer, const QString& reader)
{
    QStringList qualified;
    for (const QString& table : writtenTables())
        qualified << schema + QLatin1Char('.') + table;
    // For the schema "app" this reads like "app.Imports, app.Denials". The tables are named one by
    // one because ALL TABLES would also let the importer change the stored queries.
    const QString written = qualified.join(QStringLiteral(", "));
    // Rights on tables are of no use without USAGE on their schema. The default privileges name no
    // role, so they cover only what the role running them creates later: the tables' owner has to
    // run them.
    return {
        QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2, %3;").arg(schema, importer, reader),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE %1 TO %2;").arg(written, importer),
        QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO %2, %3;").arg(schema, importer, reader),
        QStringLiteral("GRANT SELECT ON ALL SEQUENCES IN SCHEMA %1 TO %2, %3;").arg(schema, importer, reader),
        // The tables a later version adds at its first open by the owner are granted as these are.
        QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA %1 GRANT SELECT ON TABLES TO %2, %3;")
            .arg(schema, importer, reader),
        QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA %1 GRANT INSERT, UPDATE, DELETE ON TABLES TO %2;")
            .arg(schema, importer),
        // A copy or a backup reads what a table's identity sequence hands out next.
        QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA %1 GRANT SELECT ON SEQUENCES TO %2, %3;")
            .arg(schema, importer, reader),
    };
}

QStringList grantStatementsFor(const Location& location)
{
    // This connection lives only for the call and serves to learn the schema's name; the role
    // names stay the defaults.
    PgConnection connection(location);
    return grantStatements(connection.currentSchema());
}

} // namespace ServerRights

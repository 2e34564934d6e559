#include "data/pg/PgEngine.h"

#include "data/pg/DatabaseServer.h"
#include "data/DbError.h"
#include "data/Schema.h"

#include <QRegularExpression>

#include <algorithm>

namespace PgEngine {

namespace {

// What the server's catalogue holds in the connection's schema: tables, views and the like, by name.
QStringList relationsOf(PgConnection& connection)
{
    PgStatement list(connection, QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c "
                                                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                                "WHERE n.nspname = current_schema() AND c.relkind IN "
                                                "('r', 'p', 'v', 'm', 'f') ORDER BY 1"));
    QStringList names;
    while (list.step())
        names << list.text(0);
    return names;
}

QStringList lowered(const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << n.toLower();
    return out;
}

QString quotedElement(const QString& text)
{
    QString e = text;
    e.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    e.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + e + QLatin1Char('"');
}

} // namespace

void createDatabase(const Location& location)
{
    PgConnection connection(location);
    PgTransaction transaction(connection);
    const QString schema = connection.currentSchema();
    const QStringList present = relationsOf(connection);
    if (!present.isEmpty()) {
        if (present.contains(QStringLiteral("users")) && present.contains(QStringLiteral("traf")))
            throw DbError(DbCode::Foreign, QStringLiteral("В схеме %1 базы данных %2 уже есть база данных программы.")
                                               .arg(schema, location.shown()));
        throw DbError(DbCode::Foreign,
                      QStringLiteral("Схема %1 базы данных %2 не пуста (в ней есть %3): таблицы программы создаются "
                                     "только в пустой схеме.")
                          .arg(schema, location.shown(), present.first()));
    }
    connection.execute(QString::fromUtf8(kSchemaSql));
    transaction.commit();
}

void requireProgramDatabase(PgConnection& connection)
{
    const QStringList present = relationsOf(connection);
    // The tables every version made; the later ones an open for writing adds (upgrade()).
    for (const QString& table : {QStringLiteral("users"), QStringLiteral("traf"), QStringLiteral("tmp")})
        if (!present.contains(table))
            throw DbError(
                DbCode::Foreign,
                QStringLiteral("База данных %1 не является базой данных программы (в схеме %2 нет таблицы %3).")
                    .arg(connection.location().shown(), connection.currentSchema(), table));
}

namespace {

// The report indexes of a database made before they held the summed columns, of the tables the role
// owns (only an owner may make them anew); the reports read either form alike, the old one more slowly.
QStringList oldReportIndexes(PgConnection& connection)
{
    PgStatement old(connection,
                    QStringLiteral("SELECT t.relname FROM pg_catalog.pg_index i "
                                   "JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid "
                                   "JOIN pg_catalog.pg_class t ON t.oid = i.indrelid "
                                   "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
                                   "WHERE n.nspname = current_schema() AND c.relname = t.relname || '_user_day' "
                                   "AND t.relname IN ('traf', 'tmp') AND i.indnatts = 2 "
                                   "AND pg_catalog.pg_has_role(current_user, t.relowner, 'USAGE') ORDER BY 1"));
    QStringList tables;
    while (old.step())
        tables << old.text(0);
    return tables;
}

// What an older schema lacks, as the catalogue says at the moment.
struct Due
{
    bool ledgerColumns = false;
    QStringList reportIndexes;
    bool aliases = false;
    bool changes = false;
    bool outcomes = false;
    bool any() const { return ledgerColumns || !reportIndexes.isEmpty() || aliases || changes || outcomes; }
};

Due dueOf(PgConnection& connection)
{
    Due due;
    due.ledgerColumns = !hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("unended_bytes")) ||
                        !hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("bad_sample")) ||
                        !hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("continuations")) ||
                        !hasColumn(connection, QStringLiteral("Imports"), QStringLiteral("rules"));
    due.outcomes =
        !hasTable(connection, QStringLiteral("Denials")) || !hasTable(connection, QStringLiteral("CacheHits"));
    due.reportIndexes = oldReportIndexes(connection);
    due.aliases = !hasTable(connection, QStringLiteral("Aliases"));
    due.changes = !hasTable(connection, QStringLiteral("Changes"));
    return due;
}

// One of the schema's own statements, so the two never differ.
QString schemaStatement(const QString& head)
{
    const QRegularExpression re(QStringLiteral("^%1[^;]*;").arg(QRegularExpression::escape(head)),
                                QRegularExpression::MultilineOption);
    return re.match(QString::fromUtf8(kSchemaSql)).captured(0);
}

} // namespace

void upgrade(PgConnection& connection, const std::function<void(int percent)>& progress)
{
    if (!dueOf(connection).any())
        return;
    // All in one transaction under the upgrade's lock: a second open of the same older schema waits for
    // the first one's commit and then finds what is left to do (nothing), rather than failing on a table
    // or an index the first one made or dropped meanwhile.
    PgTransaction transaction(connection);
    DatabaseServer::lockSchemaUpgrade(connection);
    const Due due = dueOf(connection);
    // The ledger's columns added after its first form; the rows of before count 0 in them.
    if (due.ledgerColumns) {
        for (const char* column :
             {"left_out_lines", "left_out_bytes", "unended_bytes", "bad_lines", "bad_bytes", "continuations",
              "denied_lines", "denied_bytes", "denials", "denial_bytes", "cache_bytes"})
            connection.execute(
                QStringLiteral("ALTER TABLE Imports ADD COLUMN IF NOT EXISTS %1 BIGINT NOT NULL DEFAULT 0")
                    .arg(QLatin1String(column)));
        for (const char* column : {"bad_sample", "digest_state", "tail_digest", "layout", "time_zone", "continued_at"})
            connection.execute(
                QStringLiteral("ALTER TABLE Imports ADD COLUMN IF NOT EXISTS %1 TEXT COLLATE \"C\" NOT NULL DEFAULT ''")
                    .arg(QLatin1String(column)));
        // The rules of the imports of before.
        connection.execute(
            QStringLiteral("ALTER TABLE Imports ADD COLUMN IF NOT EXISTS rules BIGINT NOT NULL DEFAULT 1"));
    }
    if (due.outcomes)
        for (const char* outcomes : {"Denials", "CacheHits"})
            if (!hasTable(connection, QLatin1String(outcomes))) {
                connection.execute(schemaStatement(QStringLiteral("CREATE TABLE %1 (").arg(QLatin1String(outcomes))));
                connection.execute(
                    schemaStatement(QStringLiteral("CREATE INDEX %1_user_day ").arg(QLatin1String(outcomes))));
            }
    // Each index is built in one statement: the percentage moves on per table, weighed by its rows.
    std::vector<std::int64_t> rows;
    std::int64_t allRows = 0;
    if (progress && !due.reportIndexes.isEmpty()) {
        for (const QString& table : due.reportIndexes) {
            rows.push_back(std::max<std::int64_t>(1, rowEstimate(connection, table)));
            allRows += rows.back();
        }
        progress(0);
    }
    std::int64_t built = 0;
    for (qsizetype i = 0; i < due.reportIndexes.size(); ++i) {
        const QString& table = due.reportIndexes[i];
        const QString name = table == QLatin1String("traf") ? QStringLiteral("Traf") : QStringLiteral("Tmp");
        connection.execute(QStringLiteral("DROP INDEX %1_user_day").arg(name));
        connection.execute(schemaStatement(QStringLiteral("CREATE INDEX %1_user_day ").arg(name)));
        if (progress) {
            built += rows[static_cast<std::size_t>(i)];
            // The last percent waits for the end itself.
            const int percent = static_cast<int>(std::min<std::int64_t>(99, built * 100 / allRows));
            if (i + 1 < due.reportIndexes.size() && percent > 0)
                progress(percent);
        }
    }
    if (progress && !due.reportIndexes.isEmpty())
        progress(100);
    if (due.aliases) {
        connection.execute(schemaStatement(QStringLiteral("CREATE TABLE Aliases (")));
        connection.execute(schemaStatement(QStringLiteral("CREATE INDEX Aliases_user ")));
    }
    if (due.changes) {
        connection.execute(schemaStatement(QStringLiteral("CREATE TABLE Changes (")));
        connection.execute(QStringLiteral("INSERT INTO Changes (id, counter) VALUES (1, 0)"));
    }
    transaction.commit();
}

std::int64_t addUser(PgConnection& connection, const QString& login, const QString& display)
{
    // The insert that finds the key taken waits for the writer that took it and then yields nothing, so
    // the user is read back; the transaction goes on either way.
    // The key is the schema's trigger's to fill; the conflict is on it.
    PgStatement insert(connection, QStringLiteral("INSERT INTO Users (name, display, name_key) VALUES (?1, ?2, '') "
                                                  "ON CONFLICT (name_key) DO NOTHING RETURNING id"));
    insert.bind(1, login).bind(2, display);
    if (insert.step())
        return insert.int64(0);
    PgStatement find(connection, QStringLiteral("SELECT id FROM Users WHERE name_key = fold(?1)"));
    find.bind(1, login);
    if (!find.step())
        throw DbError(DbCode::Error, QStringLiteral("пользователь %1 не добавлен и не найден").arg(login));
    return find.int64(0);
}

void compact(PgConnection& connection)
{
    // VACUUM may run on a table its owner's members own (or as a superuser); otherwise it skips it.
    PgStatement owners(connection,
                       QStringLiteral("SELECT pg_catalog.pg_get_userbyid(c.relowner) FROM pg_catalog.pg_class c "
                                      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                      "WHERE n.nspname = current_schema() AND c.relkind = 'r' "
                                      "AND c.relname = ANY (?1::text[]) "
                                      "AND NOT pg_catalog.pg_has_role(current_user, c.relowner, 'USAGE') "
                                      "ORDER BY c.relname LIMIT 1"));
    owners.bind(1, arrayLiteral(lowered(Schema::programTables())));
    if (owners.step())
        throw DbError(DbCode::Refused, QStringLiteral("Сжатие невозможно: таблицы программы в базе данных %1 "
                                                      "принадлежат другой роли (%2).")
                                           .arg(connection.location().shown(), owners.text(0)));
    // Outside any transaction, as VACUUM must be; the names are the program's own.
    connection.execute(QStringLiteral("VACUUM (ANALYZE) ") + Schema::programTables().join(QStringLiteral(", ")));
}

bool hasColumn(PgConnection& connection, const QString& table, const QString& column)
{
    // The catalog itself: information_schema lists only the columns the role was granted, so a role
    // without rights would see the schema as an older one.
    PgStatement has(connection,
                    QStringLiteral("SELECT 1 FROM pg_catalog.pg_attribute a "
                                   "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                   "WHERE n.nspname = current_schema() AND c.relname = ?1 AND a.attname = ?2 "
                                   "AND a.attnum > 0 AND NOT a.attisdropped"));
    has.bind(1, table.toLower());
    has.bind(2, column.toLower());
    return has.step();
}

bool hasTable(PgConnection& connection, const QString& name)
{
    PgStatement has(connection, QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                                               "AND tablename = ?1"));
    has.bind(1, name.toLower());
    return has.step();
}

std::int64_t changeCounter(PgConnection& connection)
{
    // The program's own counter, raised by each of its write transactions: the server's snapshot moves
    // with every database of the cluster. Only a schema without the row (opened where it could not be
    // brought up to date) falls back to the snapshot.
    if (hasTable(connection, QStringLiteral("Changes"))) {
        PgStatement counter(connection, QStringLiteral("SELECT counter FROM Changes WHERE id = 1"));
        if (counter.step())
            return counter.int64(0);
    }
    const QByteArray snapshot =
        connection.value(QStringLiteral("SELECT pg_catalog.pg_current_snapshot()::text")).toUtf8();
    // A hash of the snapshot's text: equal texts, equal numbers; another state, another number.
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : snapshot)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return static_cast<std::int64_t>(h >> 1);
}

std::int64_t pageCount(PgConnection& connection, const QString& table)
{
    return connection
        .value(QStringLiteral("SELECT pg_catalog.pg_relation_size(?1::regclass) / "
                              "current_setting('block_size')::bigint"),
               {table.toLower()})
        .toLongLong();
}

std::int64_t rowEstimate(PgConnection& connection, const QString& table)
{
    const std::int64_t estimate =
        connection
            .value(QStringLiteral("SELECT reltuples::bigint FROM pg_catalog.pg_class WHERE oid = ?1::regclass"),
                   {table.toLower()})
            .toLongLong();
    if (estimate >= 0)
        return estimate;
    // Never analysed: the table is new, and counting it is cheap enough.
    return connection.value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong();
}

QString pageRangeSql(const QString& table, const QStringList& columns)
{
    // Page numbers beyond the range a row address holds stand for the table's start or end.
    return QStringLiteral("SELECT %1 FROM %2 WHERE ctid >= format('(%s,0)', least(greatest(?1::bigint, 0), "
                          "4294967294))::tid AND ctid <= format('(%s,65535)', least(greatest(?4::bigint, 0), "
                          "4294967294))::tid "
                          "AND (user_id % ?2::bigint + ?2::bigint) % ?2::bigint = ?3::bigint")
        .arg(columns.join(QStringLiteral(", ")), table);
}

QString arrayLiteral(const QStringList& texts)
{
    QStringList quoted;
    quoted.reserve(texts.size());
    for (const QString& t : texts)
        quoted << quotedElement(t);
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString arrayLiteral(const std::vector<std::int64_t>& numbers)
{
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(numbers.size()));
    for (const std::int64_t n : numbers)
        parts << QString::number(n);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace PgEngine

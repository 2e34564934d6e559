/*
 * Makes a new database from the schema, fills it with users, groups and traffic for a test, and
 * checks that import records agree with the rows. The constructor chooses the engine from the
 * environment and keeps a PgScratch in the server case; from then on path() and scalar() go by
 * whether that member is set. Rows are written and read through the single connection m_db, which
 * a test may close so that another process can work at the same path(). ledgerMismatches() stands
 * apart from the class and takes any open Database.
 */
#include "support/TestDatabase.h"

#include "data/Schema.h"
#include "support/PgScratch.h"

#include <QRegularExpression>
#include <QStringList>

bool TestDatabase::onServer()
{
    return qEnvironmentVariable("KELVORA_TEST_ENGINE") == QLatin1String("postgresql");
}

namespace {

// The file engine's words that the tests' own checks use, for the server: a list aggregate, a subquery
// without a name, the rows' stored order.
QString forServer(QString sql)
{
    // Matches a query that ends in a closing bracket: "SELECT count(*) FROM (SELECT 1)" gets " AS
    // q", while a query with more text after the subquery stays as it is.
    static const QRegularExpression unnamed(QStringLiteral(R"(\)\s*$)"));
    if (sql.contains(QLatin1String("FROM (")) && unnamed.match(sql).hasMatch())
        sql += QStringLiteral(" AS q");
    // The word boundaries keep a longer name that contains rowid from being changed.
    sql.replace(QRegularExpression(QStringLiteral(R"(\browid\b)")), QStringLiteral("ctid"));
    // Over no rows sum() gives NULL, where total() gives 0.0.
    sql.replace(QRegularExpression(QStringLiteral(R"(\btotal\()")), QStringLiteral("sum("));
    return sql;
}

// The aggregates have no INITCOND, so acc starts as NULL and the first value goes in without a
// separator. NULL values are passed over: 1, NULL, 2 gives "1,2".
const char* const kTestHelpers = R"(
CREATE FUNCTION kt_concat(acc text, v anyelement) RETURNS text LANGUAGE sql IMMUTABLE AS
    $$ SELECT CASE WHEN v IS NULL THEN acc WHEN acc IS NULL THEN v::text ELSE acc || ',' || v::text END $$;
CREATE FUNCTION kt_concat(acc text, v anyelement, sep text) RETURNS text LANGUAGE sql IMMUTABLE AS
    $$ SELECT CASE WHEN v IS NULL THEN acc WHEN acc IS NULL THEN v::text ELSE acc || sep || v::text END $$;
CREATE AGGREGATE group_concat(anyelement) (SFUNC = kt_concat, STYPE = text);
CREATE AGGREGATE group_concat(anyelement, text) (SFUNC = kt_concat, STYPE = text);
)";

} // namespace

TestDatabase::TestDatabase()
{
    // Comes first, because path() gives the server's URI only once m_server is set.
    if (onServer())
        m_server = std::make_unique<PgScratch>();
    Schema::createDatabase(path());
    m_db.open(Location(path()));
    // The helpers are needed on the server alone, where group_concat is not built in.
    if (m_server)
        PgScratch::run(m_server->name(), QString::fromUtf8(kTestHelpers));
}

TestDatabase::~TestDatabase()
{
    // Closed before its server database is dropped.
    m_db.Close();
}

QString TestDatabase::path() const
{
    return m_server ? m_server->uri() : m_dir.filePath(QStringLiteral("kelvora.mdb"));
}

std::int32_t TestDatabase::addUser(const QString& login, const QString& display)
{
    // A null display falls back to the login; an empty text that is not null is stored as given.
    return static_cast<std::int32_t>(
        m_db.insertReturningId(QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?2)"),
                               {login, display.isNull() ? login : display}));
}

std::int32_t TestDatabase::addGroup(const QString& name)
{
    return static_cast<std::int32_t>(
        m_db.insertReturningId(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {name}));
}

void TestDatabase::addMember(std::int32_t userId, std::int32_t groupId)
{
    m_db.Execute(QStringLiteral("INSERT INTO Ingroup (user_id, group_id) VALUES (?1, ?2)"), {userId, groupId});
}

void TestDatabase::addTraffic(const QString& table, std::int32_t userId, const QString& url, std::int64_t send,
                              std::int64_t recv, const QString& dt)
{
    // A table's name cannot be a bound parameter, so it goes into the text, while the values are
    // bound. The casts give QVariant a type it has a constructor for, whichever type std::int64_t
    // is on the platform.
    m_db.Execute(QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)").arg(table),
                 {userId, url, qlonglong(send), qlonglong(recv), dt});
}

QString TestDatabase::scalar(const QString& sql, const QVariantList& params)
{
    Recordset rs = m_db.OpenRecordset(m_server ? forServer(sql) : sql, params);
    // No row gives a null QString, so a test cannot tell it from an empty value with QCOMPARE.
    return rs.Eof() ? QString() : rs.Fields(0).toString();
}

std::int64_t TestDatabase::count(const QString& table)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
}

QString ledgerMismatches(Database& db)
{
    QStringList found;
    // The left join keeps records without rows, whose sums count as 0. A Traf record 5 of 3 rows,
    // 300 sent and 900 received, with two rows of 200 and 700 in sum, gives "Traf record 5:
    // 3/300/900, rows 2/200/700".
    for (const char* table : {"Traf", "Tmp"}) {
        Statement sums = db.prepare(
            QStringLiteral(
                "SELECT i.id, i.rows, i.rows_send, i.rows_recv, coalesce(t.n, 0), coalesce(t.s, 0), "
                "coalesce(t.r, 0) FROM Imports i LEFT JOIN (SELECT import_id, count(*) AS n, sum(send) AS s, "
                "sum(recv) AS r FROM %1 GROUP BY import_id) t ON t.import_id = i.id WHERE i.target = '%1' "
                "AND (i.rows <> coalesce(t.n, 0) OR i.rows_send <> coalesce(t.s, 0) OR "
                "i.rows_recv <> coalesce(t.r, 0))")
                .arg(QLatin1String(table)));
        while (sums.step())
            found << QStringLiteral("%1 record %2: %3/%4/%5, rows %6/%7/%8")
                         .arg(QLatin1String(table))
                         .arg(sums.int64(0))
                         .arg(sums.int64(1))
                         .arg(sums.int64(2))
                         .arg(sums.int64(3))
                         .arg(sums.int64(4))
                         .arg(sums.int64(5))
                         .arg(sums.int64(6));
        // Rows with a NULL import_id are passed over. The id must be of a record with the same
        // target: a Traf row with the id of a Tmp record is reported.
        Statement orphans =
            db.prepare(QStringLiteral("SELECT DISTINCT import_id FROM %1 WHERE import_id IS NOT NULL AND "
                                      "import_id NOT IN (SELECT id FROM Imports WHERE target = '%1')")
                           .arg(QLatin1String(table)));
        while (orphans.step())
            found << QStringLiteral("%1 rows of no record %2").arg(QLatin1String(table)).arg(orphans.int64(0));
    }
    // Without Denials the check ends with the traffic tables. The query below sums each table by
    // import_id before joining: two refusal rows joined directly to three cache rows would make
    // six, and both sums would be too high.
    if (!db.hasTable(QStringLiteral("Denials")))
        return found.join(QStringLiteral("; "));
    // The refusals' and the cache's rows: their sums are the records', and every row has its record.
    Statement outcomes = db.prepare(QStringLiteral(
        "SELECT i.id, i.denials, i.denial_bytes, i.cache_bytes, coalesce(d.n, 0), coalesce(d.b, 0), coalesce(c.b, 0) "
        "FROM Imports i LEFT JOIN (SELECT import_id, sum(requests) AS n, sum(bytes) AS b FROM Denials GROUP BY "
        "import_id) d ON d.import_id = i.id LEFT JOIN (SELECT import_id, sum(bytes) AS b FROM CacheHits GROUP BY "
        "import_id) c ON c.import_id = i.id WHERE i.denials <> coalesce(d.n, 0) OR i.denial_bytes <> coalesce(d.b, 0) "
        "OR i.cache_bytes <> coalesce(c.b, 0)"));
    while (outcomes.step())
        found << QStringLiteral("record %1: refusals %2/%3, cache %4; rows %5/%6, %7")
                     .arg(outcomes.int64(0))
                     .arg(outcomes.int64(1))
                     .arg(outcomes.int64(2))
                     .arg(outcomes.int64(3))
                     .arg(outcomes.int64(4))
                     .arg(outcomes.int64(5))
                     .arg(outcomes.int64(6));
    // These two tables are not told apart by target, so the id of any record will do.
    for (const char* table : {"Denials", "CacheHits"}) {
        Statement orphans = db.prepare(
            QStringLiteral("SELECT DISTINCT import_id FROM %1 WHERE import_id NOT IN (SELECT id FROM Imports)")
                .arg(QLatin1String(table)));
        while (orphans.step())
            found << QStringLiteral("%1 rows of no record %2").arg(QLatin1String(table)).arg(orphans.int64(0));
    }
    return found.join(QStringLiteral("; "));
}

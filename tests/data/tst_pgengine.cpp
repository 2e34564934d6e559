#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/pg/PgConnection.h"
#include "data/PeriodSums.h"
#include "data/pg/PgEngine.h"
#include "data/SharedRead.h"
#include "data/Transaction.h"
#include "support/PgScratch.h"

#include <QMap>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

// The PostgreSQL engine of the data layer, on the test run's own server.
class tst_PgEngine : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds the rows by name: a slot ending in _data runs first and fills the table, then
    // the slot without the ending runs once per row. Renaming one of a pair means renaming the
    // other.
    void placeholders_data();
    void placeholders();
    void schemaTypesAndPlainNames();
    void createRefusesASchemaInUse_data();
    void createRefusesASchemaInUse();
    void createInTheSearchPathsSchema();
    void foreignDatabaseIsRefused();
    void olderLedgerGainsItsColumns();
    void olderReportIndexGainsItsColumns();
    void olderSchemaOpenedByManyAtOnce();
    void parametersTravelBound();
    void rowsComeAsAskedAndWaitForOthers();
    void transactionRollsBackUnlessCommitted();
    void oneUserPerLogin();
    void concurrentLoginNeverAbortsTheTransaction();
    void copyAppendsEveryText();
    void abandonedCopyLeavesNothing();
    void compactionChecksTheOwner();
    void periodSumsByTheServer_data();
    void periodSumsByTheServer();
    void periodSumPast64BitsIsTold();
    void reportReadsOneState();
    void pageRangesCoverTheTableOnce();
    void changeCounterFollowsTheProgramsWriters();
    void sharedReadHoldsForConnectionsOpenedLikeIt();
    void failuresAreNamedAndMasked();
    void lockHeldTooLongIsBusy();
};

namespace {

Location locationOf(const PgScratch& s)
{
    return Location(s.uri());
}

// Runs psql on the database as a person would, returning what it printed.
QString psql(const PgScratch& s, const QString& sql)
{
    QProcess p;
    // No shell is involved, so quotes and semicolons in the SQL arrive as written. -X keeps a
    // personal psqlrc out of it; -At prints bare values with | between columns and a line break
    // after each row, which the expected strings count on. Command tags such as "INSERT 0 1" are
    // printed too.
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-d"), s.uri(), QStringLiteral("-c"), sql});
    // A failure is returned as text instead of thrown, so the caller's comparison with the
    // expected output fails and shows psql's own message.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("psql failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One result row in a form that can be kept, sorted and indexed: the site is turned into a QString
// inside the callback, so nothing here depends on how long the bytes handed to the callback stay
// valid.
struct Summed
{
    std::int64_t userId;
    QString site;
    PeriodSums::Sum recv;
    PeriodSums::Sum send;
};

// The sums per user and site, sorted; with `days`, also those per day, from the same statement.
std::vector<Summed> sumsOf(Database& db, const QString& table, const QList<std::int64_t>& ids, const QStringList& days,
                           QMap<QString, std::pair<PeriodSums::Sum, PeriodSums::Sum>>* byDay = nullptr)
{
    std::vector<Summed> out;
    // Stays an empty function when the caller wants no sums per day, and is passed on as such.
    std::function<void(const PeriodSums::Day&)> eachDay;
    if (byDay)
        eachDay = [byDay](const PeriodSums::Day& d) {
            // Each day may be reported once only, with the sums of all users already added up. A
            // failed check marks the test as failed but returns from this callback alone, not from
            // sumsOf.
            QVERIFY(!byDay->contains(QString::fromUtf8(d.day.data(), qsizetype(d.day.size()))));
            byDay->insert(QString::fromUtf8(d.day.data(), qsizetype(d.day.size())), {d.recv, d.send});
        };
    PeriodSums::byUserAndSite(
        db, table, ids, days,
        [&](const PeriodSums::UserSite& row) {
            out.push_back(
                {row.userId, QString::fromUtf8(row.site.data(), qsizetype(row.site.size())), row.recv, row.send});
        },
        eachDay);
    // The tests pick results by position, so the order must not depend on the server's collation
    // or on how it split the work. QString compares by code unit, which puts "A.example" before
    // "a.example" for the same user.
    std::sort(out.begin(), out.end(),
              [](const auto& x, const auto& y) { return std::tie(x.userId, x.site) < std::tie(y.userId, y.site); });
    return out;
}

} // namespace

void tst_PgEngine::placeholders_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("server");
    // A numbered parameter used twice keeps its number, so one bound value serves both places.
    QTest::newRow("numbered") << "SELECT ?1, ?2, ?1"
                              << "SELECT $1, $2, $1";
    // Bare marks are numbered from left to right, starting at 1.
    QTest::newRow("bare") << "INSERT INTO t VALUES (?, ?)"
                          << "INSERT INTO t VALUES ($1, $2)";
    // A question mark inside a string literal or a quoted name is plain text; only the last one
    // here is a parameter.
    QTest::newRow("in quotes") << "SELECT '?1', \"a?\" FROM t WHERE x = ?1"
                               << "SELECT '?1', \"a?\" FROM t WHERE x = $1";
    // The doubled quote does not end the literal, so the mark after it is still text, and the one
    // past the closing quote becomes $1.
    QTest::newRow("doubled quote") << "SELECT 'it''s ?' || ?1"
                                   << "SELECT 'it''s ?' || $1";
}

void tst_PgEngine::placeholders()
{
    QFETCH(QString, sql);
    QFETCH(QString, server);
    QCOMPARE(toServerPlaceholders(sql), server);
}

void tst_PgEngine::schemaTypesAndPlainNames()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    PgEngine::requireProgramDatabase(c);
    QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM StoredQueries WHERE name = 'Flash_Tm'")), "1");
    // The server folds unquoted names to lower case, so the catalog has to be asked for 'users'
    // and 'traf'. The ORDER BY fixes the order of the list compared below.
    PgStatement types(c, QStringLiteral("SELECT table_name, column_name, data_type FROM information_schema.columns "
                                        "WHERE table_schema = current_schema() AND table_name IN ('users', 'traf') "
                                        "ORDER BY 1, 2"));
    QStringList found;
    while (types.step())
        found << types.text(0) + "." + types.text(1) + " " + types.text(2);
    // The list is complete for both tables: a column added to either, or a number narrower than 64
    // bits, fails here. The day is kept as text, not as a date.
    QCOMPARE(found, QStringList({"traf.dt text", "traf.import_id bigint", "traf.recv bigint", "traf.send bigint",
                                 "traf.url text", "traf.user_id bigint", "users.display text", "users.id bigint",
                                 "users.name text", "users.name_key text"}));
    // psql reads the tables under the names the program and the sqlite3 shell use.
    PgEngine::addUser(c, "ANNA", "Анна");
    // Three statements, three results in a row: the user just added, with id 1 in the new
    // database, then the zero counts of the two empty tables.
    QCOMPARE(psql(s, "SELECT id, name, display FROM Users; SELECT count(*) FROM SAS; SELECT count(*) FROM Imports"),
             "1|ANNA|Анна\n0\n0\n");
}

void tst_PgEngine::createRefusesASchemaInUse_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("another program's table") << "CREATE TABLE orders (id bigint)"
                                             << "не пуста (в ней есть orders)";
    // A view holds no rows of its own but takes up a name in the schema, so it counts as use just
    // as a table does.
    QTest::newRow("a view") << "CREATE VIEW v AS SELECT 1 AS x"
                            << "не пуста (в ней есть v)";
    QTest::newRow("the program's database") << ""
                                            << "уже есть база данных программы";
}

void tst_PgEngine::createRefusesASchemaInUse()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    PgScratch s;
    {
        // The block closes the setup connection before the refused call is made.
        PgConnection c(locationOf(s));
        if (setup.isEmpty())
            PgEngine::createDatabase(locationOf(s));
        else
            c.execute(setup);
    }
    // pg_class lists tables, views, indexes and sequences alike. Taken before and after, the list
    // shows that a refusal leaves nothing half made behind.
    const QString before = psql(s, "SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace "
                                   "ORDER BY 1");
    try {
        PgEngine::createDatabase(locationOf(s));
        // QFAIL returns from the test instead of throwing a DbError, so the handler below cannot
        // mistake it for the refusal.
        QFAIL("made");
    } catch (const DbError& e) {
        QCOMPARE(e.code(), DbCode::Foreign);
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        QVERIFY(e.message().contains(s.name()));
    }
    QCOMPARE(psql(s, "SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace ORDER BY 1"), before);
}

void tst_PgEngine::createInTheSearchPathsSchema()
{
    PgScratch s;
    {
        PgConnection c(locationOf(s));
        c.execute(QStringLiteral("CREATE SCHEMA kelvora; CREATE TABLE public.orders (id bigint)"));
    }
    // Another program's tables in public do not matter to a schema of the program's own.
    const Location own(s.uri() + "&options=-csearch_path%3Dkelvora");
    // In the address above, %3D is an encoded equals sign, so the session starts with search_path
    // set to kelvora and unqualified names are created and looked up there.
    PgEngine::createDatabase(own);
    PgConnection c(own);
    PgEngine::requireProgramDatabase(c);
    QCOMPARE(c.currentSchema(), "kelvora");
    // psql connects without that option, so it has to name the schema itself.
    QCOMPARE(psql(s, "SELECT count(*) FROM kelvora.traf"), "0\n");

    // The server accepts a search_path naming a schema that does not exist, but then there is no
    // current schema to create tables in. The error has to point at the setting.
    const Location missing(s.uri() + "&options=-csearch_path%3Dnone");
    try {
        PgEngine::createDatabase(missing);
        QFAIL("made");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains("search_path"), qPrintable(e.message()));
    }
}

void tst_PgEngine::foreignDatabaseIsRefused()
{
    PgScratch s;
    PgConnection c(locationOf(s));
    // A table with one of the program's names is not enough to pass for its database.
    c.execute(QStringLiteral("CREATE TABLE users (id bigint)"));
    try {
        PgEngine::requireProgramDatabase(c);
        QFAIL("accepted");
    } catch (const DbError& e) {
        QCOMPARE(e.code(), DbCode::Foreign);
        QVERIFY(Texts::databaseError(e).startsWith("База данных postgresql://"));
    }
}

// A ledger made before its left-out and unended counts: an open for writing adds them, 0 for the rows it has.
void tst_PgEngine::olderLedgerGainsItsColumns()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    QCOMPARE(psql(s, "INSERT INTO imports (target, path, name, file_size, file_mtime, content_size, digest, "
                     "head_digest, imported_at) VALUES ('Traf', '/a.log', 'a.log', 1, 'm', 1, 'd', 'h', 't'); "
                     "ALTER TABLE imports DROP COLUMN left_out_lines, DROP COLUMN left_out_bytes, "
                     "DROP COLUMN unended_bytes, DROP COLUMN bad_lines, DROP COLUMN bad_bytes, DROP COLUMN bad_sample, "
                     "DROP COLUMN digest_state, DROP COLUMN tail_digest, DROP COLUMN layout, DROP COLUMN time_zone, "
                     "DROP COLUMN continued_at, DROP COLUMN continuations"),
             "INSERT 0 1\nALTER TABLE\n");
    PgConnection c(locationOf(s));
    QVERIFY(!PgEngine::hasColumn(c, "Imports", "unended_bytes"));
    PgEngine::upgrade(c);
    QVERIFY(PgEngine::hasColumn(c, "Imports", "unended_bytes"));
    QCOMPARE(psql(s, "SELECT left_out_lines || ',' || left_out_bytes || ',' || unended_bytes || ',' || bad_lines || "
                     "',' || bad_bytes || ',[' || bad_sample || ']' FROM imports"),
             "0,0,0,0,0,[]\n");
    QCOMPARE(psql(s, "SELECT continuations || ',[' || digest_state || tail_digest || layout || time_zone || "
                     "continued_at || ']' FROM imports"),
             "0,[]\n");
    // One that had the first later columns but not the bad lines' gains those.
    QCOMPARE(psql(s, "ALTER TABLE imports DROP COLUMN bad_lines, DROP COLUMN bad_bytes, DROP COLUMN bad_sample"),
             "ALTER TABLE\n");
    PgEngine::upgrade(c);
    QVERIFY(PgEngine::hasColumn(c, "Imports", "bad_sample"));
    QCOMPARE(psql(s, "SELECT bad_lines || ',' || bad_bytes || ',[' || bad_sample || ']' FROM imports"), "0,0,[]\n");
    // One of before the refusals and the cache gains their tables, empty, and its records the rules of before.
    QCOMPARE(psql(s, "DROP TABLE denials; DROP TABLE cachehits; ALTER TABLE imports DROP COLUMN denied_lines, "
                     "DROP COLUMN denied_bytes, DROP COLUMN denials, DROP COLUMN denial_bytes, DROP COLUMN "
                     "cache_bytes, DROP COLUMN rules"),
             "DROP TABLE\nDROP TABLE\nALTER TABLE\n");
    PgEngine::upgrade(c);
    QVERIFY(PgEngine::hasTable(c, "Denials"));
    QVERIFY(PgEngine::hasTable(c, "CacheHits"));
    QCOMPARE(psql(s, "SELECT (SELECT count(*) FROM denials) || ',' || (SELECT count(*) FROM cachehits) || ',' || "
                     "denied_lines || ',' || denials || ',' || cache_bytes || ',' || rules FROM imports"),
             "0,0,0,0,0,1\n");
}

// A database made when the report index held only the user and the day gets the summed columns in
// it at its first open for writing, with the rows it indexes; opened for reading it stays as it is.
void tst_PgEngine::olderReportIndexGainsItsColumns()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    // indnatts counts all columns an index holds, key columns and included ones alike: 5 for the
    // present index, 2 for one on the user and the day alone.
    const QString columns =
        QStringLiteral("SELECT c.relname || ':' || i.indnatts FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                       "WHERE c.relname IN ('traf_user_day', 'tmp_user_day') ORDER BY 1");
    QCOMPARE(psql(s, columns), "tmp_user_day:5\ntraf_user_day:5\n");
    QCOMPARE(psql(s, "INSERT INTO traf (user_id, url, send, recv, dt) VALUES (1, 'a', 2, 3, '06/01/04'); "
                     "DROP INDEX traf_user_day; CREATE INDEX Traf_user_day ON Traf (user_id, dt)"),
             "INSERT 0 1\nDROP INDEX\nCREATE INDEX\n");
    {
        // The second argument opens for reading. The block ends that connection before the open
        // for writing.
        Database reading;
        reading.open(locationOf(s), true);
    }
    QCOMPARE(psql(s, columns), "tmp_user_day:5\ntraf_user_day:2\n");
    Database db;
    db.open(locationOf(s));
    QCOMPARE(psql(s, columns), "tmp_user_day:5\ntraf_user_day:5\n");
    // The row put in before the index was replaced is still found and summed.
    QCOMPARE(sumsOf(db, QStringLiteral("Traf"), {1}, {"06/01/04"}).size(), size_t(1));
    // With sequential and bitmap scans discouraged, the planner turns to the index. It can answer
    // from the index alone only if url and recv are in it beside the user and the day; the
    // two-column index would have to visit the table and give a plain index scan.
    QCOMPARE(psql(s, "SET enable_seqscan = off; SET enable_bitmapscan = off; EXPLAIN (COSTS OFF) SELECT url, "
                     "sum(recv) FROM traf WHERE user_id = 1 AND dt = '06/01/04' GROUP BY url")
                 .contains("Index Only Scan using traf_user_day"),
             true);
}

// Several first opens of one older schema at once (the nightly job and two windows, say): each one
// opens, and the schema is upgraded once.
void tst_PgEngine::olderSchemaOpenedByManyAtOnce()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    // Takes away everything the upgrade is expected to bring back: three columns, two tables and
    // the wider index. Each open therefore finds the same work to do.
    QCOMPARE(psql(s, "ALTER TABLE imports DROP COLUMN left_out_lines, DROP COLUMN left_out_bytes, "
                     "DROP COLUMN unended_bytes; DROP TABLE aliases; DROP TABLE changes; DROP INDEX traf_user_day; "
                     "CREATE INDEX Traf_user_day ON Traf (user_id, dt)"),
             "ALTER TABLE\nDROP TABLE\nDROP TABLE\nDROP INDEX\nCREATE INDEX\n");
    constexpr int kOpens = 4;
    // Holds every thread until the last one has started, so that the opens really overlap.
    std::latch start(kOpens);
    std::vector<QString> failures(kOpens);
    std::vector<std::thread> opens;
    for (int i = 0; i < kOpens; ++i)
        opens.emplace_back([&, i] {
            start.arrive_and_wait();
            // An exception leaving a thread's function would end the whole process. The message
            // goes into this thread's own slot, which needs no lock, and is read only after all
            // threads are joined.
            try {
                Database db;
                db.open(locationOf(s));
            } catch (const DbError& e) {
                failures[size_t(i)] = e.message();
            }
        });
    for (std::thread& t : opens)
        t.join();
    for (const QString& failure : failures)
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // A second upgrade that added its row again would give 2 here.
    QCOMPARE(psql(s, "SELECT count(*) FROM changes"), "1\n");
    // to_regclass gives NULL for a missing name where a cast to regclass would raise an error, so
    // a table or index left out shows as a plain "f".
    QCOMPARE(psql(s, "SELECT to_regclass('aliases') IS NOT NULL AND to_regclass('aliases_user') IS NOT NULL"), "t\n");
    QCOMPARE(psql(s, "SELECT i.indnatts FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                     "WHERE c.relname = 'traf_user_day'"),
             "5\n");
    QCOMPARE(psql(s, "SELECT count(*) FROM information_schema.columns WHERE table_name = 'imports' "
                     "AND column_name IN ('left_out_lines', 'left_out_bytes', 'unended_bytes')"),
             "3\n");
}

void tst_PgEngine::parametersTravelBound()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    // Holds what would break out of a statement if it were pasted into the text: a quote, a
    // semicolon, a comment mark, a backslash, a tab, letters beyond ASCII and something that looks
    // like a placeholder.
    const QString nasty = QStringLiteral("x'); DROP TABLE Traf; --\t\\ «ёлка» ?1");
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    PgStatement insert(c, QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt, import_id) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    // Parameters count from 1. The values lie at the far ends of the 64-bit range, so a trip
    // through a floating-point number or a 32-bit one would change them.
    insert.bind(1, 7).bind(2, nasty).bind(3, big).bind(4, std::numeric_limits<std::int64_t>::min() + 1);
    insert.bind(5, QStringLiteral("06/01/04")).bindNull(6).run();
    QCOMPARE(insert.changes(), 1);
    // The same statement runs a second time with only the site and the import id given anew. The
    // import id comes as a QVariant, as callers with mixed argument lists pass it.
    insert.bind(2, QStringLiteral("b")).bind(6, QVariant(3)).run();
    // Descending order puts the text starting with x before "b", so the first row read is the one
    // with the extreme values.
    PgStatement read(c, QStringLiteral("SELECT url, send, recv, import_id FROM Traf ORDER BY url DESC"));
    QVERIFY(read.step());
    QCOMPARE(read.text(0), nasty);
    QCOMPARE(read.int64(1), big);
    QCOMPARE(read.int64(2), std::numeric_limits<std::int64_t>::min() + 1);
    QVERIFY(read.isNull(3));
    QVERIFY(read.step());
    QCOMPARE(read.value(3), QVariant(qlonglong(3)));
    QVERIFY(!read.step());
    // Asking again after the end has to give the same answer and not start the query over.
    QVERIFY(!read.step());
    QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM Traf")), "2");
}

void tst_PgEngine::rowsComeAsAskedAndWaitForOthers()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    // send runs from 1 to 3000, so each value tells the place of its row, and a lost, repeated or
    // misplaced one shows at once.
    c.execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) SELECT i, 'u', i, 1, 'd' "
                             "FROM generate_series(1, 3000) i"));
    PgStatement all(c, QStringLiteral("SELECT send FROM Traf ORDER BY send"));
    // Lives outside the loop because the count goes on later: it is 11 after the first ten rows
    // and 3001 once the last row is read.
    std::int64_t expected = 1;
    for (; expected <= 10; ++expected) {
        QVERIFY(all.step());
        QCOMPARE(all.int64(0), expected);
    }
    // Other statements in between: the rest of the rows wait for the first one.
    c.execute(QStringLiteral("INSERT INTO Tmp (user_id, url, send, recv, dt) VALUES (1, 'x', 1, 1, 'd')"));
    // The count belongs to the INSERT just run, not to the SELECT still being read.
    QCOMPARE(c.lastChanges, 1);
    PgStatement other(c, QStringLiteral("SELECT count(*) FROM Tmp"));
    QVERIFY(other.step());
    QCOMPARE(other.int64(0), 1);
    while (all.step())
        QCOMPARE(all.int64(0), expected++);
    QCOMPARE(expected, 3001);
    // Given up half-way, then run again from the start.
    all.reset();
    // The first row again, not the one after where the reading stopped: reset drops the old
    // result.
    QVERIFY(all.step());
    QCOMPARE(all.int64(0), 1);
    all.reset();
    // A failure half-way is told where it happens, and the connection serves on.
    PgStatement failing(c, QStringLiteral("SELECT 1 / (3000 - send) FROM Traf ORDER BY send"));
    try {
        while (failing.step()) {
        }
        QFAIL("divided by zero");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains("division by zero"), qPrintable(e.message()));
    }
    // A plain query on the same connection shows that the failed statement left it usable.
    QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM Traf")), "3000");
}

void tst_PgEngine::transactionRollsBackUnlessCommitted()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    {
        // The block matters: the transaction is given up by its destructor, which has to run
        // before the count below.
        PgTransaction t(c);
        PgEngine::addUser(c, "A", "A");
    }
    QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM Users")), "0");
    {
        PgTransaction t(c);
        PgEngine::addUser(c, "B", "B");
        t.commit();
    }
    QCOMPARE(c.value(QStringLiteral("SELECT name FROM Users")), "B");
}

void tst_PgEngine::oneUserPerLogin()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    const std::int64_t anna = PgEngine::addUser(c, "ANNA", "ANNA");
    // A login that is already there gives back its id instead of an error or a second row.
    QCOMPARE(PgEngine::addUser(c, "ANNA", "ANNA"), anna);
    const std::int64_t boris = PgEngine::addUser(c, "БОРИС", "БОРИС");
    // Boris has the highest id when his row goes. An id worked out as the largest one present plus
    // 1 would come out as his again, so the next user's id must be greater.
    QVERIFY(boris != anna);
    // A removed user's id is never handed out again.
    c.execute(QStringLiteral("DELETE FROM Users WHERE id = ?1"), {qlonglong(boris)});
    QVERIFY(PgEngine::addUser(c, "ВЕРА", "ВЕРА") > boris);
    try {
        // Bypasses addUser and spells the login in another case, so it is the schema itself that
        // has to see Anna and ANNA as one.
        c.execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('Anna', 'x')"));
        QFAIL("two rows of one login");
    } catch (const DbError& e) {
        QCOMPARE(e.code(), DbCode::Constraint);
    }
}

void tst_PgEngine::concurrentLoginNeverAbortsTheTransaction()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection first(locationOf(s));
    PgTransaction t(first);
    // Not yet committed: the other connection cannot see this row, but its own insert of the same
    // login has to wait for the outcome.
    const std::int64_t id = PgEngine::addUser(first, "ANNA", "ANNA");

    // Written by the other thread. The error text beside it is a plain string, which is enough
    // since it is read only after the join.
    std::atomic<std::int64_t> otherId{0};
    QString otherError;
    std::thread other([&] {
        try {
            PgConnection second(Location(s.uri()));
            PgTransaction t2(second);
            // Gives the second transaction something to lose. If the clash over ANNA aborted it,
            // BORIS would be missing from the list at the end.
            PgEngine::addUser(second, "BORIS", "BORIS");
            // Waits for the first writer, then finds its row.
            otherId = PgEngine::addUser(second, "ANNA", "ANNA");
            t2.commit();
        } catch (const std::exception& e) {
            otherError = QString::fromUtf8(e.what());
        }
    });
    // Time for the other thread to reach the wait. On a slow machine it may come later and find
    // the row already committed, which the checks below accept as well.
    QTest::qWait(300);
    // Has to come before the join: the other thread waits for this transaction to end, and joining
    // first would leave both waiting.
    t.commit();
    other.join();
    QVERIFY2(otherError.isEmpty(), qPrintable(otherError));
    QCOMPARE(otherId.load(), id);
    QCOMPARE(first.value(QStringLiteral("SELECT string_agg(name, ',' ORDER BY name) FROM Users")), "ANNA,BORIS");
}

void tst_PgEngine::copyAppendsEveryText()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    // In COPY's text format a tab ends a field, a line break ends a row, a backslash escapes and
    // \N stands for NULL. Each of these has to come back as the text it was.
    const QStringList urls{"plain.example", "tab\there", "back\\slash", "new\nline", "cr\rlf", "\\N", "ёжик.рф", ""};
    PgTransaction t(c);
    PgCopy copy(c, QStringLiteral("Traf"), {"user_id", "url", "send", "recv", "dt", "import_id"});
    for (int i = 0; i < urls.size(); ++i) {
        // Values follow the order of the column list. The row's index serves as user_id, which
        // lets the read below meet the texts in the same order; 1 << 40 needs more than 32 bits,
        // and recv is negative from the second row on.
        copy.add(i).add(urls[i]).add(std::int64_t(1) << 40).add(-i).add(QStringLiteral("12/31/04"));
        // Odd rows get NULL as import_id and even ones a number, so both kinds pass through one
        // copy.
        if (i % 2)
            copy.addNull();
        else
            copy.add(i);
        copy.endRow();
    }
    // Ends the copy and gives the number of rows sent. It comes before the commit because a
    // connection in the middle of a COPY takes no other statement.
    QCOMPARE(copy.finish(), urls.size());
    t.commit();
    PgStatement read(c, QStringLiteral("SELECT user_id, url, send, recv, import_id FROM Traf ORDER BY user_id"));
    for (int i = 0; i < urls.size(); ++i) {
        QVERIFY(read.step());
        QCOMPARE(read.text(1), urls[i]);
        QCOMPARE(read.int64(2), std::int64_t(1) << 40);
        QCOMPARE(read.int64(3), -i);
        QCOMPARE(read.isNull(4), i % 2 == 1);
    }
    QVERIFY(!read.step());
}

void tst_PgEngine::abandonedCopyLeavesNothing()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    try {
        PgTransaction t(c);
        // Declared after the transaction and so destroyed before it when the exception passes: the
        // copy is given up first, then the transaction is rolled back.
        PgCopy copy(c, QStringLiteral("Tmp"), {"user_id", "url", "send", "recv", "dt"});
        copy.add(1).add(QStringLiteral("a")).add(1).add(1).add(QStringLiteral("01/01/05"));
        copy.endRow();
        // Two values for five columns. endRow has to refuse the row itself, and the complete row
        // before it must vanish too, as the count of 0 shows.
        copy.add(1).add(QStringLiteral("b"));
        copy.endRow();
        QFAIL("a short row was taken");
    } catch (const DbError& e) {
        QCOMPARE(e.code(), DbCode::Misuse);
    }
    // The connection serves on.
    QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM Tmp")), "0");
}

void tst_PgEngine::compactionChecksTheOwner()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    {
        PgConnection c(locationOf(s));
        PgEngine::addUser(c, "A", "A");
        PgEngine::compact(c);
        // The server sets last_analyze for an ANALYZE run on request, while its own background
        // runs are noted in another column. So this shows that compact also renewed the
        // statistics.
        QVERIFY(c.value(QStringLiteral("SELECT last_analyze IS NOT NULL FROM pg_stat_user_tables "
                                       "WHERE relname = 'users'")) == "t");
    }
    // Roles belong to the whole server, not to one database, so the scratch database's name is put
    // into this one to keep it apart from those of other runs.
    const QString role = s.name() + "_clerk";
    PgScratch::admin("CREATE ROLE " + role + " LOGIN");
    PgScratch::admin("GRANT USAGE ON SCHEMA public TO " + role);
    const Location clerk(PgScratch::uriOf(s.name()).replace("kelvora@", role + "@"));
    {
        // The clerk's connection is closed at the end of this block, before its role is dropped.
        PgConnection c(clerk);
        try {
            PgEngine::compact(c);
            QFAIL("compacted another role's tables");
        } catch (const DbError& e) {
            QCOMPARE(Texts::databaseError(e), "Сжатие невозможно: таблицы программы в базе данных " + clerk.shown() +
                                                  " принадлежат другой роли (kelvora).");
        }
    }
    // A role that still holds privileges cannot be dropped, so its grant has to go first.
    PgScratch::admin("DROP OWNED BY " + role);
    PgScratch::admin("DROP ROLE " + role);
}

// The server sums the period per user and site and per day; the users are summed in parts of one
// statement, so a report of many users is tried too.
void tst_PgEngine::periodSumsByTheServer_data()
{
    QTest::addColumn<int>("users");
    QTest::newRow("a few users, one part") << 3;
    QTest::newRow("many users, in parts") << 100;
}

void tst_PgEngine::periodSumsByTheServer()
{
    QFETCH(int, users);
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    Database db;
    db.open(locationOf(s));
    QVERIFY(PeriodSums::summedByDatabase(db));
    const auto add = [&](int user, const char* url, qlonglong send, qlonglong recv, const char* dt) {
        db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)"),
                   {user, url, send, recv, dt});
    };
    add(1, "a.example", 10, 100, "06/01/04");
    add(1, "a.example", 5, 50, "06/02/04");
    add(1, "b.example", 1, 2, "06/02/04");
    add(1, "a.example", 1000, 1000, "07/01/04"); // outside the period
    add(2, "a.example", 7, 7, "06/01/04");
    add(2, "A.example", 1, 1, "06/01/04");         // another text: another site
    add(users + 1, "a.example", 9, 9, "06/01/04"); // not asked for
    QList<std::int64_t> ids;
    for (int id = users; id >= 1; --id)
        ids << id;
    const std::vector<Summed> sums = sumsOf(db, QStringLiteral("Traf"), ids, {"06/01/04", "06/02/04"});
    QCOMPARE(sums.size(), size_t(4));
    QCOMPARE(sums[0].site, "a.example");
    QCOMPARE(sums[0].send.value, 15);
    QCOMPARE(sums[0].recv.value, 150);
    QVERIFY(!sums[0].recv.overflow);
    QCOMPARE(sums[1].site, "b.example");
    QCOMPARE(sums[2].userId, 2);
    QCOMPARE(sums[2].site, "A.example");
    QCOMPARE(sums[3].recv.value, 7);
    QVERIFY(sumsOf(db, QStringLiteral("Tmp"), ids, {"06/01/04"}).empty());
    QVERIFY(sumsOf(db, QStringLiteral("Traf"), {}, {"06/01/04"}).empty());
    QVERIFY(sumsOf(db, QStringLiteral("Traf"), ids, {}).empty());

    // With the sums per day, the sums per user and site are the same; a day's sums of users in
    // several parts are added up.
    QMap<QString, std::pair<PeriodSums::Sum, PeriodSums::Sum>> days;
    const std::vector<Summed> again =
        sumsOf(db, QStringLiteral("Traf"), ids, {"06/01/04", "06/02/04", "06/03/04"}, &days);
    QCOMPARE(again.size(), sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        QCOMPARE(again[i].site, sums[i].site);
        QCOMPARE(again[i].recv.value, sums[i].recv.value);
        QCOMPARE(again[i].send.value, sums[i].send.value);
    }
    QCOMPARE(days.size(), 2);
    QCOMPARE(days.value("06/01/04").first.value, 108);
    QCOMPARE(days.value("06/01/04").second.value, 18);
    QCOMPARE(days.value("06/02/04").first.value, 52);
    QCOMPARE(days.value("06/02/04").second.value, 6);
    QVERIFY(!days.value("06/01/04").first.overflow);
}

// The server's sums are of any size: past 64 bits the sum says so, with its sign, and is never cut.
void tst_PgEngine::periodSumPast64BitsIsTold()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    Database db;
    db.open(locationOf(s));
    constexpr qlonglong max = std::numeric_limits<qlonglong>::max();
    // Two rows each: user 1 sends twice the largest value and user 2 receives twice its negative,
    // so both sums leave the 64-bit range, one at each end.
    for (int i = 0; i < 2; ++i) {
        db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'a', ?1, 0, 'd')"),
                   {max});
        db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (2, 'a', 0, ?1, 'd')"),
                   {-max});
    }
    db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (3, 'a', 1, ?1, 'd')"), {max});
    const std::vector<Summed> sums = sumsOf(db, QStringLiteral("Traf"), {1, 2, 3}, {"d"});
    QCOMPARE(sums.size(), size_t(3));
    QVERIFY(sums[0].send.overflow);
    // An overflowing sum carries the limit on its own side, the largest value or the smallest, so
    // the sign can still be told.
    QCOMPARE(sums[0].send.value, max);
    QVERIFY(!sums[0].recv.overflow);
    QVERIFY(sums[1].recv.overflow);
    QCOMPARE(sums[1].recv.value, std::numeric_limits<qlonglong>::min());
    // User 3's sum is exactly the largest value, which still fits and must not be marked.
    QVERIFY(!sums[2].recv.overflow);
    QCOMPARE(sums[2].recv.value, max);
    // A day past 64 bits within one part's sums, and one past them only once the parts' sums meet
    // (32 users: two parts, the odd ids and the even ones).
    db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (4, 'a', 0, ?1, 'e')"), {max});
    // User 4 falls in the even part with the largest value and user 5 in the odd part with 1. Each
    // part's sum fits; only adding them goes one past the limit, so the check has to be made where
    // the parts are joined as well.
    db.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (5, 'a', 0, 1, 'e')"));
    QList<std::int64_t> ids;
    for (int id = 1; id <= 32; ++id)
        ids << id;
    QMap<QString, std::pair<PeriodSums::Sum, PeriodSums::Sum>> days;
    // Only the sums per day matter here, so the returned rows are not kept.
    sumsOf(db, QStringLiteral("Traf"), ids, {"d", "e"}, &days);
    QCOMPARE(days.size(), 2);
    QVERIFY(days.value("d").second.overflow);
    QVERIFY(days.value("d").first.overflow); // user 2's part past them, though the whole day is -max
    QVERIFY(days.value("e").first.overflow);
    QCOMPARE(days.value("e").first.value, max);
    QVERIFY(!days.value("e").second.overflow);
}

// A job's read holds one state on its connection until it ends: commits made meanwhile are not part
// of it, and it writes nothing. On a file it does nothing at all.
void tst_PgEngine::reportReadsOneState()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    Database reader;
    reader.open(locationOf(s));
    Database writer;
    writer.open(locationOf(s));
    const QString insert =
        QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, 'a', 1, 1, 'd')");
    writer.Execute(insert, {1});
    {
        PeriodSums::JobRead report(reader);
        QVERIFY(reader.inTransaction());
        {
            // A nested read has to leave the outer transaction alone both when it starts and when
            // it ends.
            PeriodSums::JobRead inner(reader);
        }
        QVERIFY2(reader.inTransaction(), "an inner read ended the outer one");
        // Read once before the second insert, so the state is settled by then, whether it was
        // taken when the job began or at its first query.
        QCOMPARE(sumsOf(reader, "Traf", {1, 2}, {"d"}).size(), size_t(1));
        writer.Execute(insert, {2});
        // A commit made while the report reads is not part of it.
        QCOMPARE(sumsOf(reader, "Traf", {1, 2}, {"d"}).size(), size_t(1));
        try {
            reader.Execute(insert, {3});
            QFAIL("a report wrote");
        } catch (const DbError& e) {
            QCOMPARE(e.primaryCode(), DbCode::ReadOnly);
        }
    }
    // The refused write left the transaction in a failed state; the end of the read has to close
    // it all the same, and the connection then sees the new row.
    QVERIFY(!reader.inTransaction());
    QCOMPARE(sumsOf(reader, "Traf", {1, 2}, {"d"}).size(), size_t(2));
}

void tst_PgEngine::pageRangesCoverTheTableOnce()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection c(locationOf(s));
    QVERIFY(PgEngine::hasTable(c, "Traf"));
    QVERIFY(!PgEngine::hasTable(c, "Orders"));
    // user_id runs from -2 to 4, so negative ids are split into parts too. ANALYZE supplies the
    // estimate checked below, and the table is small enough to be sampled whole, which makes it
    // exact.
    c.execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) SELECT i % 7 - 2, 'u' || i, i, 1, 'd' "
                             "FROM generate_series(1, 5000) i; ANALYZE Traf"));
    const std::int64_t pages = PgEngine::pageCount(c, "Traf");
    // More than four pages keep the later ranges from being empty: with 5 pages they are page 2
    // alone and page 3 onward, after pages 0 and 1 in the first.
    QVERIFY(pages > 4);
    QCOMPARE(PgEngine::rowEstimate(c, "Traf"), 5000);
    PgStatement range(c, PgEngine::pageRangeSql("Traf", {"user_id", "send"}));
    const std::int64_t parts = 3;
    const auto read = [&](std::int64_t from, std::int64_t to, std::int64_t part, std::int64_t& rows,
                          std::int64_t& sum) {
        // The one statement serves every range, so the previous result is dropped before the new
        // bounds are bound. Both bounds are inclusive: the next range starts one page after the
        // last one ended.
        range.reset();
        range.bind(1, from).bind(2, parts).bind(3, part).bind(4, to);
        while (range.step()) {
            // The remainder in C++ takes the sign of the dividend, so it is shifted to be
            // positive: for user -2 and 3 parts, -2 % 3 is -2, plus 3 is 1, and the user belongs
            // to part 1.
            QCOMPARE(((range.int64(0) % parts) + parts) % parts, part);
            ++rows;
            sum += range.int64(1);
        }
    };
    // The first range from far before the table's start, the last on to far past its end, one empty.
    std::int64_t rows = 0;
    std::int64_t sum = 0;
    for (std::int64_t part = 0; part < parts; ++part) {
        read(std::numeric_limits<std::int64_t>::min(), 1, part, rows, sum);
        read(2, pages / 2, part, rows, sum);
        read(pages / 2 + 1, std::numeric_limits<std::int64_t>::max(), part, rows, sum);
        std::int64_t none = 0;
        // The start lies after the end, so no page fits and no row may come back.
        read(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), part, none, sum);
        QCOMPARE(none, 0);
    }
    // Three parts of three ranges each have to give every row once. The sum of 1 to 5000,
    // 12502500, also catches one row lost and another read twice, which the count alone would
    // miss.
    QCOMPARE(rows, 5000);
    QCOMPARE(sum, 5000LL * 5001 / 2);
}

void tst_PgEngine::changeCounterFollowsTheProgramsWriters()
{
    // The program's Changes row: each of its write transactions here moves it, a writer of another database
    // of the cluster does not (the server's snapshot moves with that one too).
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgScratch elsewhere;
    PgEngine::createDatabase(locationOf(elsewhere));
    PgConnection watcher(locationOf(s));
    // Opens a connection of its own each time, as a separate run of the program would, and writes
    // inside a Transaction, since that is what moves the counter.
    const auto addGroup = [](const Location& where, const QString& name) {
        Database db;
        db.open(where);
        Transaction tx(db, WriteTables::Directory);
        db.Execute(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {name});
        tx.commit();
    };
    const std::int64_t before = PgEngine::changeCounter(watcher);
    addGroup(locationOf(elsewhere), QStringLiteral("x"));
    QCOMPARE(PgEngine::changeCounter(watcher), before);
    addGroup(locationOf(s), QStringLiteral("y"));
    // Exactly one step for one write transaction, so opening the database for writing must not
    // move the counter by itself.
    QCOMPARE(PgEngine::changeCounter(watcher), before + 1);
    // A schema without the row falls back to the snapshot, which any commit moves.
    watcher.execute(QStringLiteral("DROP TABLE Changes"));
    const std::int64_t snapshot = PgEngine::changeCounter(watcher);
    PgConnection writer(locationOf(s));
    // A plain statement outside any Transaction, committed on its own.
    writer.execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('A', 'A')"));
    // Only a difference is asked for, since other commits on the server may move the snapshot as
    // well.
    QVERIFY(PgEngine::changeCounter(watcher) != snapshot);
}

void tst_PgEngine::sharedReadHoldsForConnectionsOpenedLikeIt()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    Database main;
    main.open(locationOf(s));
    Database writer;
    writer.open(locationOf(s));
    const QString insert = QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'a', 1, 1, 'd')");
    writer.Execute(insert);
    const auto rows = [](Database& db) {
        return db.OpenRecordset(QStringLiteral("SELECT count(*) FROM Traf")).Fields(0).toInt();
    };
    {
        // A commit between the first connection's read and the others' start is in none of them.
        SharedRead reads(main, 3, [&](std::size_t i) {
            // Called with each connection's index; at the first one the second row is committed,
            // in the gap that could let the later connections see more than the first.
            if (i == 0)
                writer.Execute(insert);
        });
        // Two rows are committed by now, yet each connection still counts one.
        for (std::size_t i = 0; i < reads.count(); ++i)
            QCOMPARE(rows(reads.connection(i)), 1);
        writer.Execute(insert);
        QCOMPARE(rows(reads.connection(2)), 1);
        try {
            reads.connection(1).Execute(insert);
            QFAIL("wrote inside a shared read");
        } catch (const DbError& e) {
            QCOMPARE(e.primaryCode(), DbCode::ReadOnly);
        }
    }
    // Once the shared read is over, all three committed rows are visible: the first, the one from
    // the callback and the one made during the read. The refused write added none.
    QCOMPARE(rows(main), 3);
}

void tst_PgEngine::failuresAreNamedAndMasked()
{
    const Location wrong(PgScratch::uriOf("no_such_database").replace("kelvora@", "kelvora:s3cret@"));
    try {
        PgConnection c(wrong);
        QFAIL("connected");
    } catch (const DbError& e) {
        const QString shown = Texts::databaseError(e);
        QVERIFY2(shown.startsWith("Ошибка базы данных: не удалось подключиться к базе данных postgresql://kelvora@/"),
                 qPrintable(shown));
        QVERIFY(shown.contains("no_such_database"));
        QVERIFY(shown.contains("password=…"));
        QVERIFY(!shown.contains("s3cret"));
    }
    PgScratch s;
    PgConnection c(locationOf(s));
    try {
        c.execute(QStringLiteral("SELECT * FROM Traf"));
        QFAIL("read a missing table");
    } catch (const DbError& e) {
        QCOMPARE(e.code(), DbCode::Error);
        QVERIFY(e.message().contains("traf"));
    }
}

void tst_PgEngine::lockHeldTooLongIsBusy()
{
    PgScratch s;
    PgEngine::createDatabase(locationOf(s));
    PgConnection holder(locationOf(s));
    PgConnection waiter(locationOf(s));
    // A table lock lasts until its transaction ends, so this object has to stay alive for the
    // whole test. It is never committed.
    PgTransaction t(holder);
    // EXCLUSIVE mode conflicts with the lock an INSERT takes, so the other connection has to wait.
    holder.execute(QStringLiteral("LOCK TABLE Traf IN EXCLUSIVE MODE"));
    // Shortens the wait for this session only, so the test gets its answer after a tenth of a
    // second.
    waiter.execute(QStringLiteral("SET lock_timeout = '100ms'"));
    try {
        waiter.execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'a', 1, 1, 'd')"));
        QFAIL("wrote under another writer's lock");
    } catch (const DbError& e) {
        // The server's lock timeout has to count as busy, and the user gets the general busy text,
        // not the server's wording.
        QVERIFY(e.isBusy());
        QCOMPARE(Texts::databaseError(e), Texts::kDatabaseBusy);
    }
}

// A core application without a GUI is enough for QProcess and qWait. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_PgEngine)
#include "tst_pgengine.moc"

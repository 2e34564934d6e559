/*
 * Checks the data layer's building blocks one by one: single statements and stored queries, bulk
 * inserts, scans split into parts, new ids, the change counter and second connections. The tests
 * can run on a database file or on a server, and TestDatabase::onServer() picks the expectation
 * where the two differ. Each test that needs a database starts with a fresh TestDatabase and reads
 * its results back through it. A second Database joins the first with openLike() where the subject
 * is what one connection sees of another.
 */
#include "data/BulkAppend.h"
#include "data/Database.h"
#include "data/Transaction.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/Housekeeping.h"
#include "data/TableScan.h"
#include "support/TestDatabase.h"

#include <QSet>
#include <QTest>

#include <string>
#include <vector>

// The data layer's named operations, each as the subsystems use it.
class tst_DataOperations : public QObject
{
    Q_OBJECT

private slots:
    void statementTakesOneStatement_data();
    void statementTakesOneStatement();
    void storedQueryRunsEachOfItsStatements();
    void bulkAppendWritesEveryRow_data();
    void bulkAppendWritesEveryRow();
    void bulkAppendKeepsEmptyTextsAndTellsTheEngineRefusal();
    void tableScanCoversTheTableInParts();
    void engineSumOverflowHasItsOwnCode();
    void insertGivesTheNewId();
    void changeCounterSeesOtherConnections();
    void anotherConnectionOpensTheSameDatabase();
    void companionFilesFollowTheFile();
};

void tst_DataOperations::statementTakesOneStatement_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("rows");
    QTest::newRow("one") << "INSERT INTO Groups (name) VALUES ('a')" << true << 1;
    QTest::newRow("a closing semicolon") << "INSERT INTO Groups (name) VALUES ('a');  \n" << true << 1;
    // Comments and line breaks after the semicolon hold no further instruction, so they must not
    // count as a second one.
    QTest::newRow("a comment after it") << "INSERT INTO Groups (name) VALUES ('a'); -- why\n/* and */" << true << 1;
    // The expected count is 0, not 1: a refused text must not leave the effect of its first
    // statement behind.
    QTest::newRow("two") << "INSERT INTO Groups (name) VALUES ('a'); INSERT INTO Groups (name) VALUES ('b')" << false
                         << 0;
    // The rest is no valid SQL, yet the error must still speak of more than one instruction and
    // not of the syntax, as the test looks for that wording.
    QTest::newRow("a second that the engine cannot read")
        << "INSERT INTO Groups (name) VALUES ('a'); garbage here" << false << 0;
}

void tst_DataOperations::statementTakesOneStatement()
{
    QFETCH(QString, sql);
    QFETCH(bool, accepted);
    QFETCH(int, rows);
    TestDatabase t;
    if (accepted) {
        t.db().Execute(sql);
    } else {
        try {
            t.db().Execute(sql);
            QFAIL("a text of two statements ran");
        } catch (const DbError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("больше одной инструкции")), qPrintable(e.message()));
        }
    }
    QCOMPARE(t.count("Groups"), rows);
}

// Unlike a text handed to Execute directly, a stored query may hold several statements. The bound
// value reaches both: ?1 is g, so the first adds g and the second g2. The doubled quotes around 2
// are one quote each inside the SQL literal.
void tst_DataOperations::storedQueryRunsEachOfItsStatements()
{
    TestDatabase t;
    t.db().Execute("INSERT INTO StoredQueries (name, sql) VALUES ('Two_Groups', "
                   "'INSERT INTO Groups (name) VALUES (?1); INSERT INTO Groups (name) VALUES (?1 || ''2'')')");
    t.db().Execute("Two_Groups", {QStringLiteral("g")});
    QCOMPARE(t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM Groups ORDER BY id)"), "g,g2");
}

void tst_DataOperations::bulkAppendWritesEveryRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("importId");
    QTest::newRow("none") << 0 << qint64(5);
    QTest::newRow("one, left for the flush") << 1 << qint64(5);
    // The boundary: the rows fill one statement exactly, so the final flush must neither lose nor
    // repeat them.
    QTest::newRow("one statement's worth") << BulkAppend::kRowsPerStatement << qint64(5);
    // Two full statements and three rows over, which go out with the flush. The import id 0 stands
    // for no import and is turned into NULL by the test.
    QTest::newRow("past two statements, no import") << 2 * BulkAppend::kRowsPerStatement + 3 << qint64(0);
}

// Writes the rows, then checks the count, the distinct urls, the sum and the match between
// columns. Taken together these reveal lost, doubled or shifted values.
void tst_DataOperations::bulkAppendWritesEveryRow()
{
    QFETCH(int, rows);
    QFETCH(qint64, importId);
    TestDatabase t;
    // All the texts are made beforehand and outlive the append, so the views passed to add() stay
    // valid through the flush.
    std::vector<std::string> urls;
    for (int i = 0; i < rows; ++i)
        urls.push_back("site" + std::to_string(i) + ".example");
    {
        // The first list names the columns filled row by row, the second those with one constant
        // value for the whole append, given in the last argument.
        BulkAppend append(t.db(), QStringLiteral("Traf"),
                          {QStringLiteral("user_id"), QStringLiteral("url"), QStringLiteral("send"),
                           QStringLiteral("recv"), QStringLiteral("dt")},
                          {QStringLiteral("import_id")}, {importId > 0 ? QVariant::fromValue(importId) : QVariant()});
        // The calls to add() must follow the order of the column list, and endRow() closes the
        // row.
        for (int i = 0; i < rows; ++i)
            append.add(std::int64_t(i % 3))
                .add(urls[size_t(i)])
                .add(std::int64_t(i))
                .add(std::int64_t(2 * i))
                .add(std::string_view("01/02/05"))
                .endRow();
        // Sends the rows that do not fill a statement; with a single row that is the whole append.
        append.flush();
    }
    QCOMPARE(t.count("Traf"), rows);
    QCOMPARE(t.scalar("SELECT count(DISTINCT url) FROM Traf").toInt(), rows);
    // send runs from 0 to rows - 1, which adds up to rows * (rows - 1) / 2. total() is used
    // because SUM would give NULL for the case without rows.
    QCOMPARE(t.scalar("SELECT total(send) FROM Traf").toDouble(), double(rows) * (rows - 1) / 2);
    // Ties the columns of one row together: with send 5 the row must have recv 10 and the url
    // site5.example, so a value that slipped into a neighbouring row is found.
    QCOMPARE(t.scalar("SELECT count(*) FROM Traf WHERE recv = 2 * send AND dt = '01/02/05' AND url = 'site' || send "
                      "|| '.example'")
                 .toInt(),
             rows);
    const QString withId =
        importId > 0 ? QStringLiteral("import_id = %1").arg(importId) : QStringLiteral("import_id IS NULL");
    QCOMPARE(t.scalar("SELECT count(*) FROM Traf WHERE " + withId).toInt(), rows);
}

void tst_DataOperations::bulkAppendKeepsEmptyTextsAndTellsTheEngineRefusal()
{
    TestDatabase t;
    t.db().Execute("CREATE TABLE Checked (n INTEGER NOT NULL, s TEXT NOT NULL CHECK (s <> 'bad'))");
    {
        // An empty view without storage is an empty text, not a NULL the column would refuse.
        BulkAppend append(t.db(), QStringLiteral("Checked"), {QStringLiteral("n"), QStringLiteral("s")});
        // One row more than a statement holds, so empty texts pass both through a full statement
        // and through the flush.
        for (int i = 0; i < BulkAppend::kRowsPerStatement + 1; ++i)
            append.add(std::int64_t(i)).add(std::string_view()).endRow();
        append.flush();
    }
    QCOMPARE(t.scalar("SELECT count(*) FROM Checked WHERE s = ''").toInt(), BulkAppend::kRowsPerStatement + 1);
    // Emptied so that the final count sees rows of the second append alone.
    t.db().Execute("DELETE FROM Checked");
    try {
        BulkAppend append(t.db(), QStringLiteral("Checked"), {QStringLiteral("n"), QStringLiteral("s")});
        // The bad text is in row 70. With 64 rows to a statement, which the count at the end
        // relies on, that is the second statement, holding rows 64 to 127. The failure may surface
        // in endRow() or in flush(), so both are inside the try.
        for (int i = 0; i < 2 * BulkAppend::kRowsPerStatement; ++i)
            append.add(std::int64_t(i)).add(std::string_view(i == 70 ? "bad" : "good")).endRow();
        append.flush();
        QFAIL("a row the table refuses went in");
    } catch (const DbError& e) {
        // The primary code is compared for the file engine alone; on a server the test asks only
        // for a text.
        if (!TestDatabase::onServer())
            QCOMPARE(e.primaryCode(), DbCode::Constraint);
        QVERIFY2(!e.message().isEmpty(), "the engine's refusal lost its text");
    }
    // The statement of the refused row wrote none of its rows.
    QCOMPARE(t.scalar("SELECT count(*) FROM Checked WHERE n >= 64").toInt(), 0);
}

// Splits a table into ranges and each range into parts by user, and checks that all the pieces
// together give every row exactly once. Work divided this way among several readers would
// otherwise count rows twice or leave some out.
void tst_DataOperations::tableScanCoversTheTableInParts()
{
    TestDatabase t;
    // User ids run from -2 to 4. The negative ones matter: in C++ -1 % 4 is -1, so a plain
    // remainder would put those rows into no part at all.
    for (int i = 0; i < 50; ++i)
        t.addTraffic("Traf", i % 7 - 2, QStringLiteral("s%1").arg(i), i, 0, "01/02/05");
    const TableScan::Span span = TableScan::span(t.db(), QStringLiteral("Traf"));
    // A file's span counts its rows, a server's the pages they lie in.
    if (TestDatabase::onServer())
        QVERIFY(span.rows() >= 1);
    else
        QCOMPARE(span.rows(), 50);
    // Only a lower limit is checked: the bound may exceed the number of rows but must not fall
    // below it.
    QVERIFY(TableScan::rowBound(t.db(), QStringLiteral("Traf")) >= 50);
    // Rows that come after the span was read are read too: the last range runs on to the end.
    for (int i = 50; i < 55; ++i)
        t.addTraffic("Traf", i % 7 - 2, QStringLiteral("s%1").arg(i), i, 0, "01/02/05");
    // Sixty ranges are more than the 55 rows, so some ranges have to come back empty without
    // disturbing the rest.
    for (const std::size_t ranges : {1, 3, 60}) {
        for (const std::size_t parts : {1, 4}) {
            QSet<qint64> seen;
            for (std::size_t range = 0; range < ranges; ++range) {
                for (std::size_t part = 0; part < parts; ++part) {
                    Statement rows = TableScan::rowsOf(t.db(), QStringLiteral("Traf"),
                                                       {QStringLiteral("send"), QStringLiteral("user_id")}, span,
                                                       ranges, range, parts, part);
                    while (rows.step()) {
                        // The part depends on the user id alone, so all the rows of one user fall
                        // into the same part in every range.
                        QCOMPARE(TableScan::partOf(rows.int64(1), parts), part);
                        // send holds the row's own number i, which makes it a key for spotting
                        // repeats.
                        QVERIFY2(!seen.contains(rows.int64(0)), "a row read twice");
                        seen.insert(rows.int64(0));
                    }
                }
            }
            // The 50 rows of the span and the 5 added after it was read.
            QCOMPARE(seen.size(), 55);
        }
    }
}

void tst_DataOperations::engineSumOverflowHasItsOwnCode()
{
    TestDatabase t;
    // The largest 64-bit value, to which the next row adds 1: each value fits by itself, and only
    // their sum does not.
    t.addTraffic("Traf", 1, "a", std::numeric_limits<std::int64_t>::max(), 0, "01/01/05");
    t.addTraffic("Traf", 1, "b", 1, 0, "01/01/05");
    try {
        // The file engine fails the sum, a server only the reading of it.
        t.db().OpenRecordset("SELECT SUM(send) FROM Traf").Fields(0).toInt64();
        QFAIL("a sum past 64 bits was read");
    } catch (const DbError& e) {
        // The overflow has a code of its own, so that failureReason() can name the cause instead
        // of giving the general database error.
        QCOMPARE(e.code(), DbCode::Overflow);
        QCOMPARE(failureReason(e), QStringLiteral("сумма байт не помещается в 64 бита"));
    }
    QCOMPARE(failureReason(DbError::overflow()), QStringLiteral("сумма байт не помещается в 64 бита"));
    // Any other failure with the same primary code is not one.
    QVERIFY(
        failureReason(DbError(DbCode::Error, QStringLiteral("integer overflow!"))).startsWith("ошибка базы данных"));
}

void tst_DataOperations::insertGivesTheNewId()
{
    TestDatabase t;
    const auto first = t.db().insertReturningId(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {"a"});
    const auto second = t.db().insertReturningId(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {"b"});
    QVERIFY(second > first);
    QCOMPARE(t.scalar("SELECT name FROM Groups WHERE id = ?1", {QVariant::fromValue(second)}), "b");
    QVERIFY(t.db().hasTable(QStringLiteral("Imports")));
    // The stored name is Traf: tables are found whatever the letter case.
    QVERIFY(t.db().hasTable(QStringLiteral("traf")));
    QVERIFY(!t.db().hasTable(QStringLiteral("NoSuchTable")));
}

// The counter tells a connection that somebody else has changed the data. The sequence is own
// commit, foreign change still open, foreign commit, and the counter is read after each.
void tst_DataOperations::changeCounterSeesOtherConnections()
{
    TestDatabase t;
    const std::int64_t start = t.db().changeCounter();
    // Its own commits are not another's (a server's counter also moves with them, which only costs a
    // reload).
    t.addUser("OWN");
    if (!TestDatabase::onServer())
        QCOMPARE(t.db().changeCounter(), start);
    std::int64_t before = t.db().changeCounter();
    Database other;
    other.openLike(t.db());
    Transaction tx(other, WriteTables::Directory);
    other.Execute(QStringLiteral("INSERT INTO Groups (name) VALUES ('x')"));
    // The other connection's row is not committed yet, so there is nothing new to read and the
    // counter must stand still.
    QCOMPARE(t.db().changeCounter(), before);
    tx.commit();
    QVERIFY(t.db().changeCounter() != before);
    // A file's number moves with any commit, a shared read's check relies on that; a server's is the
    // program's own row, which another database of the cluster does not move.
    before = t.db().changeCounter();
    other.Execute(QStringLiteral("INSERT INTO Groups (name) VALUES ('y')"));
    if (!TestDatabase::onServer())
        QVERIFY(t.db().changeCounter() != before);
    else
        QCOMPARE(t.db().changeCounter(), before);
}

// openLike() takes the target from an open connection, so the caller need not know whether it is a
// file or a server. The user read at the end proves that both see the same data.
void tst_DataOperations::anotherConnectionOpensTheSameDatabase()
{
    TestDatabase t;
    t.addUser("SEEN");
    Database other;
    other.openLike(t.db());
    QCOMPARE(other.location(), t.db().location());
    QCOMPARE(other.location().isFile(), !TestDatabase::onServer());
    QCOMPARE(other.location().text(), t.path());
    if (!TestDatabase::onServer())
        QCOMPARE(other.workFolder(), t.folder());
    Recordset rs = other.OpenRecordset(QStringLiteral("SELECT name FROM Users"));
    QCOMPARE(rs.Fields(0).toString(), "SEEN");
}

// The list starts with the database itself, followed by at least one companion whose name begins
// with the full path. Code that copies or removes a database can therefore treat the list as the
// complete set.
void tst_DataOperations::companionFilesFollowTheFile()
{
    const QStringList files = Housekeeping::filesOf(QStringLiteral("/x/a.mdb"));
    QCOMPARE(files.first(), "/x/a.mdb");
    QVERIFY(files.size() > 1);
    for (const QString& f : files)
        QVERIFY(f.startsWith("/x/a.mdb"));
}

// Defines main(), so this file builds into a test program of its own.
QTEST_GUILESS_MAIN(tst_DataOperations)
#include "tst_dataoperations.moc"

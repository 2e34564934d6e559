/*
 * Runs whole reports against throwaway databases and compares the HTML files they write with lines
 * computed by a separate model, with fixed texts, or with another run that must give the same
 * result. Smaller tests check the pieces a report is built from: two-digit-year day texts, the SQL
 * list of days in a period, the threshold text and the byte format. Most tests fill a database,
 * build a UserDirectory on it, call runReport with an output folder and then read the two returned
 * paths. Databases and folders are local to a test function, so the tests share no state and can
 * run singly.
 */
#include "Chromium.h"
#include "Model.h"
#include "ReportFixture.h"

#include "common/Progress.h"
#include "data/DbError.h"
#include "data/Schema.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"
#include "reports/ReportFiles.h"
#include "reports/ReportOptions.h"
#include "common/DayText.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportRun.h"
#include "reports/ReportWriters.h"
#include "support/CliRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "data/sqlite/SqliteEngine.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// The thresholdText table has a column of this type. Qt Test keeps column values by metatype, so
// the declaration must stand at file scope before addColumn and QFETCH use the type.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A report file's name is exactly eight characters, each a digit, a Latin letter or a square
// bracket, followed by ".html". The anchors make a longer name fail, and the brackets are escaped
// because they stand inside a character class.
const QRegularExpression
    kNameForm(QStringLiteral("^[1234567890qwertyuiop\\[\\]asdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM]{8}"
                             "\\.html$"));

// Text is compared before length, so a missing or extra line in the middle is reported as the
// first line that differs, with both versions, and not just as two unequal counts. The macros
// return from this helper alone: the test is marked failed, but its caller runs on.
void compareLines(const QStringList& actual, const QStringList& expected)
{
    // The shorter list bounds the loop, so neither index can run past its end. The message counts
    // lines from 1.
    for (int i = 0; i < qMin(actual.size(), expected.size()); ++i)
        if (actual[i] != expected[i])
            QFAIL(qPrintable(QStringLiteral("line %1:\n  got  %2\n  want %3").arg(i + 1).arg(actual[i], expected[i])));
    // Reached when the common part is equal; it catches a report that merely stops early or has
    // lines added at the end.
    QCOMPARE(actual.size(), expected.size());
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot ending in _data is run
// first for the test of the same name and supplies its rows; the test body then runs once per row,
// so the column names in both must agree.
class tst_Reports : public QObject
{
    Q_OBJECT
private slots:
    void dayTexts_data();
    void dayTexts();
    void periodMatchesItsDayTextsOnly_data();
    void periodMatchesItsDayTextsOnly();
    void periodIsReadThroughTheIndex_data();
    void periodIsReadThroughTheIndex();
    void thresholdText_data();
    void thresholdText();
    void formatBytes_data();
    void formatBytes();
    void reportsEqualTheModel_data();
    void reportsEqualTheModel();
    void decemberToJanuary();
    void loginHeldTwiceIsOneUser();
    void oddStoredValuesAreReadAlikeBothWays();
    void everyThreadReadsOneState_data();
    void everyThreadReadsOneState();
    void runWritesNothingToTheDatabase();
    void statusNamesEveryUser();
    void twoRunsGiveFourPrivateFiles();
    void takenNamesAreDrawnAgain_data();
    void takenNamesAreDrawnAgain();
    void failuresLeaveNoFile();
    void sumsPastSixtyFourBits_data();
    void sumsPastSixtyFourBits();
    void renderedInChromium();
};

void tst_Reports::dayTexts_data()
{
    // The year has two digits and stands for a day from 1969 to 2068: 69 to 99 belong to the
    // 1900s, 00 to 68 to the 2000s. So "01/01/69" is the first day of the window and "12/31/68"
    // the last, almost a hundred years later.
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("text");
    QTest::newRow("december 2004") << QDate(2004, 12, 10) << "12/10/04";
    QTest::newRow("first of window") << QDate(1969, 1, 1) << "01/01/69";
    QTest::newRow("last of window") << QDate(2068, 12, 31) << "12/31/68";
    QTest::newRow("2000") << QDate(2000, 2, 29) << "02/29/00";
    QTest::newRow("1999") << QDate(1999, 7, 4) << "07/04/99";
}

void tst_Reports::dayTexts()
{
    QFETCH(QDate, day);
    QFETCH(QString, text);
    // Both directions are checked on the same pair. The expected value of toDate is a filled
    // optional, so a text that is refused fails the comparison as surely as a wrong day does.
    QCOMPARE(DayText::of(day), text);
    QCOMPARE(DayText::toDate(text), std::optional<QDate>(day));
}

void tst_Reports::periodMatchesItsDayTextsOnly_data()
{
    // The dt column may hold any text, as a stored row may. The from and to columns must be valid
    // day texts, since the test dereferences their conversion without a check.
    QTest::addColumn<QString>("dt");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("matches");
    // Malformed texts are tried against the whole window, so that they can't be left out merely
    // for lying outside a narrow period. Only their not being a day in the list may exclude them.
    const QString start = QStringLiteral("01/01/69");
    const QString end = QStringLiteral("12/31/68");
    QTest::newRow("plain") << "12/10/04"
                           << "12/01/04"
                           << "12/31/04" << true;
    QTest::newRow("same day of another year") << "12/10/03"
                                              << "12/01/04"
                                              << "12/31/04" << false;
    // A period across New Year shows why days can't be compared as text: "01/01/05" sorts before
    // "12/31/04", so a plain BETWEEN on the two ends would match nothing.
    QTest::newRow("new year's eve") << "12/31/04"
                                    << "12/31/04"
                                    << "01/01/05" << true;
    QTest::newRow("new year's day") << "01/01/05"
                                    << "12/31/04"
                                    << "01/01/05" << true;
    QTest::newRow("after the period") << "01/02/05"
                                      << "12/31/04"
                                      << "01/01/05" << false;
    // Inside one two-digit year the century must come out alike for both ends and for the stored
    // text; here all three are in 1969, and in the next row all three are in 2068 or its start.
    QTest::newRow("69 is 1969") << "03/01/69" << start << "12/31/69" << true;
    QTest::newRow("68 is 2068") << "03/01/68"
                                << "01/01/68" << end << true;
    QTest::newRow("first of window") << "01/01/69" << start << start << true;
    QTest::newRow("last of window") << "12/31/68" << end << end << true;
    QTest::newRow("00 is 2000") << "02/29/00"
                                << "02/01/00"
                                << "03/01/00" << true;
    QTest::newRow("leap 04") << "02/29/04"
                             << "02/28/04"
                             << "03/01/04" << true;
    // The reversed period holds no day, yet the SQL made for it must still be valid inside IN
    // (...) and match no row.
    QTest::newRow("first after last") << "12/10/04"
                                      << "12/31/04"
                                      << "12/01/04" << false;
    // These texts have the right shape but name no real day. 2005 is not a leap year, so
    // "02/29/05" must not match even though 2005 lies in the window.
    QTest::newRow("not leap 05") << "02/29/05" << start << end << false;
    QTest::newRow("feb 30") << "02/30/04" << start << end << false;
    QTest::newRow("april 31") << "04/31/05" << start << end << false;
    QTest::newRow("nov 31") << "11/31/05" << start << end << false;
    QTest::newRow("month 13") << "13/01/05" << start << end << false;
    QTest::newRow("month 00") << "00/10/05" << start << end << false;
    QTest::newRow("day 00") << "12/00/05" << start << end << false;
    // Matching is by the exact stored text. "1/5/05" could be read as a day in January 2005, but
    // it is not the eight-character form, and neither are the variants with dots, a long year or a
    // leading blank.
    QTest::newRow("short") << "1/5/05" << start << end << false;
    QTest::newRow("dots") << "12.10.04" << start << end << false;
    QTest::newRow("longer") << "12/10/2004" << start << end << false;
    QTest::newRow("blank before") << " 12/10/04" << start << end << false;
    QTest::newRow("letters") << "ab/cd/ef" << start << end << false;
    QTest::newRow("empty") << "" << start << end << false;
}

void tst_Reports::periodMatchesItsDayTextsOnly()
{
    QFETCH(QString, dt);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, matches);
    TestDatabase t;
    // The ends go through toDate first, as dayListSql takes dates and returns SQL text to be
    // placed between the parentheses of IN.
    const QString list = ReportPeriod::dayListSql(*DayText::toDate(from), *DayText::toDate(to));
    // The database engine itself decides the match. The text is bound as the single row of a
    // subquery, so the count is 1 when it is in the list and 0 when not, and no table needs to be
    // filled.
    Recordset rs = t.db().OpenRecordset(
        QStringLiteral("SELECT count(*) FROM (SELECT ?1 AS dt) AS d WHERE dt IN (%1)").arg(list), {dt});
    QCOMPARE(rs.Fields(0).toInt() == 1, matches);
}

void tst_Reports::periodIsReadThroughTheIndex_data()
{
    // The table name also forms the expected index name, as in Traf_user_day, so a table added
    // here needs an index named that way.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("Traf, two months") << "Traf"
                                      << "12/01/04"
                                      << "01/31/05";
    QTest::newRow("Tmp, two months") << "Tmp"
                                     << "12/01/04"
                                     << "01/31/05";
    // The length of the period must not change the plan. Three years from 2003 are 1096 days, and
    // the whole window in the next row is 36 525; a planner that gave up the index for a long list
    // would fail here.
    QTest::newRow("Traf, three years") << "Traf"
                                       << "01/01/03"
                                       << "12/31/05";
    QTest::newRow("Traf, whole window") << "Traf"
                                        << "01/01/69"
                                        << "12/31/68";
}

void tst_Reports::periodIsReadThroughTheIndex()
{
    // EXPLAIN QUERY PLAN, sqlite_master and the sqlite3 program belong to SQLite, so nothing below
    // could run on a server.
    if (TestDatabase::onServer())
        QSKIP("the file engine's query plan and shell");
    QFETCH(QString, table);
    QFETCH(QString, from);
    QFETCH(QString, to);
    TestDatabase t;
    const QString list = ReportPeriod::dayListSql(*DayText::toDate(from), *DayText::toDate(to));
    Recordset rs = t.db().OpenRecordset(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT url, recv, send FROM %1 WHERE user_id = 1 AND dt IN (%2)")
            .arg(table, list));
    QString plan;
    // Each row of EXPLAIN QUERY PLAN describes one step, with its readable text in the fourth
    // column. The steps are joined so that the wanted one is found wherever it comes.
    for (; !rs.Eof(); rs.MoveNext())
        plan += rs.Fields(3).toString() + QLatin1Char('\n');
    // Both the user and the day must be sought in the index, not the user's rows read through.
    QVERIFY2(plan.contains(QStringLiteral("SEARCH %1 USING INDEX %1_user_day (user_id=? AND dt=?)").arg(table)),
             qPrintable(plan));

    // A file of an earlier version gets the index when opened, and loses the expression index
    // that version read the period through; the plain shell still reads the file.
    TestDatabase old;
    // The older layout is rebuilt by hand: the present index is dropped and an index on an
    // expression over dt is put in its place.
    old.db().Execute(QStringLiteral("DROP INDEX %1_user_day").arg(table));
    old.db().Execute(
        QStringLiteral("CREATE INDEX %1_report ON %1 (user_id, (substr(dt, 7, 2) * 10000), url, recv, send, dt)")
            .arg(table));
    // The indexes are exchanged on opening, so the connection has to be closed and the same file
    // opened again before the result can be seen.
    old.db().Close();
    old.db().open(Location(old.path()));
    // All index names of the table are joined into one string. Equality with the single name
    // proves both that the new index is there and that the old one is gone.
    QCOMPARE(old.scalar(QStringLiteral("SELECT group_concat(name) FROM sqlite_master WHERE tbl_name = '%1' AND "
                                       "type = 'index'")
                            .arg(table)),
             QStringLiteral("%1_user_day").arg(table));
    // Where the shell is not installed this last part is passed over and the row still passes,
    // since the index checks above don't depend on it.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!shell.isEmpty()) {
        // One row is written through the program and a second by the shell, which gives the count
        // of 2 below. The database is closed in between so that the shell has the file to itself.
        old.addTraffic(table, 1, QStringLiteral("a"), 1, 2, QStringLiteral("12/10/04"));
        old.db().Close();
        QProcess p;
        // The arguments are given as a list, so neither the path nor the SQL needs shell quoting.
        // The inserted day, "02/30/05", is no real date: the table must accept what another tool
        // writes, and integrity_check must still answer "ok" with the index in place.
        p.start(shell,
                {old.path(),
                 QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt) VALUES (1, 'b', 3, 4, '02/30/05'); "
                                "PRAGMA integrity_check; SELECT count(*) FROM %1;")
                     .arg(table)});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("ok\n2"));
    }
}

void tst_Reports::thresholdText_data()
{
    // The text is read as far as it forms a number and the rest is ignored: "   3.25kb" gives 3.25
    // and "1.2.3" gives 1.2. The decimal sign is the point, so "2,5" stops at the comma and gives
    // 2.
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("number");
    QTest::newRow("default") << "2" << std::optional<double>(2);
    QTest::newRow("comma stops") << "2,5" << std::optional<double>(2);
    QTest::newRow("point") << "0.5" << std::optional<double>(0.5);
    QTest::newRow("leading blanks") << "   3.25kb" << std::optional<double>(3.25);
    QTest::newRow("bare point") << ".5" << std::optional<double>(0.5);
    QTest::newRow("negative") << "-1" << std::optional<double>(-1);
    QTest::newRow("plus") << "+4" << std::optional<double>(4);
    // With no digits to read the result is an empty optional, which is distinct from a typed 0.
    QTest::newRow("letters") << "abc" << std::optional<double>();
    QTest::newRow("empty") << "" << std::optional<double>();
    QTest::newRow("sign only") << "-" << std::optional<double>();
    QTest::newRow("second point stops") << "1.2.3" << std::optional<double>(1.2);
}

void tst_Reports::thresholdText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, number);
    QCOMPARE(leadingNumber(text), number);
    // The threshold is typed in kilobytes and used in bytes: "0.5" becomes 512 and "-1" becomes
    // -1024. Text without a number counts as 0.
    QCOMPARE(thresholdBytes(text), number.value_or(0) * 1024);
}

void tst_Reports::formatBytes_data()
{
    // Digits are grouped in threes from the right, but what stands above the millions stays one
    // group, so thirteen digits begin with "1234". The leading blanks shrink as the number grows:
    // three before 0, two before 12345, one before 1234567 and none from there up. They are part
    // of the expected text.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "   0";
    QTest::newRow("12345") << qint64(12345) << "  12 345";
    QTest::newRow("1234567") << qint64(1234567) << " 1 234 567";
    QTest::newRow("past 2^31") << qint64(2147483648LL) << "2 147 483 648";
    QTest::newRow("13 digits") << qint64(1234567890123LL) << "1234 567 890 123";
}

void tst_Reports::formatBytes()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    // The model's own formatter is held to the same fixed texts, so a difference in a whole report
    // can't come from the two disagreeing about these sizes.
    QCOMPARE(FormatBytes(value), text);
    QCOMPARE(model::bytes(value), text);
}

void tst_Reports::reportsEqualTheModel_data()
{
    // The limit is a count compared as 64 bits and the threshold is in bytes, already multiplied,
    // unlike the typed text in thresholdText.
    QTest::addColumn<QString>("table");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("selected");
    // The selection mixes logins with and without rows and is not sorted, so the order of the
    // users in the reports is put to the test too.
    const QStringList some{"TWELVE", "GEN3", "IDLE", "GHOST", "ONE", "SMALL", "EDGE", "ODD", "GEN0"};
    QTest::newRow("default") << "Traf" << qint64(9) << 0.0 << "12/01/04"
                             << "01/31/05" << some;
    // This limit is 2 to the power 32. Cut to 32 bits anywhere on its way it would turn into 0,
    // and the report would differ from the model.
    QTest::newRow("full") << "Traf" << qint64(4294967296LL) << 0.0 << "12/01/04"
                          << "01/31/05" << some;
    QTest::newRow("threshold 2 KB") << "Traf" << qint64(9) << 2048.0 << "12/01/04"
                                    << "01/31/05" << some;
    QTest::newRow("full and threshold") << "Traf" << qint64(4294967296LL) << 100000.0 << "11/30/04"
                                        << "02/01/05" << some;
    QTest::newRow("temporary table") << "Tmp" << qint64(9) << 0.0 << "01/01/03"
                                     << "12/31/06" << some;
    QTest::newRow("one day") << "Traf" << qint64(9) << 0.0 << "01/15/05"
                             << "01/15/05" << some;
    // No day lies in this period, but a run must still complete and give the same lines as the
    // model.
    QTest::newRow("first after last") << "Traf" << qint64(9) << 0.0 << "01/31/05"
                                      << "12/01/04" << some;
    QTest::newRow("no one exists") << "Traf" << qint64(9) << 0.0 << "12/01/04"
                                   << "01/31/05" << QStringList{"GHOST"};
    // An empty selection in this table is a mark for the test, which replaces it with every login
    // of the fixture; it is not passed on as empty.
    QTest::newRow("whole window") << "Traf" << qint64(9) << 512.0 << "01/01/69"
                                  << "12/31/68" << QStringList{};
}

void tst_Reports::reportsEqualTheModel()
{
    QFETCH(QString, table);
    QFETCH(qint64, limit);
    QFETCH(double, threshold);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, selected);
    ReportFixture f;
    // The fixture has to exist before its logins can be asked for, which is why the list is
    // completed here and not in the data function.
    if (selected.isEmpty())
        selected = f.allLogins();
    QTemporaryDir out;
    const QDate first = *DayText::toDate(from);
    const QDate last = *DayText::toDate(to);
    // Through the index and in the pass over the whole table alike, on one thread or several;
    // the pass cut into parts of the users only (up to 7 threads) or into ranges of rows too
    // (8 and 16: two and four).
    const QList<QPair<ReportRows, int>> plans = {{ReportRows::Best, 0},       {ReportRows::Index, 0},
                                                 {ReportRows::Index, 1},      {ReportRows::Index, 8},
                                                 {ReportRows::WholeTable, 0}, {ReportRows::WholeTable, 1},
                                                 {ReportRows::WholeTable, 8}, {ReportRows::WholeTable, 16}};
    // Every plan is compared with the same expected lines, so the plans are also proved equal to
    // one another. Both reports of each run go to one folder, where drawn names keep them apart.
    for (const auto& [rows, threads] : plans) {
        ReportInput input{
            first, last, {table == "Tmp" ? TargetTable::Tmp : TargetTable::Traf, limit, threshold}, selected, rows};
        input.scanThreads = threads;
        UserDirectory users(f.t.db());
        const ReportPaths paths = runReport(f.t.db(), users, input, out.path(), Progress{});
        // The model gets the fixture's rows from memory and not from the database, so a mistake in
        // the SQL can't enter both sides. It receives neither limit nor threshold here: the
        // traffic report must not depend on them.
        compareLines(fileLines(paths.traffic), model::traffic(f.users, f.rows[table], selected, first, last, from, to));
        const QStringList sites = fileLines(paths.sites);
        // Limit and threshold matter for this report alone. They decide which sites are listed
        // singly, so they go to the model along with the period.
        compareLines(sites, model::sites(f.users, f.rows[table], selected, first, last, from, to, limit, threshold));
        // Whichever row comes first under a table's header, it names the user, the rest row included.
        for (qsizetype i = 1; i < sites.size(); ++i)
            if (sites[i - 1].startsWith(QStringLiteral("<tr><td>Пользователь</td>")))
                QVERIFY2(!sites[i].startsWith(QStringLiteral("<tr><td></td>")), qPrintable(sites[i]));
    }
}

void tst_Reports::loginHeldTwiceIsOneUser()
{
    // Two rows of one login, as two writers at once used to leave them: one user in the reports,
    // with the traffic of both rows. A server holds one user per login through its unique index; without
    // it, its sums of the two ids meet as the file's rows do.
    TestDatabase t;
    // The unique index would refuse the second "DUP" below.
    if (TestDatabase::onServer())
        t.db().Execute(QStringLiteral("DROP INDEX Users_name_key"));
    // A different user is added between the two rows of the login, so their ids are not neighbours
    // and merging can't rest on adjacent ids. The first row's display name is the one the reports
    // must show.
    const int first = t.addUser(QStringLiteral("DUP"), QStringLiteral("Дубль"));
    const int other = t.addUser(QStringLiteral("X"), QStringLiteral("Икс"));
    const int second = t.addUser(QStringLiteral("DUP"), QStringLiteral("Дубль второй"));
    // After the address come the sent bytes and then the received ones, while the report shows
    // received first. The two rows for a.example belong to different ids but the same login and
    // site, so they have to meet in one line.
    t.addTraffic("Traf", first, "a.example", 1, 100, "03/01/24");
    t.addTraffic("Traf", second, "a.example", 2, 200, "03/01/24");
    t.addTraffic("Traf", second, "b.example", 3, 300, "03/02/24");
    t.addTraffic("Traf", other, "a.example", 1, 5, "03/01/24");
    QTemporaryDir out;
    for (const ReportRows rows : {ReportRows::Index, ReportRows::WholeTable}) {
        ReportInput input{QDate(2024, 3, 1), QDate(2024, 3, 31), {TargetTable::Traf, 9, 0}, {"DUP", "X"}, rows};
        UserDirectory users(t.db());
        const ReportPaths paths = runReport(t.db(), users, input, out.path(), Progress{});
        const QString traffic = fileLines(paths.traffic).join('\n');
        // Received is 100 + 200 + 300 = 600 and sent is 1 + 2 + 3 = 6, over both ids. The total
        // below adds the other user's 5 and 1, giving 605 and 7; counting an id twice would show
        // in either.
        QVERIFY2(traffic.contains("<tr><td>Дубль</td><td><p align=right>   600</p></td><td><p align=right>   6</p>"),
                 qPrintable(traffic));
        QVERIFY(traffic.contains("<tr><td>Итого:</td><td><p align=right>   605</p></td><td><p align=right>   7</p>"));
        QVERIFY(!traffic.contains("второй"));
        const QString sites = fileLines(paths.sites).join('\n');
        // The name stands once, on the first row of the user's table. A second occurrence would
        // mean that the two ids had been given tables of their own.
        QVERIFY2(sites.count("<td>Дубль</td>") == 1, qPrintable(sites));
        // The site's sums cross the ids as well: 100 + 200 = 300 received and 1 + 2 = 3 sent.
        QVERIFY2(sites.contains("<td>Дубль</td><td><a href=\"http://a.example\">a.example</a></td><td><p "
                                "align=right>   300</p></td><td><p align=right>   3</p>"),
                 qPrintable(sites));
    }
}

void tst_Reports::decemberToJanuary()
{
    TestDatabase t;
    const int id = t.addUser(QStringLiteral("A"));
    // Each row has its own decimal place in received bytes and its own power of two in sent bytes,
    // so the sums tell which rows were counted. The two in the period give 21 000 and 3; if the
    // row of December 2005 slipped in, they would be 321 000 and 7.
    t.addTraffic("Traf", id, "dec.example", 1, 1000, "12/15/04");
    t.addTraffic("Traf", id, "jan.example", 2, 20000, "01/10/05");
    t.addTraffic("Traf", id, "dec-next.example", 4, 300000, "12/15/05");
    // This row and the next have the right month and day but a year before the period, 2004 and
    // 1999, and so catch a comparison that looks at month and day alone.
    t.addTraffic("Traf", id, "jan-before.example", 8, 4000000, "01/10/04");
    t.addTraffic("Traf", id, "jan-other.example", 16, 50000000, "01/10/99");
    QTemporaryDir out;
    UserDirectory users(t.db());
    const ReportPaths paths =
        runReport(t.db(), users, {day("12/01/04"), day("01/31/05"), {}, {"A"}}, out.path(), Progress{});
    const QStringList traffic = fileLines(paths.traffic);
    // The fifth line is the user's row. Reading it with value() yields an empty string from a
    // short report, so the test fails with a message instead of an assertion.
    QCOMPARE(traffic.value(4),
             "<tr><td>A</td><td><p align=right>  21 000</p></td><td><p align=right>   3</p></td></tr>");
    const QStringList sites = fileLines(paths.sites);
    // The size is checked first because the indexing below needs these lines to exist; a mismatch
    // returns before it.
    QCOMPARE(sites.size(), 9);
    // The larger site comes first: 20 000 received bytes in January stand before 1 000 in
    // December, against the order of the days.
    QVERIFY(sites[4].contains("jan.example"));
    QVERIFY(sites[5].contains("dec.example"));
}

void tst_Reports::oddStoredValuesAreReadAlikeBothWays()
{
    // Rows the shell may have stored: a user id that is no integer, a day stored as bytes. The
    // index compares them as the engine does; the pass over the table must leave them out too.
    if (TestDatabase::onServer())
        QSKIP("a server's typed columns hold no such values");
    TestDatabase t;
    const int id = t.addUser(QStringLiteral("A"));
    t.addTraffic("Traf", id, "kept.example", 1, 1000, "12/15/04");
    // SQLite keeps a value that can't be turned into an integer as it is, so an id of 1 is stored
    // here as 1.5. Rounding or cutting it while reading would wrongly give the row to the user.
    t.db().Execute(
        QStringLiteral(
            "INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1 + 0.5, 'half.example', 2, 2000, '12/15/04')"),
        {id});
    // The bytes are the same as those of the day text, but in SQLite a BLOB is never equal to a
    // TEXT value. Code that reads the column as text without looking at its type would count this
    // row.
    t.db().Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, 'blob.example', 4, "
                                  "4000, CAST('12/15/04' AS BLOB))"),
                   {id});
    QStringList reports;
    for (const ReportRows rows : {ReportRows::Index, ReportRows::WholeTable}) {
        QTemporaryDir out;
        UserDirectory users(t.db());
        const ReportPaths paths =
            runReport(t.db(), users, {day("12/01/04"), day("12/31/04"), {}, {"A"}, rows}, out.path(), Progress{});
        // Both files of a run are joined into one string, so a single comparison covers the two
        // reports.
        reports << fileLines(paths.sites).join(QLatin1Char('\n')) + fileLines(paths.traffic).join(QLatin1Char('\n'));
    }
    // Once both ways are known to be equal, looking into one of them is enough for the checks that
    // follow.
    QCOMPARE(reports[1], reports[0]);
    QVERIFY(reports[0].contains(QStringLiteral("kept.example")));
    QVERIFY(!reports[0].contains(QStringLiteral("half.example")));
    QVERIFY(!reports[0].contains(QStringLiteral("blob.example")));
}

void tst_Reports::runWritesNothingToTheDatabase()
{
    ReportFixture f;
    // On a server (shared with other tests) the content of every table is compared instead.
    const bool server = TestDatabase::onServer();
    // The handle is needed for the file engine's change counter and stays null on a server, where
    // each use below is skipped.
    sqlite3* raw = server ? nullptr : fileHandle(f.t.db());
    // Each table is reduced to one hash of its rows as text. Sorting makes the hash independent of
    // the order in which rows are returned, and coalesce turns the null of an empty table into an
    // empty string.
    const auto content = [&] {
        QString all;
        for (const char* table : {"Users", "Groups", "Ingroup", "Traf", "Tmp", "Imports", "Tm"})
            all += f.t.scalar(QStringLiteral("SELECT md5(coalesce(string_agg(t::text, '|' ORDER BY t::text), '')) "
                                             "FROM %1 t")
                                  .arg(QLatin1String(table)));
        return all;
    };
    const QString beforeContent = server ? content() : QString();
    // The counter adds up rows inserted, updated or deleted on this connection since it was
    // opened. A write that was later reversed would still raise it, which comparing content alone
    // would miss.
    const std::int64_t before = server ? 0 : sqlite3_total_changes(raw);
    const QString users = f.t.scalar("SELECT group_concat(id || name || display) FROM Users");
    QTemporaryDir out;
    UserDirectory dir(f.t.db());
    // Logins without a row in Users are asked for on purpose: a run that created missing users
    // would change the table and be caught by the checks below.
    runReport(f.t.db(), dir, {day("12/01/04"), day("01/31/05"), {}, {"GHOST", "ONE", "NOBODY"}}, out.path(),
              Progress{});
    if (server)
        QCOMPARE(content(), beforeContent);
    else
        QCOMPARE(sqlite3_total_changes(raw), before);
    QCOMPARE(f.t.scalar("SELECT group_concat(id || name || display) FROM Users"), users);
}

void tst_Reports::statusNamesEveryUser()
{
    ReportFixture f;
    QStringList statuses;
    int events = 0;
    Progress progress;
    // The callbacks only record what they are given, so the test sees both the order of the names
    // and how often control was handed back. The statuses must follow the order of the selection,
    // and a login without traffic is named as well.
    progress.setStatus = [&](const QString& s) { statuses << s; };
    progress.processEvents = [&] { ++events; };
    QTemporaryDir out;
    UserDirectory dir(f.t.db());
    runReport(f.t.db(), dir, {day("12/01/04"), day("01/31/05"), {}, {"ONE", "GHOST", "TWELVE"}}, out.path(), progress);
    // One pass over the rows makes both reports, so each user is named once.
    QCOMPARE(statuses, QStringList({"Обработка пользователя ONE", "Обработка пользователя GHOST",
                                    "Обработка пользователя TWELVE"}));
    // After each of the three users of the sites report, and after each of the two traffic rows.
    QCOMPARE(events, 3 + 2);
}

void tst_Reports::twoRunsGiveFourPrivateFiles()
{
    ReportFixture f;
    QTemporaryDir out;
    UserDirectory dir(f.t.db());
    QStringList paths;
    // The second run writes into the same folder, so four names there prove that it replaced
    // nothing of the first.
    for (int run = 0; run < 2; ++run) {
        const ReportPaths p =
            runReport(f.t.db(), dir, {day("12/01/04"), day("01/31/05"), {}, {"ONE"}}, out.path(), Progress{});
        paths << p.traffic << p.sites;
    }
    QCOMPARE(namesIn(out.path()).size(), 4);
    for (const QString& p : paths) {
        // The name and the folder are checked apart: the name must have the drawn form, and the
        // file must lie directly in the given folder, not below it.
        QVERIFY2(kNameForm.match(QFileInfo(p).fileName()).hasMatch(), qPrintable(p));
        QCOMPARE(QFileInfo(p).absolutePath(), QDir(out.path()).absolutePath());
#ifndef Q_OS_WIN
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(p).constData(), &st), 0);
        // The mask leaves the nine permission bits. 0600 lets the owner read and write and gives
        // group and others nothing, whatever rights the folder has.
        QCOMPARE(st.st_mode & 0777, 0600u);
#endif
    }
    // The list holds the traffic path before the sites path for each run, so its first two entries
    // are the two kinds of report from the first run; the title is on the second line of each.
    QVERIFY(fileLines(paths[0]).value(1).contains("Отчет по траффику"));
    QVERIFY(fileLines(paths[1]).value(1).contains("Отчет по посещенным сайтам"));
}

void tst_Reports::takenNamesAreDrawnAgain_data()
{
    // The three kinds differ in what a careless open would do: overwrite the file, write through
    // the link into its target, or create the target that is missing.
    QTest::addColumn<QString>("planted");
    QTest::newRow("file") << "file";
    QTest::newRow("link to a file") << "link";
    QTest::newRow("dangling link") << "dangling";
}

void tst_Reports::takenNamesAreDrawnAgain()
{
    QFETCH(QString, planted);
#ifdef Q_OS_WIN
    if (planted != "file")
        QSKIP("symbolic links need privileges on Windows");
#endif
    QTemporaryDir folder;
    // The links point into a second folder, so anything written through one would show outside the
    // report folder.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("victim");
    // For the dangling link the target is deliberately not created; its absence is what is checked
    // at the end.
    if (planted != "dangling") {
        QFile v(target);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep");
    }
    // The same seed draws the same names: plant something under the first two.
    QRandomGenerator predict(7);
    // Drawing advances the generator, so the two names must be drawn in this order and nothing
    // else may be drawn from it before the third name is compared below.
    const QString first = ReportFiles::drawName(predict);
    const QString second = ReportFiles::drawName(predict);
    for (const QString& name : {first, second}) {
        const QString at = folder.filePath(name);
        if (planted == "file") {
            QFile p(at);
            QVERIFY(p.open(QIODevice::WriteOnly));
            p.write("keep");
        } else {
            // The link is created at the drawn name and points to the target; the argument order
            // is target first.
            QVERIFY(QFile::link(target, at));
        }
    }
    // A second generator with the same seed repeats the sequence from its start, so the first two
    // names it draws are the ones just taken.
    QRandomGenerator gen(7);
    ReportFiles::NewFile made = ReportFiles::MakeReportPath(folder.path(), &gen);
    made.file->write("report");
    made.file->close();
    // The next draw of the first generator is the third name of the sequence. Equality means that
    // both taken names were passed over and that each attempt drew exactly one name.
    QCOMPARE(QFileInfo(made.path).fileName(), ReportFiles::drawName(predict));
    // Creating a file through the dangling link would have brought the target into being.
    if (planted == "dangling") {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        // For a planted file the first one itself is read, for a link the file it points to;
        // either must still hold its old content.
        QFile v(planted == "file" ? folder.filePath(first) : target);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep"));
    }
    // Two planted entries and the new report make three, so no attempt left anything behind.
    QCOMPARE(namesIn(folder.path()).size(), 3);
}

void tst_Reports::failuresLeaveNoFile()
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("no/such/folder");
    // The exception is caught by hand because its text is examined: it must name the folder, so
    // that a user can see which path was wrong.
    try {
        ReportFiles::MakeReportPath(missing);
        QFAIL("a report file was made in a missing folder");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(missing), e.what());
    }
    ReportFixture f;
    UserDirectory dir(f.t.db());
    // The same error has to come out of a whole run and not be swallowed on the way.
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error,
        runReport(f.t.db(), dir, {day("12/01/04"), day("01/31/05"), {}, {"ONE"}}, missing, Progress{}));

    // A run that fails once its files exist takes them away again.
    QTemporaryDir out;
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error,
        runReport(f.t.db(), dir, {day("12/01/04"), day("13/45/05"), {}, {"ONE"}}, out.path(), Progress{}));
    QVERIFY(namesIn(out.path()).isEmpty());
    // With the table gone the read fails inside the run. The caller must get the database error
    // with its own type, and the folder must be empty again.
    f.t.db().Execute("DROP TABLE Tmp");
    QVERIFY_THROWS_EXCEPTION(DbError,
                             runReport(f.t.db(), dir, {day("12/01/04"), day("01/31/05"), {TargetTable::Tmp}, {"ONE"}},
                                       out.path(), Progress{}));
    QVERIFY(namesIn(out.path()).isEmpty());
}

void tst_Reports::sumsPastSixtyFourBits_data()
{
    QTest::addColumn<QStringList>("rows"); // login, site, incoming, outgoing
    QTest::addColumn<QString>("message");
    // One such value fits in 64 signed bits, whose largest is 9223372036854775807, but twice the
    // value, 18 followed by eighteen zeros, does not. Each stored row is therefore valid and only
    // the adding goes past.
    const QString big = QStringLiteral("9000000000000000000");
    const QString user = QStringLiteral("Сумма траффика пользователя %1 за период не помещается в 64 бита.\r\n"
                                        "Отчеты не созданы.");
    // Two messages are kept apart: one when a single user's sum doesn't fit, the other when each
    // user's does but the total over users doesn't. The second names the user at whom the total
    // went past.
    const QString users = QStringLiteral("Сумма траффика пользователей за период не помещается в 64 бита "
                                         "(превышена на пользователе %1).\r\nОтчеты не созданы.");
    QTest::newRow("one site twice") << QStringList{"ИВАНОВ s.example " + big + " 1", "ИВАНОВ s.example " + big + " 1"}
                                    << user.arg("ИВАНОВ");
    // Sent bytes are summed separately from received ones and need the same check.
    QTest::newRow("outgoing") << QStringList{"ИВАНОВ s.example 1 " + big, "ИВАНОВ s.example 1 " + big}
                              << user.arg("ИВАНОВ");
    QTest::newRow("two sites") << QStringList{"ИВАНОВ a.example " + big + " 1", "ИВАНОВ b.example " + big + " 1"}
                               << user.arg("ИВАНОВ");
    // The lower bound counts as well: twice the negative value lies below -9223372036854775808.
    QTest::newRow("below zero") << QStringList{"ИВАНОВ a.example -" + big + " 1", "ИВАНОВ b.example -" + big + " 1"}
                                << user.arg("ИВАНОВ");
    // The larger comes first in the traffic report; the second user takes the total past.
    QTest::newRow("two users") << QStringList{"ИВАНОВ a.example " + big + " 1",
                                              "petrov b.example 8" + big.mid(1) + " 1"}
                               << users.arg("petrov");
    QTest::newRow("two users, one site") << QStringList{"ИВАНОВ a.example " + big + " 1",
                                                        "petrov a.example 8" + big.mid(1) + " 1"}
                                         << users.arg("petrov");
    // Received adds up to exactly 9223372036854775807, the largest value there is, so a check that
    // refuses the bound itself would fail. The empty message means that a report is expected.
    QTest::newRow("just fits") << QStringList{"ИВАНОВ a.example 9223372036854775806 1", "petrov a.example 1 1"}
                               << QString();
    // "#2": another row of the same login in Users (see loginHeldTwiceIsOneUser); each id's sum fits.
    QTest::newRow("login held twice") << QStringList{"ИВАНОВ s.example " + big + " 1",
                                                     "ИВАНОВ#2 s.example " + big + " 1"}
                                      << user.arg("ИВАНОВ");
}

void tst_Reports::sumsPastSixtyFourBits()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    TestDatabase t;
    if (TestDatabase::onServer())
        t.db().Execute(QStringLiteral("DROP INDEX Users_name_key"));
    // The key is the login as written in the row, "#2" included, so "ИВАНОВ" and "ИВАНОВ#2" get
    // separate ids.
    QHash<QString, int> ids;
    QStringList logins;
    for (const QString& row : rows) {
        const QStringList f = row.split(' ');
        if (!ids.contains(f[0])) {
            // The part from "#" on is cut off, so both ids are stored under one login, and that
            // login enters the selection once.
            const QString login = f[0].section('#', 0, 0);
            ids.insert(f[0], t.addUser(login));
            if (!logins.contains(login))
                logins << login;
        }
        // The row text has received before sent while addTraffic takes sent first, hence the
        // fourth field before the third.
        t.addTraffic("Traf", ids[f[0]], f[1], f[3].toLongLong(), f[2].toLongLong(), "12/15/04");
    }
    UserDirectory users(t.db());
    // Through the index, on one thread and on one per user, in one pass, and in a pass of two
    // ranges of rows, each summed apart.
    for (const auto& [how, threads] : QList<QPair<ReportRows, int>>{{ReportRows::Index, 1},
                                                                    {ReportRows::Index, 16},
                                                                    {ReportRows::WholeTable, 1},
                                                                    {ReportRows::WholeTable, 16}})
        for (const bool extras : {false, true}) {
            // A folder for each run lets the check for leftover files speak of that run alone.
            QTemporaryDir out;
            // Each way of reading is run with both optional flags off and on, because the outcome
            // must not depend on them.
            ReportInput input{day("12/01/04"), day("12/31/04"), {TargetTable::Traf, 9, 0, extras, extras}, logins, how};
            input.scanThreads = threads;
            try {
                const ReportPaths paths = runReport(t.db(), users, input, out.path(), Progress{});
                // Arriving here with a message expected means that the overflow went unnoticed.
                QVERIFY2(message.isEmpty(), "a sum past 64 bits made a report");
                // The total row is the last line. Its number shows the format at the limit: ten
                // digits in the first group, then three groups of three.
                QVERIFY(fileLines(paths.traffic)
                            .last()
                            .startsWith("<tr><td>Итого:</td><td><p align=right>9223372036 854 775 807</p>"));
            } catch (const std::runtime_error& e) {
                // The whole message is compared, line break and user name included, so every way
                // of reading must find the same user at fault.
                QCOMPARE(QString::fromUtf8(e.what()), message);
                QCOMPARE(namesIn(out.path()), QStringList());
            }
        }

    // The command line says the same on standard error and leaves no file either.
    QTemporaryDir out;
    // The command line takes all users instead of a list of logins, which here is the same set, as
    // the database holds no others.
    const CliResult r = runKelvora({"report", "--database", t.path(), "--from", "12/01/04", "--to", "12/31/04",
                                    "--all-users", "--out", out.path()});
    QCOMPARE(r.exitCode, message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        // The program's name and a colon precede the message. Trimming removes the line end of the
        // output but keeps the break inside the message.
        QCOMPARE(r.err.trimmed(), "kelvora: " + message);
        // Nothing may appear on standard output, where a caller would look for results of a
        // successful run.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(namesIn(out.path()), QStringList());
    }
}

void tst_Reports::renderedInChromium()
{
    // The browser is optional for the test run; without it the test is reported as skipped, not
    // passed.
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    ReportFixture f;
    QTemporaryDir out;
    UserDirectory dir(f.t.db());
    const ReportPaths paths = runReport(f.t.db(), dir, {day("12/01/04"), day("01/31/05"), {}, {"TWELVE", "ONE", "ODD"}},
                                        out.path(), Progress{});

    // The page is examined as the browser parsed it, so wrong nesting or escaping shows up here
    // even where the written lines look right.
    const QString traffic = chromiumDom(chromium, paths.traffic);
    QVERIFY2(!traffic.isEmpty(), "chromium gave no page");
    // The words run together in "траффикус" because the title ends in "траффику" and the period
    // begins with "с", with no blank between them in the text taken from the page.
    QVERIFY(domText(traffic).contains("Отчет по траффикус 12/01/04 по 01/31/05"));
    QVERIFY(domText(traffic).contains("Двенадцать <&\"> сайтов"));
    // 36 000 000 000 + 522 654 gives the sum shown, which is far beyond 32 bits.
    QVERIFY(domText(traffic).contains("36 000 522 654")); // 12 * 3e9 + 7919 * 66
    // A name that became elements would have left no text behind it; the cell holds it whole.
    QVERIFY(traffic.contains(QRegularExpression("<td>Двенадцать &lt;&amp;\"&gt; сайтов</td>")));

    const QString sites = chromiumDom(chromium, paths.sites);
    QVERIFY(domText(sites).contains("Отчет по посещенным сайтам"));
    QVERIFY(sites.contains("<a href=\"http://site11.example\">site11.example</a>"));
    QVERIFY(sites.contains("<a href=\"http://only.example\">only.example</a>"));
    // The stored site with markup in it is a link to exactly that text.
    QVERIFY2(sites.contains("<a href=\"http://a&lt;b&gt;&amp;&quot;c&quot;.example\">a&lt;b&gt;&amp;\"c\".example</a>"),
             qPrintable(sites.mid(sites.indexOf("Странный") - 200, 600)));
    // Read as plain text, the stored address comes back character for character. Had its "<b>"
    // become an element, those three characters would be absent.
    QVERIFY(domText(sites).contains("a<b>&\"c\".example"));
    QVERIFY(domText(sites).contains("1 500 000"));
    // The row for the remaining sites must be on the page as well, since one of the chosen users
    // has more sites than the default limit lists.
    QVERIFY(domText(sites).contains("Остальные:"));
}

void tst_Reports::everyThreadReadsOneState_data()
{
    QTest::addColumn<ReportRows>("rows");
    // Both ways of reading are tried, as the threads divide the work differently in each.
    QTest::newRow("through the index") << ReportRows::Index;
    QTest::newRow("in one pass over the table") << ReportRows::WholeTable;
}

// An import that commits while a report's threads begin their reads is counted for all users or
// for none: the report equals the one made before the commit or the one made after it.
void tst_Reports::everyThreadReadsOneState()
{
    QFETCH(ReportRows, rows);
    TestDatabase t;
    // Two threads, one user each: the index gives them a user in turn, the pass parts the users by id.
    const int a = t.addUser(QStringLiteral("A"));
    const int b = t.addUser(QStringLiteral("B"));
    t.addTraffic("Traf", a, "a.example", 1, 1000, "12/15/04");
    t.addTraffic("Traf", b, "b.example", 2, 2000, "12/15/04");
    // Makes a complete report with two threads and returns both files as one string. The callback
    // is handed on to the run, which calls it with the number of a thread that has done its first
    // read; an empty function leaves the run undisturbed.
    const auto report = [&](const std::function<void(std::size_t)>& afterFirstRead) {
        QTemporaryDir out;
        UserDirectory users(t.db());
        ReportInput input{day("12/01/04"), day("12/31/04"), {}, {"A", "B"}, rows, 2};
        input.afterFirstRead = afterFirstRead;
        const ReportPaths paths = runReport(t.db(), users, input, out.path(), Progress{});
        return fileLines(paths.sites).join(QLatin1Char('\n')) + fileLines(paths.traffic).join(QLatin1Char('\n'));
    };
    const QString before = report({});
    std::vector<std::size_t> firstReads;
    bool committed = false;
    const QString during = report([&](std::size_t index) {
        firstReads.push_back(index);
        // Once, after the first thread has read and before the second does: another program's import.
        if (committed)
            return;
        // Set before the import begins, so later calls only record their thread number and the
        // rows are added once.
        committed = true;
        // The import has a connection of its own, as another program would, so the report's
        // connections see it only through its commit.
        Database other;
        other.openLike(t.db());
        // Both rows become visible with one commit. A's received sum goes from 1 000 to 401 000
        // and B's from 2 000 to 802 000; a report with one new sum and one old would equal neither
        // the earlier report nor the later one.
        Transaction tx(other);
        other.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, 'new.example', 4, "
                                     "400000, '12/16/04')"),
                      {a});
        other.Execute(QStringLiteral("INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (?1, 'new.example', 8, "
                                     "800000, '12/16/04')"),
                      {b});
        // The commit is finished before the callback returns, so a thread that starts reading
        // afterwards would meet the new rows unless it shares the first one's state.
        tx.commit();
    });
    const QString after = report({});
    QVERIFY(committed);
    // Were the two reports equal, the comparison with the one made in between would prove nothing.
    QVERIFY(before != after);
    if (TestDatabase::onServer()) {
        // The server sums the period itself, in the run's one read begun before the commit.
        QCOMPARE(firstReads, std::vector<std::size_t>{0});
        QCOMPARE(during, before);
        return;
    }
    // Without a read by the second thread there would have been no two states to mix up. Its
    // number may occur more than once, so the count is only bounded from below.
    QVERIFY2(std::count(firstReads.begin(), firstReads.end(), std::size_t(1)) >= 1, "the second thread never read");
    QVERIFY2(during == before || during == after, qPrintable(during));
}

// The main function sets up an application without a user interface, so the tests need no display.
// The moc output is included after it because the class with Q_OBJECT is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(tst_Reports)
#include "tst_reports.moc"

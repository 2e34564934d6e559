/*
 * Imports log files and compares what is left behind: stored rows, users, ledger entries, progress
 * texts and error messages. Most logs are written into the test database's folder, and the outcome
 * is checked against literals or against expectedRows, which works the answer out from the same
 * lines. Tests of a single import mostly call importOne or ImportLogFile; those about failed
 * files, rollback and repeated imports go through a batch. Test functions share no state: one that
 * needs a database makes its own. A slot ending in _data fills the table that Qt Test feeds row by
 * row to the slot it is named after.
 */
#include "ImportFixture.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"
#include "import/Cp1251.h"
#include "import/ImportBatch.h"
#include "import/LogImport.h"
#include "import/formats/WinGateLog.h"
#include "support/LogWriter.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QMap>
#include <QRandomGenerator>
#include <set>
#include <QTest>

#include <algorithm>
#include <tuple>

namespace {

// What the grouped statement over the staged requests and traffic yields, worked out here from
// the log's lines without any of the import's code.
QList<Row> expectedRows(const QStringList& lines)
{
    using SessionKey = std::tuple<qint64, QString, QString>; // session, login, day
    // A set, because a site that one session asks for twice on one day counts once. The repeated
    // request in generatedLog would otherwise double that session's bytes.
    std::set<std::tuple<qint64, QString, QString, QString>> requests;
    QMap<SessionKey, QPair<qint64, qint64>> traffic;
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // Seven characters decide, case included: "Configuration" is dropped, while "service" in
        // lower case is an ordinary line. The check must come before the other fields are read,
        // since a Service line may have only three and f[3] would be out of range.
        if (f[1].left(7) == QLatin1String("Service") || f[1].left(7) == QLatin1String("Configu"))
            continue;
        // Folds "ivanov" and "IVANOV" into one login. QString::toUpper works on Unicode, so
        // "иванова" and "ИВАНОВА" meet in the same way.
        const QString login = f[2].toUpper();
        const qint64 session = f[3].toLongLong();
        // Only the day part is kept, so lines of one session at different times of a day share a
        // key, and lines on two days do not.
        const QString day = f[0].left(8);
        if (f[4] == QLatin1String("Traffic")) {
            // operator[] starts a new key at zero for both counts, so several traffic lines of the
            // same session, login and day add up.
            auto& t = traffic[{session, login, day}];
            t.first += f[7].toLongLong();
            t.second += f[8].toLongLong();
        } else if (f[4] == QLatin1String("Requested:")) {
            QString url = f[5];
            if (const auto at = url.indexOf(QLatin1String("://")); at >= 0)
                url = url.mid(at + 3);
            url = url.section(QLatin1Char('/'), 0, 0);
            requests.insert({session, login, day, url});
        }
    }
    QMap<std::tuple<QString, QString, QString>, QPair<qint64, qint64>> sums;
    for (const auto& [session, login, day, url] : requests) {
        const auto t = traffic.constFind({session, login, day});
        // Acts as an inner join: a request without traffic under the same session, login and day
        // gives no row. Traffic without a request is never looked up, so it gives none either.
        if (t == traffic.constEnd())
            continue;
        auto& s = sums[{login, url, day}];
        // A session's whole traffic goes to each site it asked for; it is not shared out. With 10
        // bytes sent and two distinct sites, both sites get 10.
        s.first += t->first;
        s.second += t->second;
    }
    QList<Row> rows;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        rows.append({std::get<0>(it.key()), std::get<1>(it.key()), it->first, it->second, std::get<2>(it.key())});
    // The map runs in the order login, site, day, while Row has its own order. Sorting by Row's
    // order lets the list be compared as a whole.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString field(QRandomGenerator& r, const QStringList& from)
{
    // bounded() excludes its upper limit, so the index stays inside the list. The list must not be
    // empty, as bounded(0) leaves no valid index.
    return from[static_cast<int>(r.bounded(static_cast<quint32>(from.size())))];
}

// A log with every kind of line the import must tell apart, sessions mostly in order with some
// traffic arriving after the next session has begun.
QStringList generatedLog(quint32 seed, int sessions)
{
    // The seed alone decides the log, so a failing run can be repeated exactly. Adding, removing
    // or moving a draw from r changes the lines generated after it.
    QRandomGenerator r(seed);
    // Seven spellings but five users once upper-cased; matchesTheGroupedStatement lists those five
    // names, so a change here needs one there.
    const QStringList logins = {"ivanov", "IVANOV", "Petrov", "иванова", "ИВАНОВА", "Сидоров", "k.lee"};
    // Covers the shapes the host cut must handle: with and without a scheme, with a port, in
    // Cyrillic, a path with no host at all, and an upper-case scheme before a mixed-case host
    // whose spelling must survive.
    const QStringList urls = {"http://www.example.com/index.html",
                              "https://mail.example.org:8443/inbox",
                              "news.example.net/today",
                              "ftp://files.example.com",
                              "example.com:8080",
                              "http://сайт.рф/страница",
                              "/relative/path",
                              "HTTP://Upper.Example.COM/A"};
    const QStringList days = {"03/01/24", "03/02/24", "03/03/24"};
    QStringList lines;
    QStringList late;
    for (int s = 0; s < sessions; ++s) {
        const QString login = field(r, logins);
        const QString day = field(r, days);
        // Ids rise by one from 1000, so two sessions never share an id and grouping by session
        // cannot mix them by chance.
        const int id = 1000 + s;
        auto line = [&](const QString& d, const QString& kind, const QStringList& rest) {
            return (QStringList{d + " 12:00:00", "WWW Proxy", login, QString::number(id), kind} + rest)
                .join(QLatin1Char('\t'));
        };
        lines << line(day, "Requested:", {field(r, urls), "GET"});
        // Half of the sessions fall into cases 0 to 3, the rest into the default. A break goes on
        // to the ordinary traffic line below, while a continue leaves the session without it and
        // also skips the odd lines and the release of held ones.
        switch (r.bounded(8)) {
        case 0: // a second site
            lines << line(day, "Requested:", {field(r, urls)});
            break;
        case 1: // the same site twice
            lines << lines.last();
            break;
        case 2: // no traffic at all, or other kinds only
            // The kind is matched with its case, so "traffic" is not "Traffic": the 5 and 6 must
            // not be counted, and the session yields no row.
            lines << line(day, "Connected", {}) << line(day, "traffic", {"-", "-", "5", "6"});
            continue;
        case 3: // across midnight: the traffic carries the next day
            // The last day wraps to the first, so 03/03/24 gets 03/01/24. The request and the
            // traffic then differ in day, and the session must yield no row although both lines
            // are there.
            lines << line(days[(days.indexOf(day) + 1) % days.size()], "Traffic", {"-", "-", "7", "70"});
            continue;
        default:
            break;
        }
        // The counts sit in fields 7 and 8. The trailing "extra" makes a tenth field, which the
        // import must accept and ignore.
        const QString t =
            line(day, "Traffic",
                 {"-", "-", QString::number(r.bounded(100000)), QString::number(r.bounded(5000000)), "extra"});
        // About a quarter of the traffic lines are held back, so an import that closes a session
        // as soon as the next one begins would lose their bytes.
        if (r.bounded(4) == 0)
            late << t; // after the next session's first line
        else
            lines << t;
        // The Configuration line has "Traffic" in the kind field and "y" where the session number
        // belongs. It must be skipped by its second field before either is looked at, or it would
        // stop the import as a bad line.
        if (r.bounded(10) == 0)
            lines << (QStringList{day + " 12:00:01", "Service", "restarted"}).join('\t')
                  << (QStringList{day + " 12:00:01", "Configuration", "x", "y", "Traffic", "-", "-", "1", "1"})
                         .join('\t');
        // Ids from 900000 up cannot meet the ordinary ones, which stay below 1000 + sessions. Its
        // first field is the day alone, without a time, which must be accepted too.
        if (r.bounded(10) == 0) // traffic of a session that asked for no site
            lines << (QStringList{day, "WWW Proxy", login, QString::number(900000 + s), "Traffic", "-", "-", "1", "2"})
                         .join('\t');
        // Releases the oldest held line about half of the time, so delays vary from none to many
        // sessions. Whatever is still held when the loop ends is appended after it, and no traffic
        // is lost.
        if (!late.isEmpty() && r.bounded(2) == 0)
            lines << late.takeFirst();
    }
    lines << late;
    return lines;
}

// Without callbacks the import has nobody to report to and must still run.
Progress silent()
{
    return Progress{};
}

// Makes a new user directory and loads its cache from the database on each call, so users stored
// by an earlier import are found again. It calls ImportLogFile directly: no batch, and no
// transaction of its own, so a caller who wants rollback opens one around it.
ImportStats importOne(TestDatabase& t, const QString& path, const ImportOptions& options = {},
                      TargetTable table = TargetTable::Traf)
{
    UserDirectory users(t.db());
    users.LoadUserCacheForImport();
    const Progress progress = silent();
    return ImportLogFile(t.db(), users, path, table, progress, options);
}

} // namespace

// Qt Test finds the tests through the private slots and pairs a name with its _data twin by
// spelling alone. Renaming one of the two cuts the test off from its rows.
class tst_LogImport : public QObject
{
    Q_OBJECT
private slots:
    void extractHost_data();
    void extractHost();
    void numbers_data();
    void numbers();
    void days_data();
    void days();
    void matchesTheGroupedStatement_data();
    void matchesTheGroupedStatement();
    void lineEnds_data();
    void lineEnds();
    void badInput_data();
    void badInput();
    void unreadableFile();
    void endlessLine();
    void skippedLinesAndUsers();
    void stagedRowsInTm();
    void progressText_data();
    void progressText();
    void badLineInThirdOfFourFiles();
    void tempTableAndTwice();
    void samplesMatch();
    void aggregationLetsEventsRun_data();
    void aggregationLetsEventsRun();
    void acrossBlocks_data();
    void acrossBlocks();
    void badLineAtBlockEdge_data();
    void badLineAtBlockEdge();
    void manyDistinctTexts();
    void sumPastSixtyFourBits_data();
    void sumPastSixtyFourBits();
};

void tst_LogImport::extractHost_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::newRow("scheme, port, path") << "http://host.example:8080/path/page"
                                        << "host.example:8080";
    QTest::newRow("no scheme") << "host.example/path"
                               << "host.example";
    QTest::newRow("bare") << "host.example"
                          << "host.example";
    QTest::newRow("leading slash") << "/path"
                                   << "";
    QTest::newRow("case kept") << "HTTP://Host.Example/X"
                               << "Host.Example";
    QTest::newRow("first scheme only") << "a://b://c/d"
                                       << "b:";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_LogImport::extractHost()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    // ExtractHost takes its argument by reference and shortens it in place, besides returning the
    // host. A copy keeps url whole for the byte version below.
    QString arg = url;
    QCOMPARE(ExtractHost(arg), host);
    QCOMPARE(arg, host);
    // LogLine::host looks at raw bytes and takes a view, so the array must be a named variable
    // that outlives the call. The rows are plain ASCII, so Latin-1 changes nothing, and both
    // versions must agree on them.
    const QByteArray bytes = url.toLatin1();
    QCOMPARE(QString::fromLatin1(LogLine::host(std::string_view(bytes.constData(), bytes.size()))), host);
}

void tst_LogImport::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is32");
    QTest::addColumn<bool>("is64");
    QTest::newRow("plain") << "12345" << true << true;
    QTest::newRow("negative") << "-7" << true << true;
    QTest::newRow("int32 max") << "2147483647" << true << true;
    QTest::newRow("int32 min") << "-2147483648" << true << true;
    // One past the 32-bit maximum still fits 64 bits. The two flags differ only in the rows
    // between the two limits, which is where a mix-up of the parsers would show.
    QTest::newRow("past int32") << "2147483648" << false << true;
    QTest::newRow("int64 max") << "9223372036854775807" << false << true;
    QTest::newRow("past int64") << "9223372036854775808" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("sign only") << "-" << false << false;
    // A leading blank is refused, though QString::toLongLong would take it: the field must be
    // digits with at most a minus sign before them.
    QTest::newRow("blank") << " 1" << false << false;
    QTest::newRow("fraction") << "1.5" << false << false;
    QTest::newRow("dash") << "-" << false << false;
    QTest::newRow("hex") << "0x10" << false << false;
}

void tst_LogImport::numbers()
{
    QFETCH(QString, text);
    QFETCH(bool, is32);
    QFETCH(bool, is64);
    const QByteArray b = text.toLatin1();
    const std::string_view v(b.constData(), b.size());
    QCOMPARE(LogLine::toInt32(v).has_value(), is32);
    QCOMPARE(LogLine::toInt64(v).has_value(), is64);
    // The value is compared only where a number was expected, since an empty optional must not be
    // dereferenced.
    if (is64)
        QCOMPARE(*LogLine::toInt64(v), text.toLongLong());
}

void tst_LogImport::days_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("valid");
    QTest::newRow("day alone") << "03/05/24" << true;
    QTest::newRow("with the time") << "03/05/24 10:00:00" << true;
    QTest::newRow("first of 1970") << "01/01/70" << true;
    QTest::newRow("last of 2068") << "12/31/68" << true;
    // Tells the centuries apart: 2000 was a leap year and 1900 was not, so this date is valid only
    // if the year 00 means 2000.
    QTest::newRow("Feb 29 of 2000") << "02/29/00" << true;
    QTest::newRow("Feb 29 of 2068") << "02/29/68" << true;
    QTest::newRow("Feb 29 of 1972") << "02/29/72" << true;
    QTest::newRow("Feb 29 of 1969") << "02/29/69" << false;
    QTest::newRow("Feb 29 of 2023") << "02/29/23" << false;
    QTest::newRow("Feb 30 of 2000") << "02/30/00" << false;
    // Eight good characters are not enough. The field must end there or go on with a blank, as in
    // "03/05/24 10:00:00".
    QTest::newRow("tab-less tail") << "03/05/24x" << false;
    QTest::newRow("ISO") << "2024-03-05" << false;
    QTest::newRow("seven characters") << "03/05/2" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_LogImport::days()
{
    QFETCH(QString, field);
    QFETCH(bool, valid);
    const QByteArray b = field.toLatin1();
    QCOMPARE(LogLine::isDay(std::string_view(b.constData(), std::size_t(b.size()))), valid);
}

void tst_LogImport::matchesTheGroupedStatement_data()
{
    QTest::addColumn<bool>("staged");
    QTest::addColumn<bool>("shuffled");
    QTest::addColumn<int>("generation");
    // Only zero acts on the import, by setting the memory budget to 0. With any other value the
    // test leaves the default budget, so 1 does not mean a budget of 1 KB.
    QTest::addColumn<int>("budgetKb");
    QTest::addColumn<bool>("expectStaged");
    QTest::newRow("in memory") << false << false << (1 << 16) << 1 << false;
    QTest::newRow("in memory, small generations") << false << false << 64 << 1 << false;
    QTest::newRow("staging table") << true << false << (1 << 16) << 1 << true;
    // Sessions come back long after they were let go: put right from the spill file.
    QTest::newRow("shuffled, small generations") << false << true << 4 << 1 << false;
    // The same shuffled lines with a generation far above the 3000 sessions. Together with the row
    // before it, this shows that the result does not depend on how early sessions are let go.
    QTest::newRow("shuffled, all held") << false << true << (1 << 20) << 1 << false;
    QTest::newRow("over the budget, gives way to staging") << false << false << (1 << 16) << 0 << true;
}

void tst_LogImport::matchesTheGroupedStatement()
{
    QFETCH(bool, staged);
    QFETCH(bool, shuffled);
    QFETCH(int, generation);
    QFETCH(int, budgetKb);
    QFETCH(bool, expectStaged);
    QStringList lines = generatedLog(7, 3000);
    if (shuffled) {
        // A fixed seed again, so the shuffled order is the same on each run with the same standard
        // library.
        QRandomGenerator r(11);
        std::shuffle(lines.begin(), lines.end(), r);
    }
    TestDatabase t;
    LogWriter w;
    for (const QString& l : lines)
        w.raw(l);
    const QString path = w.write(t.folder() + "/gen.log");
    ImportOptions options;
    options.staged = staged;
    options.generation = static_cast<std::size_t>(generation);
    if (budgetKb == 0)
        options.memoryBudget = 0;
    const ImportStats stats = importOne(t, path, options);
    // Checks which way the import really took. Both ways must give the same rows, so without this
    // a fallback to the staging table would go unnoticed.
    QCOMPARE(stats.staged, expectStaged);
    // Service and Configuration lines count here too, although they add neither rows nor users.
    QCOMPARE(stats.lines, lines.size());
    const QList<Row> expected = expectedRows(lines);
    // Guards the comparisons that follow: a generator that yielded next to nothing would let two
    // nearly empty lists agree.
    QVERIFY(expected.size() > 50);
    QCOMPARE(stats.rowsAdded, expected.size());
    QCOMPARE(storedRows(t.db(), "Traf"), expected);
    // Every login became one upper-case user, Cyrillic too.
    QCOMPARE(t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM Users ORDER BY name)"),
             "IVANOV,K.LEE,PETROV,ИВАНОВА,СИДОРОВ");
    QCOMPARE(t.count("Tmp"), 0);
    // The spill file went with the import.
    QCOMPARE(QDir(t.folder()).entryList({"kelvora-import-*"}, QDir::Files), QStringList());
}

void tst_LogImport::lineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Ends in CR by itself, so the rows below build the line ends by adding LF, adding nothing, or
    // chopping the CR off.
    const QByteArray a = "03/01/24 1\tP\tu\t1\tRequested:\thttp://a.example/\r";
    const QByteArray b = "03/01/24 2\tP\tu\t1\tTraffic\t-\t-\t10\t20";
    QTest::newRow("CR LF") << a + "\n" + b + "\r\n";
    QTest::newRow("CR") << a + b + "\r";
    QTest::newRow("LF") << a.chopped(1) + "\n" + b + "\n";
    // A finished file (import --complete) whose last line lacks its end.
    QTest::newRow("no end at the end, complete") << a + "\n" + b;
}

void tst_LogImport::lineEnds()
{
    QFETCH(QByteArray, bytes);
    TestDatabase t;
    QFile f(t.folder() + "/e.log");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // Blocks that end anywhere about the first line's end, the middle of a CR LF among them.
    const qsizetype first = bytes.indexOf('\r') >= 0 ? bytes.indexOf('\r') : bytes.indexOf('\n');
    // The first line end is at index 45, so the sizes tried are 1, 44, 45, 46, 47 and 1 MB. In the
    // CR LF row, 46 bytes stop exactly between CR and LF.
    for (const qsizetype blockBytes : {qsizetype(1), first - 1, first, first + 1, first + 2, qsizetype(1) << 20}) {
        // The same file is imported six times into one database. Without this the rows of earlier
        // passes would still be there when the one expected row is compared.
        t.db().Execute("DELETE FROM Traf");
        ImportOptions options;
        options.blockBytes = static_cast<std::size_t>(blockBytes);
        options.threads = 2;
        // The option hangs on the row's name: only names ending in "complete" set it. Renaming
        // that row would leave its last line unended.
        options.complete = QByteArray(QTest::currentDataTag()).endsWith("complete");
        const ImportStats stats = importOne(t, f.fileName(), options);
        // A CR LF split between two blocks must still be one line end. Taken as two, it would make
        // an empty line, which badInput shows to be an error.
        QCOMPARE(stats.lines, 2);
        QCOMPARE(stats.unendedBytes, 0);
        QCOMPARE(storedRows(t.db(), "Traf"), (QList<Row>{{"U", "a.example", 10, 20, "03/01/24"}}));
    }
}

void tst_LogImport::badInput_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("what");
    QTest::newRow("empty line") << QByteArray() << "мало полей";
    QTest::newRow("one field") << QByteArray("03/01/24 x") << "мало полей";
    QTest::newRow("four fields") << QByteArray("03/01/24\tP\tu\t1") << "мало полей";
    // Each kind has its own minimum: five fields for a line in general, six for a request, which
    // needs its address, and nine for traffic, which needs both counts.
    QTest::newRow("request of five") << QByteArray("03/01/24\tP\tu\t1\tRequested:") << "мало полей";
    QTest::newRow("traffic of eight") << QByteArray("03/01/24\tP\tu\t1\tTraffic\t-\t-\t5") << "мало полей";
    QTest::newRow("session not a number")
        << QByteArray("03/01/24\tP\tu\tx1\tOther") << "номер сессии не является целым числом";
    // 4294967296 is 2 to the power of 32, so a parser that merely cut the number to 32 bits would
    // read session 0 and accept the line.
    QTest::newRow("session past 32 bits")
        << QByteArray("03/01/24\tP\tu\t4294967296\tOther") << "номер сессии не является целым числом";
    QTest::newRow("bytes not a number") << QByteArray("03/01/24\tP\tu\t1\tTraffic\t-\t-\t-\t5")
                                        << "количество байт не является целым числом";
    QTest::newRow("bytes past 64 bits") << QByteArray("03/01/24\tP\tu\t1\tTraffic\t-\t-\t1\t99999999999999999999")
                                        << "количество байт не является целым числом";
    const QString day = QStringLiteral("дата не в виде ММ/ДД/ГГ");
    QTest::newRow("ISO date") << QByteArray("2024-03-05 10:00:00\tP\tu\t1\tTraffic\t-\t-\t1\t2") << day;
    // The first eight characters, "03/05/20", are a valid day of 2020. Only the ninth, a digit
    // where the end or a blank must be, shows that the field has another form.
    QTest::newRow("four-digit year") << QByteArray("03/05/2024 10:00:00\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("day of eight only") << QByteArray("03/05/20X\tP\tu\t1\tTraffic\t-\t-\t1\t2") << day;
    QTest::newRow("short date") << QByteArray("0301\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("month 13") << QByteArray("13/01/24\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("day 0") << QByteArray("03/00/24\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("April 31") << QByteArray("04/31/24 10:00\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("Feb 29 of 2023") << QByteArray("02/29/23\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("Feb 29 of 1969") << QByteArray("02/29/69\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("no blank after the day") << QByteArray("03/05/24x\tP\tu\t1\tRequested:\th") << day;
    QTest::newRow("blanks for digits") << QByteArray(" 3/ 5/24\tP\tu\t1\tRequested:\th") << day;
}

void tst_LogImport::badInput()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QString, what);
    TestDatabase t;
    t.addUser("OLD");
    QFile f(t.folder() + "/bad.log");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("03/01/24\tP\tnewuser\t1\tRequested:\thttp://a/\r\n03/01/24\tP\tnewuser\t1\tTraffic\t-\t-\t1\t2\r\n" +
            badLine + "\r\n03/01/24\tP\tu\t2\tOther\r\n");
    f.close();
    Batch b(t.db());
    const BatchResult r = b.run({f.fileName()});
    QVERIFY(r.error);
    QCOMPARE(r.error->message(), badLineMessage(f.fileName(), 3, what));
    QVERIFY(r.files.isEmpty());
    QCOMPARE(t.count("Traf"), 0);
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Users"), "OLD");
    // The table still holds OLD while the directory counts nobody, so no entry for the rolled-back
    // "newuser" is left in memory to lend its id to a later file.
    QCOMPARE(b.users.UserCount, 0);
}

void tst_LogImport::unreadableFile()
{
    TestDatabase t;
    Batch b(t.db());
    const QString missing = t.folder() + "/missing.log";
    const BatchResult r = b.run({missing});
    QVERIFY(r.error);
    QVERIFY2(r.error->message().startsWith("Ошибка в файле " + missing + ", строка 1: не удалось прочитать файл ("),
             qPrintable(r.error->message()));
    QVERIFY(r.error->message().endsWith(").\r\nФайл не импортирован, импорт остановлен."));
}

void tst_LogImport::endlessLine()
{
    TestDatabase t;
    QFile f(t.folder() + "/binary.log");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("03/01/24\tP\tu\t1\tOther\r\n");
    // 17 MB without a line end exceeds the 16 MB limit on one line. The good line before it makes
    // the reported number 2: the unfinished line counts as the one that failed.
    f.write(QByteArray(17 << 20, 'x'));
    f.close();
    Batch b(t.db());
    const BatchResult r = b.run({f.fileName()});
    QVERIFY(r.error);
    QCOMPARE(r.error->message(), badLineMessage(f.fileName(), 2, "не удалось прочитать файл (строка длиннее 16 МБ)"));
}

void tst_LogImport::skippedLinesAndUsers()
{
    TestDatabase t;
    LogWriter w;
    // Of these five lines only the last two make a row. Lower-case "service" is an ordinary line,
    // so its login becomes a user even though its kind, "Other", adds no traffic.
    w.service("03/01/24", "started")
        .fields({"03/01/24", "Configuration", "nouser", "x", "Traffic"})
        .fields({"03/01/24", "service", "lower", "5", "Other"})
        .fields({"03/01/24", "WWW", "short", "5", "Requested:", "h.example"})
        .fields({"03/01/24", "WWW", "short", "5", "Traffic", "-", "-", "0", "0"});
    const QString path = w.write(t.folder() + "/s.log");
    importOne(t, path);
    // Ordered by id, which shows that users are created in the order in which the file first names
    // them, and that the display name takes the upper-case form too.
    QCOMPARE(t.scalar("SELECT group_concat(name || '=' || display) FROM (SELECT * FROM Users ORDER BY id)"),
             "LOWER=LOWER,SHORT=SHORT");
    // Zero bytes still make a row.
    QCOMPARE(storedRows(t.db(), "Traf"), (QList<Row>{{"SHORT", "h.example", 0, 0, "03/01/24"}}));
}

void tst_LogImport::stagedRowsInTm()
{
    TestDatabase t;
    LogWriter w;
    w.request("03/01/24", "a", 5, "http://x.example:81/p").traffic("03/01/24", "a", 5, 3, 4);
    const QString path = w.write(t.folder() + "/t.log");
    ImportOptions options;
    options.staged = true;
    importOne(t, path, options);
    if (TestDatabase::onServer()) {
        // A server's import into the other table may run beside this one: the staged rows go before the
        // commit, so it never sums them.
        QCOMPARE(t.count("Tm"), 0);
        QCOMPARE(storedRows(t.db(), "Traf"), (QList<Row>{{"A", "x.example:81", 3, 4, "03/01/24"}}));
        return;
    }
    // A request is staged with zero counts and its host, traffic with its counts and an empty
    // host. Both carry the user's id, here 1, in place of the login.
    QCOMPARE(t.scalar("SELECT group_concat(session_id || ',' || send || ',' || recv || ',' || data_type || ',' || "
                      "url || ',' || user_id || ',' || dt, '|') FROM Tm"),
             "5,0,0,Requested:,x.example:81,1,03/01/24|5,3,4,Traffic,,1,03/01/24");
}

void tst_LogImport::progressText_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("texts");
    QTest::newRow("100 lines") << 100 << 0;
    // A text appears at each 101st line: none after 100 lines, one after 101, two after 202.
    QTest::newRow("101 lines") << 101 << 1;
    QTest::newRow("202 lines") << 202 << 2;
}

void tst_LogImport::progressText()
{
    QFETCH(int, lines);
    QFETCH(int, texts);
    TestDatabase t;
    LogWriter w;
    for (int i = 0; i < lines; ++i)
        w.fields({"03/01/24 10:00:00", "WWW Proxy", "u", QString::number(i), "Other", QString(40, 'x')});
    const QString path = w.write(t.folder() + "/p.log");
    QStringList shown;
    int events = 0;
    double clock = 0;
    // The clock moves 0.25 s per call, so elapsed time is a count of calls. The first text shows
    // the expected rate only if the clock is read once at the start and once for that text.
    Progress progress{[&](const QString& s) { shown << s; }, [&] { ++events; }, [&] { return clock += 0.25; }};
    UserDirectory users(t.db());
    ImportLogFile(t.db(), users, path, TargetTable::Traf, progress, {});
    // One more than the loading texts, because the aggregation text always ends the list. It
    // brings no event of its own here, as no rows are aggregated.
    QCOMPARE(shown.size(), texts + 1);
    QCOMPARE(shown.last(), "Обработка лог-файла");
    QCOMPARE(events, texts);
    if (texts > 0) {
        // 101 lines of 80 characters read, 0.25 s after the start.
        const qint64 chars = 101 * 80;
        const qint64 size = QFileInfo(path).size();
        // 8080 characters in 0.25 s are 32320 a second, and whole division by 1024 gives 31. The
        // amount read is cut the same way: 8080 / 1024 shows as 7.
        const qint64 rate = qRound64(chars / 0.25) / 1024;
        QCOMPARE(shown.first(),
                 QString("Загрузка файла %1:  %2/%3 (%4Kbps)").arg(path).arg(chars / 1024).arg(size / 1024).arg(rate));
    }
}

void tst_LogImport::badLineInThirdOfFourFiles()
{
    TestDatabase t;
    QStringList paths;
    QList<Row> firstTwo;
    for (int i = 0; i < 4; ++i) {
        LogWriter w;
        QStringList lines;
        for (int s = 0; s < 300; ++s) {
            const QString login = QString("file%1user%2").arg(i).arg(s % 3);
            lines << (QStringList{"03/01/24 1", "P", login, QString::number(s), "Requested:", "h.example"}).join('\t')
                  << (QStringList{"03/01/24 2", "P", login, QString::number(s), "Traffic", "-", "-", "1", "2"})
                         .join('\t');
        }
        if (i == 2)
            lines[250] = "03/01/24 2\tP\tfile2user0\t5\tTraffic\t-\t-\tmany\t2";
        for (const QString& l : lines)
            w.raw(l);
        paths << w.write(QString("%1/%2.log").arg(t.folder()).arg(i));
        if (i < 2)
            firstTwo += expectedRows(lines);
    }
    // Logins carry the file's number, so no row of one file could merge with a row of the other.
    // Joining the two lists and sorting them is therefore the full expectation.
    std::sort(firstTwo.begin(), firstTwo.end());
    Batch b(t.db());
    QStringList started;
    b.batch.fileStarting = [&](int, const QString& p) { started << p; };
    const BatchResult r = b.run(paths);
    // The third file is announced and then fails; the fourth is never begun.
    QCOMPARE(started, paths.mid(0, 3));
    QCOMPARE(r.files.size(), 2);
    QVERIFY(r.error);
    QCOMPARE(r.error->message(), badLineMessage(paths[2], 251, "количество байт не является целым числом"));
    QCOMPARE(storedRows(t.db(), "Traf"), firstTwo);
    QCOMPARE(t.scalar("SELECT count(*) FROM Users WHERE name LIKE 'FILE2%' OR name LIKE 'FILE3%'"), "0");
    // Three logins from each of the two files that went in, 2 x 3 = 6.
    QCOMPARE(t.scalar("SELECT count(*) FROM Users"), "6");
    QCOMPARE(b.users.UserCount, 0);
    if (!TestDatabase::onServer())
        QCOMPARE(t.scalar("PRAGMA integrity_check"), "ok");
}

void tst_LogImport::tempTableAndTwice()
{
    TestDatabase t;
    LogWriter w;
    w.request("03/01/24", "a", 5, "x.example").traffic("03/01/24", "a", 5, 3, 4);
    const QString path = w.write(t.folder() + "/t.log");
    UserDirectory users(t.db());
    const Progress progress;
    bool temp = true;
    // The ledger is per table: the file goes into Tmp and into Traf; the third time into Traf it is
    // skipped unless asked for again.
    for (const bool again : {false, true}) {
        // Each pass starts with empty targets and an empty ledger. Users is kept, together with
        // the directory, so the second pass must find the login again and not add another.
        t.db().Execute("DELETE FROM Traf");
        t.db().Execute("DELETE FROM Tmp");
        t.db().Execute("DELETE FROM Imports");
        // The batch announces a file before it asks for the target, so the fileStarting callback
        // can steer it: the first file goes to Tmp, the other two to Traf.
        ImportBatch batch{
            t.db(), users, progress, [&] { return targetTable(temp); }, [&](int i, const QString&) { temp = i == 0; },
            {}};
        QStringList asked;
        batch.importAgain = [&](const QString& p, const LedgerEntry& e) {
            asked << p + ":" + e.table;
            return again;
        };
        const BatchResult r = batch.run({path, path, path});
        QVERIFY(!r.error);
        // Asked once only: the first import into Traf raises no question although the same file
        // has already gone into Tmp.
        QCOMPARE(asked, QStringList{path + ":Traf"});
        QCOMPARE(r.files.size(), again ? 3 : 2);
        QCOMPARE(r.skipped.size(), again ? 0 : 1);
        QCOMPARE(r.skippedText(), again ? QString() : QStringLiteral("Пропущены (уже импортированы): t.log"));
        QCOMPARE(r.files[0].stats.rowsAdded, 1);
        QCOMPARE(storedRows(t.db(), "Tmp"), (QList<Row>{{"A", "x.example", 3, 4, "03/01/24"}}));
        // A repeated import adds its rows beside the old ones and does not merge or replace them:
        // two rows of 3 and 4 give "2:6:8".
        QCOMPARE(t.scalar("SELECT count(*) || ':' || sum(send) || ':' || sum(recv) FROM Traf"),
                 again ? "2:6:8" : "1:3:4");
        QCOMPARE(t.scalar("SELECT count(*) FROM Imports"), again ? "3" : "2");
        QCOMPARE(t.scalar("SELECT count(*) FROM Users"), "1");
    }
}

void tst_LogImport::samplesMatch()
{
    const QDir samples(QStringLiteral(KELVORA_SAMPLES_DIR));
    const QStringList names = samples.entryList({"*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 3);
    QStringList paths;
    QList<Row> expected;
    for (const QString& name : names) {
        QFile f(samples.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.endsWith("\r\n"));
        // The files are in code page 1251, so they are decoded before the logins are upper-cased.
        // As each file ends in CR LF, the split leaves an empty last piece; expectedRows would
        // read past its fields, so it is removed.
        QStringList lines = Cp1251::decode(std::string_view(bytes.constData(), bytes.size())).split("\r\n");
        lines.removeLast();
        // Rows are worked out per file and then joined. Each file is aggregated on its own, so the
        // same login, site and day in two files stay two rows.
        expected += expectedRows(lines);
        paths << f.fileName();
    }
    std::sort(expected.begin(), expected.end());
    TestDatabase t;
    Batch b(t.db());
    const BatchResult r = b.run(paths);
    QVERIFY2(!r.error, qPrintable(r.error ? r.error->message() : QString()));
    QCOMPARE(storedRows(t.db(), "Traf"), expected);
    QVERIFY(t.scalar("SELECT count(*) FROM Users WHERE name = 'КУЗНЕЦОВ'") == "1");
}

void tst_LogImport::aggregationLetsEventsRun_data()
{
    QTest::addColumn<int>("sites");
    QTest::addColumn<bool>("staged");
    QTest::addColumn<int>("events");
    // Events run after rows 52, 103, ...
    QTest::newRow("51 rows") << 51 << false << 0;
    QTest::newRow("52 rows") << 52 << false << 1;
    QTest::newRow("103 rows") << 103 << false << 2;
    QTest::newRow("103 rows, staging table") << 103 << true << 2;
    // More distinct sites in one session than the memory way keeps: the staging table takes over.
    QTest::newRow("one session of 70 sites") << -70 << false << 1;
}

void tst_LogImport::aggregationLetsEventsRun()
{
    QFETCH(int, sites);
    QFETCH(bool, staged);
    QFETCH(int, events);
    TestDatabase t;
    LogWriter w;
    // The sign picks the shape of the log, and std::abs gives the number of sites. Either way
    // there is one row per site.
    const bool oneSession = sites < 0;
    for (int i = 0; i < std::abs(sites); ++i)
        w.request("03/01/24", "u", oneSession ? 1 : i, QString("http://s%1.example/").arg(i));
    // A single traffic line is enough for the one session, since its bytes go to each of the
    // sites. Otherwise sessions 0, 1, 2 and so on get one line each.
    for (int i = 0; i < (oneSession ? 1 : sites); ++i)
        w.traffic("03/01/24", "u", i + (oneSession ? 1 : 0), 1, 2);
    const QString path = w.write(t.folder() + "/a.log");
    bool aggregating = false;
    int seen = 0;
    // Events also run while the file is being loaded. They are counted only after the aggregation
    // text has been shown, so loading cannot blur the result.
    Progress progress{
        [&](const QString& s) { aggregating = s == "Обработка лог-файла"; }, [&] { seen += aggregating ? 1 : 0; }, {}};
    UserDirectory users(t.db());
    ImportOptions options;
    options.staged = staged;
    const ImportStats stats = ImportLogFile(t.db(), users, path, TargetTable::Traf, progress, options);
    QCOMPARE(stats.staged, staged || oneSession);
    QCOMPARE(stats.rowsAdded, std::abs(sites));
    QCOMPARE(t.count("Traf"), std::abs(sites));
    QCOMPARE(seen, events);
}

void tst_LogImport::acrossBlocks_data()
{
    QTest::addColumn<int>("blockLines");
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("shuffled");
    QTest::addColumn<bool>("overBudget");
    QTest::newRow("one line a block") << 1 << 1 << 3 << false << false;
    QTest::newRow("two lines a block, shuffled") << 2 << 100 << 4 << true << false;
    QTest::newRow("seven lines a block") << 7 << 300 << 2 << false << false;
    QTest::newRow("blocks of 4 KB on many threads, shuffled") << 4096 << 4096 << 15 << true << false;
    // The staging table reads the file again on a thread of its own.
    QTest::newRow("one line a block, gives way to staging") << 1 << 1 << 3 << false << true;
    QTest::newRow("seven lines a block, gives way to staging") << 7 << 300 << 5 << true << true;
}

// Lines read and parsed in blocks of any size, and paired in any number of parts, give the same rows,
// users, progress texts and events as the file read in one block and paired in one.
void tst_LogImport::acrossBlocks()
{
    QFETCH(int, blockLines);
    QFETCH(int, blockBytes);
    QFETCH(int, threads);
    QFETCH(bool, shuffled);
    QFETCH(bool, overBudget);
    QStringList lines = generatedLog(5, 2500);
    if (shuffled) {
        QRandomGenerator r(3);
        std::shuffle(lines.begin(), lines.end(), r);
    }
    // All that one run leaves behind for comparison, copied out before its database and folder go
    // away with the lambda's locals.
    struct Outcome
    {
        QList<Row> rows;
        QString users;
        QStringList shown;
        int events = 0;
        bool staged = false;
    };
    const auto run = [&](std::size_t block, std::size_t bytes, int threadCount) {
        TestDatabase t;
        LogWriter w;
        for (const QString& l : lines)
            w.raw(l);
        const QString path = w.write(t.folder() + "/gen.log");
        ImportOptions options;
        options.generation = 16;
        options.blockLines = block;
        options.blockBytes = bytes;
        options.threads = threadCount;
        if (overBudget)
            options.memoryBudget = 0;
        Outcome o;
        double clock = 0;
        // Each run has a folder of its own, so the path is taken out of the texts. The clock
        // advances per call, which makes the texts agree only if both runs read it equally often.
        Progress progress{[&](const QString& s) { o.shown << QString(s).remove(path); }, [&] { ++o.events; },
                          [&] { return clock += 0.125; }};
        UserDirectory users(t.db());
        users.LoadUserCacheForImport();
        o.staged = ImportLogFile(t.db(), users, path, TargetTable::Traf, progress, options).staged;
        o.rows = storedRows(t.db(), "Traf");
        o.users = t.scalar("SELECT group_concat(id || '=' || name) FROM (SELECT * FROM Users ORDER BY id)");
        return o;
    };
    // The reference run: one thread, and blocks large enough for the whole log. It is itself
    // checked against expectedRows, so two runs that are wrong in the same way do not pass.
    const Outcome whole = run(1 << 20, 1 << 20, 1);
    const Outcome blocks = run(static_cast<std::size_t>(blockLines), static_cast<std::size_t>(blockBytes), threads);
    QCOMPARE(whole.staged, overBudget);
    QCOMPARE(blocks.staged, overBudget);
    QCOMPARE(whole.rows, expectedRows(lines));
    QCOMPARE(blocks.rows, whole.rows);
    QCOMPARE(blocks.users, whole.users);
    // Each session writes at least two lines, so 2500 sessions give 5000 or more, and a text at
    // each 101st line makes at least 49.
    QVERIFY(whole.shown.size() > 20);
    QCOMPARE(blocks.shown, whole.shown);
    QCOMPARE(blocks.events, whole.events);
}

void tst_LogImport::badLineAtBlockEdge_data()
{
    QTest::addColumn<int>("blockLines");
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("badAt");
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("what");
    const QByteArray bytes = "03/01/24\tP\tbad\t9\tTraffic\t-\t-\t1\tx";
    const QByteArray fields = "03/01/24\tP\tbad";
    const QString badBytes = "количество байт не является целым числом";
    const QString tooFew = "мало полей";
    // The lines before the bad one are about 40 bytes each: blocks of 1 byte hold one line, of 80
    // bytes two, of 120 three.
    QTest::newRow("last of a block") << 3 << 120 << 3 << bytes << badBytes;
    QTest::newRow("first of a block") << 3 << 120 << 4 << bytes << badBytes;
    QTest::newRow("first of a block, too few fields") << 3 << 80 << 4 << fields << tooFew;
    QTest::newRow("one line a block") << 1 << 1 << 5 << bytes << badBytes;
    QTest::newRow("last line of the file") << 3 << 80 << 9 << fields << tooFew;
    QTest::newRow("all in one block") << 4096 << (1 << 20) << 6 << bytes << badBytes;
    // No line end in 17 MB: the reading fails after the lines before it, which still count.
    QTest::newRow("endless line, first of a block")
        << 3 << 1 << 7 << QByteArray(17 << 20, 'x') << "не удалось прочитать файл (строка длиннее 16 МБ)";
    QTest::newRow("endless line, blocks of 1 MB")
        << 3 << (1 << 20) << 7 << QByteArray(17 << 20, 'x') << "не удалось прочитать файл (строка длиннее 16 МБ)";
}

// The first bad line in file order stops the file with its own number, wherever the blocks end; the
// lines after it count for nothing, and the failed file's users vanish with it.
void tst_LogImport::badLineAtBlockEdge()
{
    QFETCH(int, blockLines);
    QFETCH(int, blockBytes);
    QFETCH(int, badAt);
    QFETCH(QByteArray, badLine);
    QFETCH(QString, what);
    TestDatabase t;
    t.addUser("OLD");
    QByteArray bytes;
    // The bad line takes the place of line badAt and is not inserted, so the file has nine lines
    // in every row and line numbers need no adjusting.
    for (int line = 1; line <= 9; ++line) {
        if (line == badAt)
            bytes += badLine;
        else if (line % 2)
            bytes += "03/01/24\tP\tu" + QByteArray::number(line) + "\t" + QByteArray::number(line) +
                     "\tRequested:\thttp://a/";
        else
            bytes += "03/01/24\tP\tu\t" + QByteArray::number(line - 1) + "\tTraffic\t-\t-\t1\t2";
        // A second bad line after the first must not be the one named.
        if (line == badAt + 1)
            bytes += "\tTraffic";
        bytes += "\r\n";
    }
    QFile f(t.folder() + "/edge.log");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QStringList shown;
    Progress progress{[&](const QString& s) { shown << s; }, {}, {}};
    UserDirectory users(t.db());
    ImportBatch batch{t.db(), users, progress, {}, {}, {}};
    batch.options.blockLines = static_cast<std::size_t>(blockLines);
    batch.options.blockBytes = static_cast<std::size_t>(blockBytes);
    batch.options.threads = 3;
    const BatchResult r = batch.run({f.fileName()});
    QVERIFY(r.error);
    QCOMPARE(r.error->message(), badLineMessage(f.fileName(), badAt, what));
    // The file is not listed as imported. The good lines before the bad one may already have been
    // parsed and paired, yet neither rows nor users of them may stay.
    QVERIFY(r.files.isEmpty());
    QCOMPARE(t.count("Traf"), 0);
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Users"), "OLD");
    // The failure must come before aggregation starts, so its text must never have been shown.
    QVERIFY(!shown.contains("Обработка лог-файла"));
}

// More logins and hosts than the reading thread numbers: the rest are looked up on the import's side.
void tst_LogImport::manyDistinctTexts()
{
    QStringList lines;
    for (int i = 0; i < 20000; ++i) {
        // 17001 different logins: the last 2999 of the 20000 sessions reuse u0 to u2998. Each host
        // is new, so there are as many rows as sessions.
        const QString login = "u" + QString::number(i % 17001);
        const QString host = "h" + QString::number(i) + ".example";
        // The day runs from 01 to 28, padded to two digits, because the import refuses both an
        // invalid date and a one-digit day.
        lines << QString("03/%1/24\tP\t%2\t%3\tRequested:\thttp://%4/x")
                     .arg(1 + i % 28, 2, 10, QChar('0'))
                     .arg(login)
                     .arg(i)
                     .arg(host);
        lines << QString("03/%1/24\tP\t%2\t%3\tTraffic\t-\t-\t%4\t5")
                     .arg(1 + i % 28, 2, 10, QChar('0'))
                     .arg(login)
                     .arg(i)
                     .arg(i);
    }
    TestDatabase t;
    LogWriter w;
    for (const QString& l : lines)
        w.raw(l);
    const QString path = w.write(t.folder() + "/many.log");
    ImportOptions options;
    options.blockLines = 64;
    // Inside the file's transaction, as in a batch, so the many new users are not committed one by one.
    Transaction tx(t.db());
    const ImportStats stats = importOne(t, path, options);
    tx.commit();
    QVERIFY(!stats.staged);
    QCOMPARE(storedRows(t.db(), "Traf"), expectedRows(lines));
    QCOMPARE(t.count("Users"), 17001);
    // New users get their ids in file order, even when login texts are looked up by different
    // sides, so the last login seen for the first time has the highest id.
    QCOMPARE(t.scalar("SELECT name FROM Users ORDER BY id DESC LIMIT 1"), "U17000");
}

void tst_LogImport::sumPastSixtyFourBits_data()
{
    QTest::addColumn<bool>("staged");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("badLineAfter");
    QTest::newRow("in memory, one part") << false << 1 << false;
    QTest::newRow("in memory, many parts") << false << 6 << false;
    QTest::newRow("in memory, many parts, a bad line after") << false << 6 << true;
    QTest::newRow("staging table") << true << 1 << false;
}

// A session whose traffic sums past 64 bits fails the file as the engine's SUM does, wherever the pairing
// runs, and before a bad line further on; nothing of the file is written.
void tst_LogImport::sumPastSixtyFourBits()
{
    QFETCH(bool, staged);
    QFETCH(int, threads);
    QFETCH(bool, badLineAfter);
    TestDatabase t;
    LogWriter w;
    for (int i = 0; i < 50; ++i)
        w.request("03/01/24", "u" + QString::number(i % 5), i, "a.example")
            .traffic("03/01/24", "u" + QString::number(i % 5), i, 1, 2);
    w.request("03/01/24", "big", 100, "b.example");
    w.raw("03/01/24\tP\tbig\t100\tTraffic\t-\t-\t9223372036854775807\t1");
    w.raw("03/01/24\tP\tbig\t100\tTraffic\t-\t-\t1\t1");
    if (badLineAfter)
        w.raw("03/01/24\tP\tbad");
    const QString path = w.write(t.folder() + "/big.log");
    ImportOptions options;
    options.staged = staged;
    options.threads = threads;
    // Blocks of about a line or two, so the two large traffic lines and the bad one need not
    // arrive together.
    options.blockBytes = 64;
    QString what;
    // Stays -1 if the failure arrives as a DbError, which gives no line here. The check for 102
    // therefore requires an ImportError in every row of the table.
    std::int64_t line = -1;
    {
        // As in a batch: the file's transaction is rolled back.
        Transaction tx(t.db());
        // The transaction is never committed. It ends with this block, so the rollback is over
        // before Traf is counted below.
        try {
            importOne(t, path, options);
        } catch (const DbError& e) {
            what = e.message();
        } catch (const ImportError& e) {
            QCOMPARE(e.cause(), ImportError::Cause::Database);
            what = e.reason();
            line = e.line();
        }
    }
    // Either way, the line that takes the file's sum past 64 bits (its session's passes a line later).
    QCOMPARE(what, "сумма байт не помещается в 64 бита");
    QCOMPARE(line, 102);
    QCOMPARE(t.count("Traf"), 0);
}

// Runs without a GUI, so no display is needed. As the Q_OBJECT class is declared in this source
// file, its generated moc code has to be included at the end.
QTEST_GUILESS_MAIN(tst_LogImport)
#include "tst_logimport.moc"

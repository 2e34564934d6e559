/*
 * Imports a made-up proxy log as it grows and checks that the database ends up equal to one import
 * of the finished log. makeLog gives the bytes; each test writes a beginning of them to
 * access.log, imports it, then writes more to the same path and imports again, through Batch in
 * this process or through the real program. Except in otherZoneReplaces, a second TestDatabase
 * takes the finished log in one go and factsOf reads both for comparison. The tests share the TZ
 * variable of the process, so one that changes it has to put it back.
 */
#include "ImportFixture.h"

#include "data/Database.h"
#include "data/Statement.h"
#include "import/ImportBatch.h"
#include "import/ImportLedger.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <random>

// A log that grows while it is imported every few minutes: each import reads on from where the last one ended,
// and after the last the database holds what one import of the whole file would give.
namespace {

enum class Format
{
    Squid,
    W3c,
    WinGate,
};

const char* nameOf(Format f)
{
    return f == Format::Squid ? "squid" : f == Format::W3c ? "w3c" : "wingate";
}

// A day's log of about `lines` lines: a few users, sites and days; W3C's "#Fields:" changes on the way, a WinGate
// session's lines lie far apart (so the cuts fall between them).
QByteArray makeLog(Format format, int lines)
{
    QByteArray out;
    // The fixed seed and the plain remainder give the same log on each call, so a failure can be
    // repeated. The C++ standard fixes the numbers of mt19937 but not those of its distributions.
    std::mt19937 random(11);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    if (format == Format::W3c)
        out += "#Software: a proxy\n#Version: 1.0\n#Date: 2024-06-01 00:00:00\n"
               "#Fields: date time c-ip cs-username cs-uri sc-status sc-bytes cs-bytes\n";
    for (int i = 0; i < lines; ++i) {
        const int user = pick(9);
        const int site = pick(40);
        // Integer division makes three equal days: with 30000 lines, i = 9999 gives 1 + 29997 /
        // 30000 = 1, i = 10000 gives 2 and i = 29999 gives 3.
        const int day = 1 + i * 3 / lines;
        switch (format) {
        case Format::Squid:
            // The base is midnight UTC of 1 June 2024, so day 1 falls on 2 June; the time rises by
            // a second a line. One arg call fills both places of %4, which ties the address to the
            // user.
            out += QStringLiteral("%1.%2 %3 10.0.0.%4 TCP_MISS/%5 %6 GET http://s%7.example/p user%4 "
                                  "DIRECT/93.184.216.34 text/html\n")
                       .arg(1717200000 + day * 86400 + i)
                       .arg(i % 1000, 3, 10, QLatin1Char('0'))
                       .arg(100 + pick(900), 6)
                       .arg(user)
                       .arg(pick(20) == 0 ? 407 : 200)
                       .arg(pick(100000))
                       .arg(site)
                       .toLatin1();
            break;
        case Format::W3c:
            // From here a line has neither date nor user name, and its columns differ. An import
            // that goes on in this half has to know the field list and the day from what was read
            // before.
            if (i == lines / 2)
                out += "#Fields: time c-ip cs-username cs-host sc-bytes\n";
            if (i < lines / 2)
                out += QStringLiteral("2024-06-0%1 10:%2:00 10.0.0.%3 user%3 http://s%4.example/p 200 %5 %6\n")
                           .arg(day)
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(user)
                           .arg(site)
                           .arg(pick(100000))
                           .arg(pick(1000))
                           .toLatin1();
            else
                out += QStringLiteral("11:%1:00 10.0.0.%2 - s%3.example %4\n")
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(user)
                           .arg(site)
                           .arg(pick(100000))
                           .toLatin1();
            break;
        case Format::WinGate: {
            // Sessions of ten lines spread over a hundred: requests and traffic far apart.
            const int session = i / 100 * 10 + i % 10;
            // The day comes from the session and not from the line, so a session stays within one
            // date. With 30000 lines the last session is 2999, and 2999 * 3 / 3001 = 2 makes it
            // day 3. The + 1 keeps the divisor above zero for fewer than ten lines.
            const QString dayText = QStringLiteral("06/0%1/24 10:00:00").arg(1 + session * 3 / (lines / 10 + 1));
            const QString login = QStringLiteral("USER%1").arg(session % 9);
            if (pick(3) == 0)
                out += (dayText + "\tWWW Proxy\t" + login + "\t" + QString::number(session) + "\tRequested:\thttp://s" +
                        QString::number(pick(40)) + ".example/p\t\r\n")
                           .toLatin1();
            else
                out += (dayText + "\tWWW Proxy\t" + login + "\t" + QString::number(session) + "\tTraffic\t\t\t" +
                        QString::number(pick(1000)) + "\t" + QString::number(pick(100000)) + "\r\n")
                           .toLatin1();
            break;
        }
        }
    }
    return out;
}

// The figures of the database that must not depend on how the file came in.
struct Facts
{
    QList<Row> rows;
    QStringList ledger;
};

Facts factsOf(Database& db)
{
    Facts f;
    f.rows = storedRows(db);
    // The path and time of the file are not among the columns, because the two databases read
    // their files from different folders at different times. The digests are, so a continued
    // record must end with the values of a single pass.
    Statement s = db.prepare(QStringLiteral(
        "SELECT content_size, digest, head_digest, block_digests, lines, rows, "
        "rows_send, rows_recv, log_send, log_recv, "
        "left_out_lines, left_out_bytes, unended_bytes, bad_lines, bad_bytes, bad_sample FROM Imports ORDER BY id"));
    while (s.step()) {
        QStringList values;
        for (int i = 0; i < s.columnCount(); ++i)
            values << s.text(i);
        f.ledger << values.join(QLatin1Char(','));
    }
    return f;
}

// The rows of the record hold what the record says they do.
void checkReconciled(Database& db)
{
    // Subqueries rather than a join, so that the number of rows cannot multiply the sums. coalesce
    // turns the NULL sum of a record without rows into 0.
    Statement s = db.prepare(QStringLiteral(
        "SELECT i.id, i.rows, i.rows_send, i.rows_recv, (SELECT count(*) FROM Traf t WHERE t.import_id = i.id), "
        "(SELECT coalesce(sum(send), 0) FROM Traf t WHERE t.import_id = i.id), "
        "(SELECT coalesce(sum(recv), 0) FROM Traf t WHERE t.import_id = i.id) FROM Imports i"));
    while (s.step()) {
        // A failed QCOMPARE returns from this function alone and its caller goes on, so a caller
        // that must stop has to ask QTest::currentTestFailed().
        QCOMPARE(s.int64(4), s.int64(1));
        QCOMPARE(s.int64(5), s.int64(2));
        QCOMPARE(s.int64(6), s.int64(3));
    }
}

// Gives one string per report file, its name before its text, so that a renamed file shows as a
// difference too. On failure the list has a single entry: the error text, or the name of the file
// that could not be opened.
QStringList reportFiles(const QString& database, const QString& out)
{
    QDir().mkpath(out);
    const CliResult r = runKelvora({"report", "--database", database, "--from", "2024-06-01", "--to", "2024-06-30",
                                    "--all-users", "--full", "--summary", "--csv", "--out", out});
    if (r.exitCode != 0)
        return {r.err};
    QStringList contents;
    for (const QString& name : QDir(out).entryList(QDir::Files, QDir::Name)) {
        QFile f(QDir(out).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return {name};
        contents << name + QLatin1Char('\n') + QString::fromUtf8(f.readAll());
    }
    return contents;
}

} // namespace

class tst_GrownLog : public QObject
{
    Q_OBJECT

private slots:
    // Set before the first import and inherited by the programs the tests start, so days are
    // counted in one zone wherever the import runs.
    void initTestCase() { qputenv("TZ", "Europe/Moscow"); }
    void grownInPieces_data();
    void grownInPieces();
    void twoAtOnceAddItOnce();
    void otherZoneReplaces();
    void configuredLogsAsTheTimerRunsThem();
    void completedLastLineGrown();
};

void tst_GrownLog::grownInPieces_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("garbage");
    for (const Format f : {Format::Squid, Format::W3c, Format::WinGate})
        QTest::addRow("%s", nameOf(f)) << int(f) << 30000 << 60 << 0;
    // Skipped lines are counted over the continuations, with their numbers in the whole file.
    QTest::addRow("squid, bad lines skipped") << int(Format::Squid) << 20000 << 40 << 30;
}

// The file grown in random pieces, cut inside lines too, and imported after each: the rows, the record's digests
// and sums and the report files are those of one import of the final file.
void tst_GrownLog::grownInPieces()
{
    QFETCH(int, format);
    QFETCH(int, lines);
    QFETCH(int, steps);
    QFETCH(int, garbage);
    QByteArray log = makeLog(Format(format), lines);
    for (int i = 1; i <= garbage; ++i) {
        // Finds the first line end after i / (garbage + 1) of the log and inserts behind it, so
        // the garbage stands between whole lines. With 30 of them the last search starts at 30/31,
        // where a line end still follows because the log ends with one.
        const qsizetype at = log.indexOf('\n', log.size() * i / (garbage + 1)) + 1;
        log.insert(at, QByteArray("garbage \x01 line ") + QByteArray::number(i) + '\n');
    }
    TestDatabase grown;
    const QString path = grown.folder() + "/access.log";
    std::mt19937 random(5);
    std::vector<qsizetype> cuts;
    // Sorted, the cuts make the file grow from step to step; two equal ones import an unchanged
    // file again. The full size comes last, so the final import sees the whole log.
    for (int i = 0; i < steps - 1; ++i)
        cuts.push_back(static_cast<qsizetype>(random() % static_cast<unsigned>(log.size())));
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(log.size());
    int continued = 0;
    for (const qsizetype cut : cuts) {
        writeFile(path, log.left(cut));
        Batch b(grown.db());
        // The single import further down leaves the block size and the threads at their defaults,
        // so the comparison also shows that neither changes the rows or the digests.
        b.batch.options.blockBytes = 5000;
        b.batch.options.threads = 3;
        b.batch.options.badLines = garbage > 0 ? BadLinePolicy::Skip : BadLinePolicy::Refuse;
        const BatchResult r = b.run({path});
        QVERIFY2(!r.error, r.error ? qPrintable(r.error->message()) : "");
        for (const ImportedFile& f : r.files)
            continued += f.continued ? 1 : 0;
        checkReconciled(grown.db());
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(ImportLedger::all(grown.db()).size(), 1);
    // WinGate sessions reach across the cuts, so none of the steps may count as continued. The
    // other formats must go on from the last end in more than half of them, at least 31 of 60; the
    // first import has nothing to go on from.
    if (Format(format) == Format::WinGate)
        QCOMPARE(continued, 0);
    else
        QVERIFY2(continued > steps / 2, qPrintable(QString::number(continued)));

    TestDatabase whole;
    const QString once = whole.folder() + "/access.log";
    writeFile(once, log);
    Batch b(whole.db());
    b.batch.options.badLines = garbage > 0 ? BadLinePolicy::Skip : BadLinePolicy::Refuse;
    QVERIFY(!b.run({once}).error);
    const Facts a = factsOf(grown.db());
    const Facts e = factsOf(whole.db());
    QCOMPARE(a.rows, e.rows);
    QCOMPARE(a.ledger, e.ledger);
    const QStringList reports = reportFiles(grown.path(), grown.folder() + "/out");
    // A failed report gives a list of one, and two equal failures would pass the comparison below;
    // asking for three files rules that out.
    QVERIFY(reports.size() >= 3);
    QCOMPARE(reports, reportFiles(whole.path(), whole.folder() + "/out"));
}

// Two programs read on the same grown file at once: its new bytes are added once.
void tst_GrownLog::twoAtOnceAddItOnce()
{
    const QByteArray log = makeLog(Format::Squid, 40000);
    TestDatabase t;
    const QString path = t.folder() + "/access.log";
    writeFile(path, log.left(log.size() / 3));
    Batch first(t.db());
    QVERIFY(!first.run({path}).error);
    writeFile(path, log);
    const QString database = t.path();
    // Both are started before either is waited for, so that they can overlap.
    QProcess a;
    QProcess b;
    a.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", database, path});
    b.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", database, path});
    QVERIFY(a.waitForFinished(120000));
    QVERIFY(b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    // Which of the two adds the lines is left to chance, so their outputs are read as one text.
    // The other must still end with 0.
    const QString said = QString::fromUtf8(a.readAllStandardError() + b.readAllStandardError());
    QCOMPARE(said.count(QStringLiteral(" дополнен: добавлено строк ")), 1);
    checkReconciled(t.db());

    TestDatabase whole;
    const QString once = whole.folder() + "/access.log";
    writeFile(once, log);
    Batch w(whole.db());
    QVERIFY(!w.run({once}).error);
    QCOMPARE(factsOf(t.db()).rows, factsOf(whole.db()).rows);
    QCOMPARE(factsOf(t.db()).ledger, factsOf(whole.db()).ledger);
    const QVector<LedgerEntry> entries = ImportLedger::all(t.db());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].continuations, 1);
    QVERIFY(!entries[0].continuedAt.isEmpty());
}

// The days of a continuation under another time zone would fall otherwise: the file is read whole and replaces its
// import, which the import says.
void tst_GrownLog::otherZoneReplaces()
{
    const QByteArray log = makeLog(Format::Squid, 2000);
    TestDatabase t;
    const QString path = t.folder() + "/access.log";
    writeFile(path, log.left(log.size() / 2));
    Batch first(t.db());
    QVERIFY(!first.run({path}).error);
    writeFile(path, log);
    qputenv("TZ", "UTC");
    Batch second(t.db());
    const BatchResult r = second.run({path});
    // Put back before the checks, because a failing one returns at once and would leave UTC to the
    // tests that follow.
    qputenv("TZ", "Europe/Moscow");
    QVERIFY(!r.error);
    QCOMPARE(r.files.size(), 1);
    QVERIFY(!r.files[0].continued);
    QVERIFY(r.files[0].replaced);
    // The note names the zone of the earlier import, so that zone has to be kept from one import
    // to the next.
    QVERIFY2(second.notes.join('\n').contains(
                 QStringLiteral("дни прежнего импорта считались в другом часовом поясе (TZ=Europe/Moscow)")),
             qPrintable(second.notes.join('\n')));
}

// The import timer's command: no log named, the configuration's; each run adds what the log has gained.
void tst_GrownLog::configuredLogsAsTheTimerRunsThem()
{
    const QByteArray log = makeLog(Format::Squid, 3000);
    TestDatabase t;
    QDir().mkpath(t.folder() + "/squid");
    const QString path = t.folder() + "/squid/access.log";
    const QString config = t.folder() + "/kelvora.conf";
    // The pattern is relative and has to lead to the squid folder beside the configuration file.
    writeFile(config, "logs = squid/access.log*\n");
    const QString database = t.path();
    writeFile(path, log.left(log.size() / 2));
    CliResult r = runKelvora({"import", "--config", config, "--database", database});
    QCOMPARE(r.exitCode, 0);
    writeFile(path, log);
    r = runKelvora({"import", "--config", config, "--database", database});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("Файл %1 дополнен: добавлено строк ").arg(path)), qPrintable(r.err));
    // The log has gained nothing since the last run, and that must still end with 0: a timer meets
    // it whenever the log stands still.
    r = runKelvora({"import", "--config", config, "--database", database});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("уже импортирован")), qPrintable(r.err));
    QCOMPARE(runKelvora({"import", "--database", database}).exitCode, 2);

    TestDatabase whole;
    const QString once = whole.folder() + "/access.log";
    writeFile(once, log);
    Batch w(whole.db());
    QVERIFY(!w.run({once}).error);
    QCOMPARE(factsOf(t.db()).rows, factsOf(whole.db()).rows);
}

// A record that took its unended last line (--complete) is not read on from there: the file's next bytes may be the
// rest of that line.
void tst_GrownLog::completedLastLineGrown()
{
    const QByteArray log = makeLog(Format::Squid, 2000);
    // This is the place of the line end itself, so left(cut) holds all the text of its last line
    // but not the '\n'. The importer cannot tell that from a line cut short.
    const qsizetype cut = log.indexOf('\n', log.size() / 2);
    TestDatabase t;
    const QString path = t.folder() + "/access.log";
    writeFile(path, log.left(cut));
    Batch first(t.db());
    first.batch.options.complete = true;
    QVERIFY(!first.run({path}).error);
    writeFile(path, log);
    Batch second(t.db());
    const BatchResult r = second.run({path});
    QVERIFY(!r.error);
    QCOMPARE(r.files.size(), 1);
    // With the file read whole, the line taken early is neither stored twice nor split in two, and
    // the facts below match a single import.
    QVERIFY(!r.files[0].continued);

    TestDatabase whole;
    const QString once = whole.folder() + "/access.log";
    writeFile(once, log);
    Batch w(whole.db());
    QVERIFY(!w.run({once}).error);
    QCOMPARE(factsOf(t.db()).rows, factsOf(whole.db()).rows);
    QCOMPARE(factsOf(t.db()).ledger, factsOf(whole.db()).ledger);
}

QTEST_GUILESS_MAIN(tst_GrownLog)
#include "tst_grownlog.moc"

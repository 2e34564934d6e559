// Imports beside other writers of the same file, and database failures in the middle of a batch.
#include "common/Progress.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/UserDirectory.h"
#include "import/ImportBatch.h"
#include "import/ImportVerb.h"
#include "reports/ReportWriters.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/SmallDisk.h"
#include "support/TestDatabase.h"
#include "users/UserRecords.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The logs share these logins, so imports running side by side all try to make the same users.
constexpr int kUsers = 50;

// A log of the same fifty users as every other, with traffic of its own; returns the bytes received.
std::int64_t writeUsersLog(const QString& path, int seed, int sessionsPerUser)
{
    LogWriter w;
    std::int64_t received = 0;
    for (int s = 0; s < sessionsPerUser; ++s)
        for (int u = 0; u < kUsers; ++u) {
            // Gives each pair of round and user its own session number: with 50 users, round 0
            // takes 1 to 50 and round 1 starts at 51. A repeated number would let one session's
            // traffic be joined to another's request.
            const int session = s * kUsers + u + 1;
            // The seed makes the amounts differ between logs, so a log lost or imported twice
            // shows in the total.
            const std::int64_t bytes = 1000 + seed * 7 + u * 13 + s;
            w.request("03/01/24", QStringLiteral("user%1").arg(u), session,
                      QStringLiteral("http://s%1.example/").arg((s + seed) % 17));
            w.traffic("03/01/24", QStringLiteral("user%1").arg(u), session, 1, bytes);
            received += bytes;
        }
    w.write(path);
    return received;
}

// Writes one request and one traffic line with 1 byte sent, and returns the path for passing
// straight to an import.
QString writeLog(const QString& path, const QString& login, std::int64_t bytes)
{
    LogWriter w;
    w.request("03/01/24", login, 1, "http://site.example/").traffic("03/01/24", login, 1, 1, bytes);
    return w.write(path);
}

// Two traffic lines of one session whose sum does not fit 64 bits: the second one fails.
QString writeOverflowLog(const QString& path)
{
    LogWriter w;
    w.request("03/01/24", "second", 2, "http://big.example/")
        .traffic("03/01/24", "second", 2, 1, 9000000000000000000LL)
        .traffic("03/01/24", "second", 2, 1, 9000000000000000000LL);
    return w.write(path);
}

// The traffic report's total of every user over the day of the logs.
QString reportedTotal(const QString& database, const QString& folder)
{
    const CliResult r = runKelvora(
        {"report", "--from", "03/01/24", "--to", "03/01/24", "--all-users", "--out", folder, "--database", database});
    // Failures come back as text in place of the total, so the caller's comparison shows what went
    // wrong.
    if (r.exitCode != 0)
        return r.err;
    // The report command prints the paths of the files it wrote, one per line. A line that cannot
    // be opened as a file is passed over.
    for (const QString& path : r.out.split('\n', Qt::SkipEmptyParts)) {
        QFile f(path.trimmed());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        // Finds the totals row, then takes the text between its first right-aligned paragraph tag
        // and the closing one: from "<p align=right>5</p>" comes "5".
        const qsizetype at = text.indexOf("<tr><td>Итого:</td><td><p align=right>");
        if (text.contains("Отчет по траффику") && at >= 0)
            return text.mid(at).section("<p align=right>", 1, 1).section("</p>", 0, 0);
    }
    return "no traffic report in " + r.out;
}

} // namespace

class tst_Writers : public QObject
{
    Q_OBJECT
private slots:
    void concurrentImportsMakeEachLoginOnce_data();
    void concurrentImportsMakeEachLoginOnce();
    void userMadeMeanwhileIsFound();
    void heldFileIsWaitedFor();
    void databaseFailureSaysWhatWasKept_data();
    void databaseFailureSaysWhatWasKept();
    void databaseFailureOnTheCommandLine();
    void fullDiskInTheMiddle();
};

void tst_Writers::concurrentImportsMakeEachLoginOnce_data()
{
    QTest::addColumn<int>("runs");
    QTest::newRow("two") << 2;
    QTest::newRow("four") << 4;
}

void tst_Writers::concurrentImportsMakeEachLoginOnce()
{
    QFETCH(int, runs);
    TestDatabase t;
    t.db().Close();
    std::int64_t received = 0;
    QStringList logs;
    for (int i = 0; i < runs; ++i) {
        logs << t.folder() + QStringLiteral("/%1.log").arg(i);
        received += writeUsersLog(logs.last(), i, 300);
    }
    std::vector<std::unique_ptr<QProcess>> imports;
    for (const QString& log : logs) {
        imports.push_back(std::make_unique<QProcess>());
        imports.back()->start(QStringLiteral(KELVORA_BINARY), {"import", "--database", t.path(), log});
    }
    for (auto& p : imports) {
        QVERIFY(p->waitForFinished(300000));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }
    t.db().open(Location(t.path()));
    QCOMPARE(t.count("Users"), kUsers);
    QCOMPARE(t.scalar("SELECT count(DISTINCT name) FROM Users"), QString::number(kUsers));
    QCOMPARE(t.scalar("SELECT count(*) FROM Traf WHERE user_id NOT IN (SELECT id FROM Users)"), "0");
    QCOMPARE(t.scalar("SELECT sum(recv) FROM Traf"), QString::number(received));
    t.db().Close();
    QTemporaryDir out;
    QCOMPARE(reportedTotal(t.path(), out.path()), FormatBytes(received));
}

void tst_Writers::userMadeMeanwhileIsFound()
{
    // The window adds a user after the batch has loaded its directory and before the log is written.
    TestDatabase t;
    const QString log = writeLog(t.folder() + "/a.log", "newuser", 42);
    Database window;
    window.open(Location(t.path()));
    const Progress progress;
    UserDirectory users(t.db());
    ImportBatch run{t.db(),
                    users,
                    progress,
                    nullptr,
                    [&](int, const QString&) {
                        QCOMPARE(UserRecords::addUser(window, "NEWUSER", "Новый"), UserRecords::Outcome::Done);
                    },
                    {}};
    const BatchResult result = run.run({log});
    QVERIFY2(!result.error, qPrintable(result.message()));
    QCOMPARE(t.scalar("SELECT group_concat(id || ':' || display) FROM Users"), "1:Новый");
    QCOMPARE(t.scalar("SELECT group_concat(user_id || ':' || recv) FROM Traf"), "1:42");

    // And the other way: the window, whatever its list shows, finds what an import made.
    const QString other = writeLog(t.folder() + "/b.log", "fromlog", 5);
    UserDirectory again(t.db());
    ImportBatch second{t.db(), again, progress, nullptr, nullptr, {}};
    QVERIFY(!second.run({other}).error);
    QCOMPARE(UserRecords::addUser(window, "FROMLOG", "x"), UserRecords::Outcome::Duplicate);
    QCOMPARE(UserRecords::changeUser(window, "NEWUSER", "FROMLOG", "x"), UserRecords::Outcome::Duplicate);
    QCOMPARE(t.count("Users"), 2);
}

void tst_Writers::heldFileIsWaitedFor()
{
    TestDatabase t;
    const QString log = writeLog(t.folder() + "/a.log", "waiter", 7);
    // Another program holds the write lock for longer than the other commands would wait.
    t.db().Execute("BEGIN IMMEDIATE");
    QProcess import;
    import.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", t.path(), log});
    QByteArray err;
    const QByteArray note = "База данных занята другой программой: импорт ждет ее освобождения (не дольше 10 мин.)\n";
    QElapsedTimer timer;
    timer.start();
    // Collects the error output in steps until the note appears, the import exits or a minute
    // passes. Checking the process state keeps an early failure from costing the full minute.
    while (!err.contains(note) && import.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        import.waitForReadyRead(200);
        err += import.readAllStandardError();
    }
    // Past the usual 10 s the import still waits.
    while (import.state() != QProcess::NotRunning && timer.elapsed() < 11000)
        import.waitForFinished(int(11000 - timer.elapsed()));
    // Frees the write lock and leaves no changes behind, so the import can go on by itself.
    t.db().Execute("ROLLBACK");
    QVERIFY(import.waitForFinished(60000));
    // Takes what was printed after the last read, so the failure text below is complete.
    err += import.readAllStandardError();
    QVERIFY2(err.contains(note), err.constData());
    QCOMPARE(import.exitCode(), 0);
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM Traf"), "7");
}

void tst_Writers::databaseFailureSaysWhatWasKept_data()
{
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QString>("where");
    // Either way the file's sum fails at the line that takes it past 64 bits.
    QTest::newRow("in memory") << false << ", строка 3";
    QTest::newRow("staged") << true << ", строка 3";
}

void tst_Writers::databaseFailureSaysWhatWasKept()
{
    QFETCH(bool, staged);
    QFETCH(QString, where);
    TestDatabase t;
    const QString a = writeLog(t.folder() + "/a.log", "first", 10);
    const QString b = writeOverflowLog(t.folder() + "/b.log");
    const QString c = writeLog(t.folder() + "/c.log", "third", 30);
    const Progress progress;
    UserDirectory users(t.db());
    ImportBatch batch{t.db(), users, progress, nullptr, nullptr, {}};
    batch.options.staged = staged;
    const BatchResult result = batch.run({a, b, c});
    QVERIFY(result.error);
    // The message names the file and line, says that the import stopped and lists the files that
    // were kept. Here its lines are separated by \r\n, while the command line test expects plain
    // \n.
    QCOMPARE(result.message(), "Ошибка в файле " + b + where +
                                   ": сумма байт не помещается в 64 бита.\r\nФайл не импортирован, импорт "
                                   "остановлен.\r\nИмпортированы полностью: a.log");
    QCOMPARE(result.files.size(), 1);
    // The database holds exactly the kept file.
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM Traf"), "10");
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Imports"), "a.log");
    // The failed file's user "second" is undone together with its traffic, and "third" is absent
    // because the batch stops before c.log.
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Users"), "FIRST");

    // Failing at the first file, nothing is in.
    UserDirectory again(t.db());
    // a.log is still in the database from the first batch, yet the list must say none: it covers
    // only the files of the batch that failed.
    ImportBatch first{t.db(), again, progress, nullptr, nullptr, {}};
    first.options.staged = staged;
    QVERIFY(first.run({b, c}).message().endsWith("\r\nИмпортированы полностью: нет"));
}

void tst_Writers::databaseFailureOnTheCommandLine()
{
    TestDatabase t;
    const QString a = writeLog(t.folder() + "/a.log", "first", 10);
    const QString a2 = writeLog(t.folder() + "/a2.log", "first", 20);
    const QString b = writeOverflowLog(t.folder() + "/b.log");
    const QString c = writeLog(t.folder() + "/c.log", "third", 30);
    t.db().Close();
    const CliResult r = runKelvora({"import", "--database", t.path(), a, a2, b, c});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out,
             a + ": прочитано строк 2, добавлено записей 1\n" + a2 + ": прочитано строк 2, добавлено записей 1\n");
    QVERIFY2(r.err.endsWith("\nОшибка в файле " + b +
                            ", строка 3: сумма байт не помещается в 64 бита.\nФайл не импортирован, импорт "
                            "остановлен.\nИмпортированы полностью: a.log, a2.log\n"),
             qPrintable(r.err));
    t.db().open(Location(t.path()));
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY rowid)"), "10,20");
}

void tst_Writers::fullDiskInTheMiddle()
{
    // The disk under a database file; a server's disk is the server's.
    KELVORA_FILE_ONLY();
    QTemporaryDir logs;
    const QString a = writeLog(logs.filePath("a.log"), "first", 10);
    LogWriter big;
    for (int s = 1; s <= 40000; ++s)
        big.request("03/01/24", "second", s, QStringLiteral("http://site%1.example/").arg(s))
            .traffic("03/01/24", "second", s, 1, s);
    const QString b = big.write(logs.filePath("b.log"));
    const QString c = writeLog(logs.filePath("c.log"), "third", 30);
    SmallDisk disk(512 * 1024);
    if (!disk.mounted())
        QSKIP("no small file system can be mounted here");
    const QString path = disk.filePath("kelvora.mdb");
    Schema::createDatabase(path);
    Database db;
    db.open(Location(path));
    UserDirectory users(db);
    const Progress progress;
    ImportBatch batch{db, users, progress, nullptr, nullptr, {}};
    const BatchResult result = batch.run({a, b, c});
    QCOMPARE(result.message(), "Ошибка в файле " + b +
                                   ": недостаточно места на диске.\r\nФайл не импортирован, импорт остановлен.\r\n"
                                   "Импортированы полностью: a.log");
    Recordset kept = db.OpenRecordset("SELECT group_concat(recv) || '|' || (SELECT group_concat(name) FROM Imports) "
                                      "FROM Traf");
    QCOMPARE(kept.Fields(0).toString(), "10|a.log");
}

QTEST_GUILESS_MAIN(tst_Writers)
#include "tst_writers.moc"

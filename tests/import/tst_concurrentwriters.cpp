#include "data/Database.h"
#include "data/Transaction.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

// Several programs writing one database at once, as several administrators and a nightly import do: each
// login stored once, each log's traffic counted once, the ledger equal to its rows.
class tst_ConcurrentWriters : public QObject
{
    Q_OBJECT

private slots:
    void importsAndUserAddsAtOnce();
    void writerBesideAHeldLock_data();
    void writerBesideAHeldLock();
    void writersBesideImports_data();
    void writersBesideImports();
    void stagingLeftoversWaitedForVisibly();
};

Q_DECLARE_METATYPE(WriteTables)

namespace {

// Squid lines of `users` logins, one second apart from `start`, with bytes that tell the lines apart.
QByteArray squidLines(int count, int start, const QString& prefix, int users)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("%1.000    150 10.0.0.%2 TCP_MISS/200 %3 GET http://site%4.example/ %5%6 DIRECT/1.2.3.4 "
                              "text/html\n")
                   .arg(1717200000 + start + i)
                   .arg(i % 200 + 1)
                   .arg(1000 + i)
                   .arg(i % 7)
                   .arg(prefix)
                   .arg(i % users)
                   .toUtf8();
    return out;
}

std::int64_t bytesOf(const QByteArray& lines)
{
    std::int64_t sum = 0;
    for (const QByteArray& line : lines.split('\n'))
        if (!line.isEmpty())
            sum += line.simplified().split(' ').at(4).toLongLong();
    return sum;
}

QString write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// One run of the program's command line on the test's database, to its end.
struct Run
{
    int exitCode = -1;
    QString err;
};

Run runProgram(TestDatabase& t, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(KELVORA_BINARY), QStringList(args) << QStringLiteral("--database") << t.path());
    Run run;
    if (!p.waitForFinished(120000))
        return run;
    run.exitCode = p.exitCode();
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace

void tst_ConcurrentWriters::importsAndUserAddsAtOnce()
{
    TestDatabase t;
    const QByteArray night = squidLines(400, 0, QStringLiteral("user"), 12);
    // The noon copy of the same log: its first lines, another digest.
    const QByteArray noon = night.left(night.indexOf('\n', night.size() / 2) + 1);
    const QByteArray other = squidLines(300, 5000, QStringLiteral("other"), 9);
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/noon")));
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/night")));
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/again")));
    const QStringList logs{write(t.folder() + QStringLiteral("/noon/access.log"), noon),
                           write(t.folder() + QStringLiteral("/night/access.log"), night),
                           write(t.folder() + QStringLiteral("/again/access.log"), night),
                           write(t.folder() + QStringLiteral("/other.log"), other)};
    for (const QString& log : logs)
        QVERIFY(!log.isEmpty());
    std::vector<std::unique_ptr<QProcess>> runs;
    const auto start = [&](const QStringList& args) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(KELVORA_BINARY), QStringList(args)
                                                               << QStringLiteral("--database") << t.path());
    };
    for (const QString& log : logs)
        start({QStringLiteral("import"), log});
    // Another administrator adds logins the logs bring too, in other letter cases.
    for (const char* login : {"user3", "USER5", "Other1", "newcomer"})
        start({QStringLiteral("user"), QStringLiteral("add"), QLatin1String(login)});
    for (const auto& run : runs)
        QVERIFY(run->waitForFinished(120000));
    for (const auto& run : runs) {
        const QString err = QString::fromUtf8(run->readAllStandardError());
        // A login an import stored first is refused as taken: no second row of it either way.
        const bool taken = run->arguments().first() == QLatin1String("user") && run->exitCode() == 1 &&
                           err.contains(QStringLiteral("уже существует"));
        QVERIFY2(run->exitCode() == 0 || taken, qPrintable(run->arguments().join(' ') + ": " + err));
    }
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users")),
             t.scalar(QStringLiteral("SELECT count(DISTINCT upper(name)) FROM Users")));
    QCOMPARE(t.count(QStringLiteral("Users")), 12 + 9 + 1);
    // The night copy once (the noon copy is its start, whichever came first), the other log once.
    QCOMPARE(t.scalar(QStringLiteral("SELECT sum(send) + sum(recv) FROM Traf")),
             QString::number(bytesOf(night) + bytesOf(other)));
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Imports WHERE target = 'Traf'")), "2");
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

void tst_ConcurrentWriters::writerBesideAHeldLock_data()
{
    QTest::addColumn<WriteTables>("held");
    QTest::addColumn<QStringList>("args");
    // On a server; on a file one lock holds every table, and every writer waits.
    QTest::addColumn<bool>("goesOn");
    const QStringList intoTraf{"import", "%DIR/traf.log"};
    const QStringList intoTmp{"import", "--temp", "%DIR/tmp.log"};
    QTest::newRow("Traf held: import into Tmp") << WriteTables::Traf << intoTmp << true;
    QTest::newRow("Traf held: import into Traf") << WriteTables::Traf << intoTraf << false;
    QTest::newRow("Traf held: undo of a Tmp import")
        << WriteTables::Traf << QStringList{"undo-import", "%TMPID"} << true;
    QTest::newRow("Traf held: purge of Traf")
        << WriteTables::Traf << QStringList{"purge", "--before", "2030-01-01"} << false;
    QTest::newRow("Traf held: user added") << WriteTables::Traf << QStringList{"user", "add", "vera"} << true;
    QTest::newRow("Traf held: user removed")
        << WriteTables::Traf << QStringList{"user", "remove", "--yes", "USER1"} << false;
    QTest::newRow("Tmp held: import into Traf") << WriteTables::Tmp << intoTraf << true;
    QTest::newRow("Tmp held: clearing Tmp") << WriteTables::Tmp << QStringList{"clear-temp"} << false;
    QTest::newRow("Tmp held: user renamed")
        << WriteTables::Tmp << QStringList{"user", "set-name", "USER1", "Анна"} << true;
    QTest::newRow("users held: import of known logins") << WriteTables::Directory << intoTraf << true;
    QTest::newRow("users held: import of a new login")
        << WriteTables::Directory << QStringList{"import", "%DIR/new.log"} << false;
    QTest::newRow("users held: group added")
        << WriteTables::Directory << QStringList{"group", "add", "Бухгалтерия"} << false;
}

// A writer of other tables than the held ones finishes while the lock is held; one of the same waits for
// it and goes on when it is let go. Shown by the lock held from the test, not by timing.
void tst_ConcurrentWriters::writerBesideAHeldLock()
{
    QFETCH(WriteTables, held);
    QFETCH(QStringList, args);
    QFETCH(bool, goesOn);
    TestDatabase t;
    QVERIFY(!write(t.folder() + QStringLiteral("/before.log"), squidLines(20, -86400 * 3, QStringLiteral("user"), 4))
                 .isEmpty());
    QVERIFY(!write(t.folder() + QStringLiteral("/traf.log"), squidLines(50, 0, QStringLiteral("user"), 4)).isEmpty());
    QVERIFY(!write(t.folder() + QStringLiteral("/tmp.log"), squidLines(40, 100, QStringLiteral("user"), 4)).isEmpty());
    QVERIFY(!write(t.folder() + QStringLiteral("/new.log"), squidLines(30, 200, QStringLiteral("fresh"), 1)).isEmpty());
    Run setup = runProgram(t, {QStringLiteral("import"), t.folder() + QStringLiteral("/before.log")});
    QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
    setup =
        runProgram(t, {QStringLiteral("import"), QStringLiteral("--temp"), t.folder() + QStringLiteral("/before.log")});
    QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
    const QString tmpId = t.scalar(QStringLiteral("SELECT id FROM Imports WHERE target = 'Tmp'"));
    for (QString& arg : args)
        arg.replace(QStringLiteral("%DIR"), t.folder()).replace(QStringLiteral("%TMPID"), tmpId);
    const std::int64_t counter = t.db().changeCounter();

    Database other;
    other.openLike(t.db());
    auto hold = std::make_unique<Transaction>(other, held);
    QProcess writer;
    writer.start(QStringLiteral(KELVORA_BINARY), QStringList(args) << QStringLiteral("--database") << t.path());
    if (goesOn && TestDatabase::onServer()) {
        QVERIFY(writer.waitForFinished(60000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
        QVERIFY(t.db().changeCounter() != counter);
    } else {
        // Still waiting, and nothing of it committed.
        QVERIFY(!writer.waitForFinished(1500));
        QCOMPARE(t.db().changeCounter(), counter);
    }
    hold.reset();
    QVERIFY(writer.state() == QProcess::NotRunning || writer.waitForFinished(60000));
    QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    QVERIFY(t.db().changeCounter() != counter);
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

void tst_ConcurrentWriters::writersBesideImports_data()
{
    QTest::addColumn<QStringList>("args");
    // The traffic bytes the tables hold at the end, as sums of the logs': "old", "night", "oldtmp", "tmp";
    // "tmp?" where the clearing may come before or after the import into Tmp.
    QTest::addColumn<QStringList>("traf");
    QTest::addColumn<QStringList>("tmp");
    QTest::newRow("undo") << QStringList{"undo-import", "%OLDID"} << QStringList{"night"}
                          << QStringList{"oldtmp", "tmp"};
    QTest::newRow("purge") << QStringList{"purge", "--before", "2024-05-28"} << QStringList{"night"}
                           << QStringList{"oldtmp", "tmp"};
    QTest::newRow("clearing") << QStringList{"clear-temp"} << QStringList{"old", "night"} << QStringList{"tmp?"};
    QTest::newRow("compaction") << QStringList{"compact"} << QStringList{"old", "night"}
                                << QStringList{"oldtmp", "tmp"};
}

// Imports into both tables (a log and its noon copy into Traf, another into Tmp) and another writer at
// once: every ledger record equal to its rows, the tables' bytes the logs' that remain.
void tst_ConcurrentWriters::writersBesideImports()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, traf);
    QFETCH(QStringList, tmp);
    TestDatabase t;
    // The old logs lie days before the others, which the purge keeps.
    std::map<QString, QByteArray> logs{
        {"old", squidLines(300, -86400 * 10, QStringLiteral("user"), 6)},
        {"oldtmp", squidLines(200, -86400 * 9, QStringLiteral("user"), 6)},
        {"night", squidLines(3000, 0, QStringLiteral("user"), 10)},
        {"tmp", squidLines(2000, 40000, QStringLiteral("user"), 8)},
    };
    logs["noon"] = logs["night"].left(logs["night"].indexOf('\n', logs["night"].size() / 2) + 1);
    QVERIFY(QDir().mkpath(t.folder() + QStringLiteral("/noon")));
    const auto pathOf = [&](const QString& name) {
        return name == QLatin1String("noon") ? t.folder() + QStringLiteral("/noon/night.log")
                                             : t.folder() + QLatin1Char('/') + name + QStringLiteral(".log");
    };
    for (const auto& [name, bytes] : logs)
        QVERIFY(!write(pathOf(name), bytes).isEmpty());
    Run setup = runProgram(t, {QStringLiteral("import"), pathOf("old")});
    QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
    setup = runProgram(t, {QStringLiteral("import"), QStringLiteral("--temp"), pathOf("oldtmp")});
    QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
    const QString oldId = t.scalar(QStringLiteral("SELECT id FROM Imports WHERE target = 'Traf'"));
    for (QString& arg : args)
        arg.replace(QStringLiteral("%OLDID"), oldId);

    std::vector<std::unique_ptr<QProcess>> runs;
    const auto start = [&](const QStringList& a) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(KELVORA_BINARY), QStringList(a) << QStringLiteral("--database") << t.path());
    };
    start({QStringLiteral("import"), pathOf("noon")});
    start({QStringLiteral("import"), QStringLiteral("--temp"), pathOf("tmp")});
    start(args);
    start({QStringLiteral("import"), pathOf("night")});
    for (const auto& run : runs) {
        QVERIFY(run->waitForFinished(120000));
        const QString err = QString::fromUtf8(run->readAllStandardError());
        // A file's compaction that an import overtook gives up and leaves the file as it was.
        const bool overtaken = !TestDatabase::onServer() && run->arguments().first() == QLatin1String("compact") &&
                               err.contains(QStringLiteral("База данных оставлена без изменений."));
        QVERIFY2(run->exitCode() == 0 || overtaken, qPrintable(run->arguments().join(' ') + ": " + err));
    }
    QCOMPARE(ledgerMismatches(t.db()), QString());
    const auto sumOf = [&](const QStringList& names) {
        std::int64_t sum = 0;
        for (const QString& name : names)
            sum += bytesOf(logs[name]);
        return QString::number(sum);
    };
    const auto bytesIn = [&](const QString& table) {
        return t.scalar(QStringLiteral("SELECT coalesce(sum(send) + sum(recv), 0) FROM %1").arg(table));
    };
    QCOMPARE(bytesIn(QStringLiteral("Traf")), sumOf(traf));
    if (tmp == QStringList{"tmp?"})
        QVERIFY2(bytesIn(QStringLiteral("Tmp")) == sumOf({}) || bytesIn(QStringLiteral("Tmp")) == sumOf({"tmp"}),
                 qPrintable(bytesIn(QStringLiteral("Tmp"))));
    else
        QCOMPARE(bytesIn(QStringLiteral("Tmp")), sumOf(tmp));
    // The totals are the records' sums too.
    for (const char* table : {"Traf", "Tmp"})
        QCOMPARE(t.scalar(QStringLiteral("SELECT coalesce(sum(rows_send) + sum(rows_recv), 0) FROM Imports "
                                         "WHERE target = '%1'")
                              .arg(QLatin1String(table))),
                 bytesIn(QLatin1String(table)));
}

// Rows an earlier version left in Tm: the import that empties them holds Tm's lock meanwhile, and another
// import says that it waits for it (on a server it would otherwise wait on their rows, unseen).
void tst_ConcurrentWriters::stagingLeftoversWaitedForVisibly()
{
    TestDatabase t;
    const QByteArray lines = squidLines(30, 0, QStringLiteral("user"), 3);
    const QString log = write(t.folder() + QStringLiteral("/tmp.log"), lines);
    QVERIFY(!log.isEmpty());
    t.db().Execute(QStringLiteral("INSERT INTO Tm (session_id, send, recv, data_type, url, user_id, dt) "
                                  "VALUES (1, 5, 6, 'Traffic', 'left.example', 1, '06/01/24')"));
    Database other;
    other.openLike(t.db());
    auto hold = std::make_unique<Transaction>(other, WriteTables::Traf);
    other.emptyStaging();
    QProcess import;
    import.start(QStringLiteral(KELVORA_BINARY),
                 {QStringLiteral("import"), QStringLiteral("--temp"), log, QStringLiteral("--database"), t.path()});
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            import.waitForReadyRead(50);
            err += import.readAllStandardError();
            return err.contains("импорт ждет") || import.state() == QProcess::NotRunning;
        },
        8000));
    QVERIFY2(import.state() == QProcess::Running, err.constData());
    hold.reset();
    QVERIFY(import.waitForFinished(60000));
    QVERIFY2(import.exitCode() == 0, (err + import.readAllStandardError()).constData());
    QCOMPARE(t.count(QStringLiteral("Tm")), 0);
    QCOMPARE(t.scalar(QStringLiteral("SELECT sum(send) + sum(recv) FROM Tmp")), QString::number(bytesOf(lines)));
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

QTEST_GUILESS_MAIN(tst_ConcurrentWriters)
#include "tst_concurrentwriters.moc"

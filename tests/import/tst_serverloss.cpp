#include "data/BulkAppend.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Location.h"
#include "data/Schema.h"
#include "data/Transaction.h"
#include "support/PgScratch.h"
#include "support/PrivatePgServer.h"
#include "support/TestDatabase.h" // ledgerMismatches

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// An import whose server goes away under it, as when it crashes or its postmaster is killed: the program
// ends with the reason in its own words and status 1, and the server, started again, holds every file
// imported before it went and nothing of the one it was writing.
class tst_ServerLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void importEndsWithTheReason_data();
    void importEndsWithTheReason();
    void guardsLetGoOfALostServer();

private:
    std::unique_ptr<PrivatePgServer> m_server;
};

namespace {

// A WinGate log of one request and one traffic line per session, every session on a site of its own.
void writeLog(const QString& path, int sessions, const char* login)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    for (int s = 0; s < sessions; ++s) {
        const QByteArray id = QByteArray::number(s);
        chunk += "03/01/24 10:00:00\tWWW Proxy\t" + QByteArray(login) + "\t" + id + "\tRequested:\thttp://site" + id +
                 ".example/page\tGET\r\n03/01/24 10:00:01\tWWW Proxy\t" + QByteArray(login) + "\t" + id +
                 "\tTraffic\t-\t-\t100\t2000\r\n";
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

} // namespace

void tst_ServerLoss::initTestCase()
{
    // Its own server: the run's shared one serves other tests meanwhile.
    m_server = std::make_unique<PrivatePgServer>();
}

void tst_ServerLoss::cleanupTestCase()
{
    m_server.reset();
}

void tst_ServerLoss::importEndsWithTheReason_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("while the log is read") << QStringLiteral("reading");
    QTest::newRow("while its rows are written") << QStringLiteral("writing");
}

void tst_ServerLoss::importEndsWithTheReason()
{
    QFETCH(QString, when);
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("1.log"));
    const QString second = dir.filePath(QStringLiteral("2.log"));
    writeLog(first, 1000, "first");
    writeLog(second, 400000, "second");
    auto scratch = std::make_unique<PgScratch>();
    const QString uri = scratch->uri();
    {
        QProcess before;
        before.start(QStringLiteral(KELVORA_BINARY), {"import", "--create", "--database", uri, first});
        QVERIFY(before.waitForFinished(120000));
        QVERIFY2(before.exitCode() == 0, before.readAllStandardError().constData());
    }

    QProcess p;
    p.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", uri, second});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    if (when == QLatin1String("reading")) {
        while (!err.contains("1 из 1") && p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            err += p.readAllStandardError();
        }
    } else {
        // The rows go to the server in one COPY inside the import's transaction.
        const QString copying = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1' AND "
                                               "state = 'active' AND query LIKE 'COPY%'")
                                    .arg(scratch->name());
        while (p.state() == QProcess::Running && PgScratch::value(QStringLiteral("postgres"), copying) == "0")
            p.waitForFinished(20);
    }
    QVERIFY2(p.state() == QProcess::Running, "the import ended before its server could be stopped");
    m_server->crash();
    const bool finished = p.waitForFinished(120000);
    // Up again before any check, so that a failed one leaves the next case a server.
    m_server->start();
    QVERIFY(finished);
    err += p.readAllStandardError();
    const QString message = QString::fromUtf8(err);
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1, qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Ошибка в файле ") + second +
                              QStringLiteral(": связь с сервером базы данных ") + Location(uri).shown() +
                              QStringLiteral(" потеряна")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Файл не импортирован, импорт остановлен.")), qPrintable(message));
    // The server's own shutdown warning is not passed on in its language beside the program's reason.
    QVERIFY2(!message.contains(QStringLiteral("WARNING")) && !message.contains(QStringLiteral("terminating")),
             qPrintable(message));

    {
        Database db;
        db.open(Location(uri));
        QCOMPARE(ledgerMismatches(db), QString());
        Statement records = db.prepare(QStringLiteral("SELECT count(*), (SELECT count(*) FROM Traf) FROM Imports"));
        QVERIFY(records.step());
        QCOMPARE(records.int64(0), 1);
        QCOMPARE(records.int64(1), 1000);
    }
    // Run again, the import takes the file in whole.
    QProcess again;
    again.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", uri, second});
    QVERIFY(again.waitForFinished(120000));
    QVERIFY2(again.exitCode() == 0, again.readAllStandardError().constData());
}

// What holds a connection when its server goes: a write transaction, a statement halfway through its rows, a
// bulk copy, the busy waits. Each lets go without a throw from its destructor, which would end the program.
void tst_ServerLoss::guardsLetGoOfALostServer()
{
    PgScratch scratch;
    Schema::createDatabase(scratch.uri());
    Database db;
    db.open(Location(scratch.uri()));
    db.Execute(QStringLiteral("INSERT INTO Groups (name) VALUES ('a'), ('b')"));
    db.setUsualBusyWait({10000, 0, {}, [] {}, {}});
    bool lost = false;
    {
        Transaction tx(db);
        db.setBusyWait({600000, 2000, {}, [] {}, {}});
        Statement groups = db.prepare(QStringLiteral("SELECT name FROM Groups"));
        QVERIFY(groups.step());
        BulkAppend rows(db, QStringLiteral("Groups"), {QStringLiteral("name")});
        rows.add(std::string_view("c"));
        rows.endRow();
        m_server->crash();
        try {
            db.Execute(QStringLiteral("DELETE FROM Tm"));
        } catch (const DbError& e) {
            lost = e.code() == DbCode::Server && e.message().contains(QStringLiteral("потеряна"));
        }
        db.resetBusyWaitQuietly();
    }
    db.clearUsualBusyWait();
    db.Close();
    m_server->start();
    QVERIFY(lost);
    db.open(Location(scratch.uri()));
    Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM Groups"));
    QVERIFY(count.step());
    QCOMPARE(count.int64(0), 2);
}

QTEST_GUILESS_MAIN(tst_ServerLoss)
#include "tst_serverloss.moc"

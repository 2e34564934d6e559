#include "support/TestDatabase.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// A log of sessions with one request and one traffic line each, written straight as bytes.
void writeLog(const QString& path, int sessions, const char* login, int sites = 500)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    for (int s = 0; s < sessions; ++s) {
        const QByteArray id = QByteArray::number(s);
        const QByteArray site = "site" + QByteArray::number(s % sites) + ".example";
        chunk += "03/01/24 10:00:00\tWWW Proxy\t" + QByteArray(login) + "\t" + id + "\tRequested:\thttp://" + site +
                 "/page\tGET\r\n03/01/24 10:00:01\tWWW Proxy\t" + QByteArray(login) + "\t" + id +
                 "\tTraffic\t-\t-\t100\t2000\r\n";
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

// Kills the program where it stands and opens the database it left; the engine must find it whole.
void killAndOpen(QProcess& p, Database& db, const QString& path)
{
    p.kill();
    p.waitForFinished();
    db.open(Location(path));
    if (TestDatabase::onServer()) {
        // The server ends the killed program's session and rolls back what it had not committed: no
        // session of it stays behind to hold a lock or commit later.
        const auto others = [&db] {
            Statement s = db.prepare("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND pid <> pg_backend_pid()");
            return s.step() ? s.int64(0) : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(others(), 0, 30000);
        return;
    }
    Statement check = db.prepare("PRAGMA integrity_check");
    QVERIFY(check.step());
    QCOMPARE(check.text(0), "ok");
}

} // namespace

class tst_ImportKill : public QObject
{
    Q_OBJECT
private slots:
    void killedImportKeepsWholeFiles();
    void killedUndoKeepsTheLedger();
};

void tst_ImportKill::killedImportKeepsWholeFiles()
{
    TestDatabase t;
    const QString first = t.folder() + "/1.log";
    const QString second = t.folder() + "/2.log";
    writeLog(first, 1000, "first");
    writeLog(second, 400000, "second");
    t.db().Close();

    QProcess p;
    p.setProgram(QStringLiteral(KELVORA_BINARY));
    p.setArguments({"import", "--database", t.path(), first, second});
    p.start();
    QVERIFY(p.waitForStarted());
    // Killed once the second file is under way.
    QByteArray err;
    while (!err.contains("2 из 2") && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    QTest::qWait(200);
    Database db;
    killAndOpen(p, db, t.path());
    if (QTest::currentTestFailed())
        return;
    Statement rows = db.prepare("SELECT u.name, count(*), sum(t.recv) FROM Traf t JOIN Users u ON u.id = t.user_id "
                                "GROUP BY u.name ORDER BY u.name");
    QVERIFY(rows.step());
    // The first file whole: 500 sites, 1000 sessions of 2000 bytes each.
    QCOMPARE(rows.text(0), "FIRST");
    QCOMPARE(rows.int64(1), 500);
    QCOMPARE(rows.int64(2), 2000000);
    // The second file whole or not at all.
    if (rows.step()) {
        QCOMPARE(rows.text(0), "SECOND");
        QCOMPARE(rows.int64(2), qint64(400000) * 2000);
        qWarning("the import ended before it was killed");
    }
    // The ledger holds the files that are in the table, with their sums, and nothing of the other.
    QCOMPARE(ledgerMismatches(db), QString());
    Statement records = db.prepare("SELECT group_concat(name) FROM Imports");
    QVERIFY(records.step());
    QVERIFY2(records.text(0) == "1.log" || records.text(0) == "1.log,2.log", qPrintable(records.text(0)));
}

void tst_ImportKill::killedUndoKeepsTheLedger()
{
    TestDatabase t;
    const QString first = t.folder() + "/1.log";
    const QString second = t.folder() + "/2.log";
    writeLog(first, 1000, "first");
    // A row for every session, so the undo has much to delete.
    writeLog(second, 300000, "second", 300000);
    t.db().Close();
    QProcess import;
    import.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", t.path(), first, second});
    QVERIFY(import.waitForFinished(300000));
    QCOMPARE(import.exitCode(), 0);

    QProcess p;
    p.start(QStringLiteral(KELVORA_BINARY), {"undo-import", "--database", t.path(), "2", "1"});
    QVERIFY(p.waitForStarted());
    QTest::qWait(150);
    Database db;
    killAndOpen(p, db, t.path());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ledgerMismatches(db), QString());
    // Both undone or neither.
    Statement records = db.prepare("SELECT count(*), (SELECT count(*) FROM Traf) FROM Imports");
    QVERIFY(records.step());
    if (records.int64(0) == 0) {
        QCOMPARE(records.int64(1), 0);
        qWarning("the undo ended before it was killed");
    } else {
        QCOMPARE(records.int64(0), 2);
        QCOMPARE(records.int64(1), 300000 + 500);
    }
}

QTEST_GUILESS_MAIN(tst_ImportKill)
#include "tst_importkill.moc"

#include "data/Connection.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/SchemaHistory.h"
#include "data/TableIds.h"
#include "data/Transaction.h"
#include "maintenance/Backup.h"
#include "maintenance/CopyDatabase.h"
#include "maintenance/OperationVerbs.h"
#include "maintenance/ServerRestore.h"
#include "support/CliRunner.h"
#include "support/PgScratch.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>

using Maintenance::copyDatabase;
using Maintenance::CopyRefused;

// Copying a database's whole history into an empty one, a file or a server's, either way.
class tst_CopyDatabase : public QObject
{
    Q_OBJECT

private slots:
    void copyKeepsEveryRowAndTheNextIds_data();
    void copyKeepsEveryRowAndTheNextIds();
    void copyAfterTheNewestRowsWent_data();
    void copyAfterTheNewestRowsWent();
    void roundTripThroughTheOtherEngine();
    void loginsThatFoldAlikeAreRefused();
    void targetWithRowsIsRefused();
    void emptyValueOfAnOlderFileIsNamed_data();
    void emptyValueOfAnOlderFileIsNamed();
    void verbPrintsWhatAgreed();
    void verbRefusesAPasswordInAUri();
    void backupIsAFileOfTheProgram();
    void restoreReplacesAServersContents();
    void restoreRefusedWhileAnotherSessionHoldsTheTables();
    void restoreAfterTheNewestRowsWent();
    void aNewerVersionsFileIsRefused();
    void anEarlierVersionsFileIsCopied_data();
    void anEarlierVersionsFileIsCopied();
    void killedCopyLeavesNoTarget();
};

namespace {

const char* const kTables[] = {"Users",   "Groups",    "Ingroup", "Imports", "Aliases",
                               "Denials", "CacheHits", "Traf",    "Tmp"};

// Every row of the program's tables, in one order whatever the engine stored them in.
QString dump(Database& db)
{
    QString out;
    for (const char* table : kTables) {
        const QString columns = QString::fromLatin1(table) == QLatin1String("Users")
                                    ? QStringLiteral("id, name, display")
                                    : QStringLiteral("*");
        Statement s = db.prepare(QStringLiteral("SELECT %1 FROM %2").arg(columns, QLatin1String(table)));
        QStringList rows;
        while (s.step()) {
            QStringList values;
            for (int c = 0; c < s.columnCount(); ++c)
                values << (s.isNull(c) ? QStringLiteral("<null>") : s.text(c));
            rows << values.join(QLatin1Char('|'));
        }
        rows.sort();
        out += QLatin1String(table) + QLatin1Char('\n') + rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    for (const char* table : {"Users", "Groups", "Imports"})
        out += QStringLiteral("next %1 %2\n").arg(QLatin1String(table)).arg(TableIds::next(db, QLatin1String(table)));
    return out;
}

// A small history with the awkward parts: a removed user's id, rows from before the ledger, a merged login.
void fill(TestDatabase& t)
{
    const auto anna = t.addUser(QStringLiteral("ANNA"), QStringLiteral("Анна Петрова"));
    const auto gone = t.addUser(QStringLiteral("GONE"));
    // A name with the characters a server's rows escape on their way: tab, line ends, backslash.
    const auto boris = t.addUser(QStringLiteral("БОРИС"), QStringLiteral("Борис\tБ.\r\nотдел \\ 2"));
    t.db().Execute(QStringLiteral("DELETE FROM Users WHERE id = ?1"), {gone});
    const auto group = t.addGroup(QStringLiteral("Бухгалтерия"));
    t.addMember(anna, group);
    t.addMember(boris, group);
    t.db().Execute(QStringLiteral(
        "INSERT INTO Imports (target, path, name, file_size, file_mtime, content_size, digest, head_digest, "
        "imported_at, "
        "lines, rows, rows_send, rows_recv, log_send, log_recv, block_digests) VALUES ('Traf', "
        "'/var/log/squid/access.log', 'access.log', 300, '2024-06-02T00:00:00Z', 300, 'aa', 'bb', "
        "'2024-06-02T01:00:00Z', 3, 2, 10, 7000, 10, 7000, '0123456789abcdef0123456789abcdef')"));
    t.addTraffic(QStringLiteral("Traf"), anna, QStringLiteral("example.com"), 10, 5000, QStringLiteral("06/01/24"));
    t.addTraffic(QStringLiteral("Traf"), boris, QStringLiteral("пример.рф"), 0, 2000, QStringLiteral("06/01/24"));
    t.db().Execute(QStringLiteral("UPDATE Traf SET import_id = 1"));
    t.db().Execute(QStringLiteral("UPDATE Imports SET denied_lines = 1, denied_bytes = 900, denials = 1, "
                                  "denial_bytes = 900, cache_bytes = 3000, rules = 2"));
    t.db().Execute(QStringLiteral("INSERT INTO Denials (user_id, url, requests, bytes, dt, import_id) VALUES (?1, "
                                  "'blocked.example', 1, 900, '06/01/24', 1)"),
                   {anna});
    t.db().Execute(
        QStringLiteral("INSERT INTO CacheHits (user_id, bytes, dt, import_id) VALUES (?1, 3000, '06/01/24', 1)"),
        {anna});
    // Rows of files imported before the ledger carry no import.
    t.addTraffic(QStringLiteral("Traf"), anna, QStringLiteral("old.example"), 1, 2, QStringLiteral("05/31/24"));
    t.addTraffic(QStringLiteral("Tmp"), boris, QStringLiteral("tmp.example"), 3, 4, QStringLiteral("06/03/24"));
    t.db().Execute(QStringLiteral("INSERT INTO Aliases (folded, alias, user_id) VALUES ('acme\\\\anna', "
                                  "'ACME\\\\anna', ?1)"),
                   {anna});
}

QString writeLog(const TestDatabase& t, const QString& name, const char* login)
{
    const QString path = t.folder() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QByteArray("1717200000.000    150 10.0.0.1 TCP_MISS/200 5120 GET http://example.com/ ") + login +
            " DIRECT/1.2.3.4 text/html\n");
    return path;
}

void runOn(const TestDatabase& t, QStringList args)
{
    args << QStringLiteral("--database") << t.path();
    const CliResult r = runKelvora(args);
    if (r.exitCode != 0)
        throw std::runtime_error((args.join(QLatin1Char(' ')) + QStringLiteral(": ") + r.err).toStdString());
}

// An administrator's routine after the history: the newest import undone, a temporary import cleared, the
// newest user removed. Their ids are handed out and gone, and only the tables' sequences still know them.
void removeTheNewest(TestDatabase& t)
{
    runOn(t, {QStringLiteral("import"), writeLog(t, QStringLiteral("a.log"), "ivanov")});
    runOn(t, {QStringLiteral("import"), QStringLiteral("--temp"), writeLog(t, QStringLiteral("b.log"), "petrov")});
    runOn(t, {QStringLiteral("clear-temp")});
    runOn(t, {QStringLiteral("undo-import"), QStringLiteral("2")});
    runOn(t, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("last")});
    runOn(t, {QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("--yes"), QStringLiteral("LAST")});
}

std::int64_t addUserTo(Database& db, const QString& login)
{
    Transaction tx(db);
    const std::int64_t id =
        db.insertReturningId(QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?1)"), {login});
    tx.commit();
    return id;
}

// Where a copy goes: a new file beside the test's database, or an empty database of the server.
struct Target
{
    QString location;
    std::unique_ptr<PgScratch> server;
    Target(const TestDatabase& t, bool onServer, const QString& name = QStringLiteral("copy.mdb"))
    {
        if (onServer) {
            server = std::make_unique<PgScratch>();
            location = server->uri();
        } else {
            location = t.folder() + QLatin1Char('/') + name;
        }
    }
};

} // namespace

void tst_CopyDatabase::copyKeepsEveryRowAndTheNextIds_data()
{
    QTest::addColumn<bool>("toServer");
    QTest::newRow("into a file") << false;
    QTest::newRow("into a server's database") << true;
}

void tst_CopyDatabase::copyKeepsEveryRowAndTheNextIds()
{
    QFETCH(bool, toServer);
    TestDatabase t;
    fill(t);
    const QString before = dump(t.db());
    Target target(t, toServer);
    const Maintenance::CopyResult result = copyDatabase(t.db().location(), Location(target.location));
    QCOMPARE(result.tables.size(), 9);
    QCOMPARE(result.tables.last().table, "Tmp");
    Database copy;
    copy.open(Location(target.location));
    QCOMPARE(dump(copy), before);
    QCOMPARE(dump(t.db()), before);
    if (!toServer) {
        // Filled with a rollback journal, the file is given its write-ahead log back.
        Statement journal = copy.prepare(QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(journal.step());
        QCOMPARE(journal.text(0), "wal");
    }
    // The removed user's id stays handed out in the copy too.
    Transaction tx(copy);
    const std::int64_t id =
        copy.insertReturningId(QStringLiteral("INSERT INTO Users (name, display) VALUES ('NEW', 'NEW')"));
    tx.commit();
    QCOMPARE(id, 4);
}

void tst_CopyDatabase::copyAfterTheNewestRowsWent_data()
{
    copyKeepsEveryRowAndTheNextIds_data();
}

void tst_CopyDatabase::copyAfterTheNewestRowsWent()
{
    QFETCH(bool, toServer);
    TestDatabase t;
    fill(t);
    removeTheNewest(t);
    QCOMPARE(TableIds::next(t.db(), QStringLiteral("Imports")), 4);
    const QString before = dump(t.db());
    Target target(t, toServer);
    const CliResult r = runVerb(runCopyDatabaseVerb, {t.path(), target.location});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    Database copy;
    copy.open(Location(target.location));
    QCOMPARE(dump(copy), before);
    // Both hand the same id out next, and neither an id already handed out.
    const std::int64_t there = addUserTo(t.db(), QStringLiteral("NEXT"));
    QCOMPARE(addUserTo(copy, QStringLiteral("NEXT")), there);
    QVERIFY(there > 5);
}

void tst_CopyDatabase::roundTripThroughTheOtherEngine()
{
    TestDatabase t;
    fill(t);
    const QString before = dump(t.db());
    Target there(t, !TestDatabase::onServer());
    copyDatabase(t.db().location(), Location(there.location));
    Target back(t, TestDatabase::onServer(), QStringLiteral("back.mdb"));
    copyDatabase(Location(there.location), Location(back.location));
    Database copy;
    copy.open(Location(back.location));
    QCOMPARE(dump(copy), before);
}

void tst_CopyDatabase::loginsThatFoldAlikeAreRefused()
{
    // The server's key keeps such twins from ever being stored there.
    KELVORA_FILE_ONLY();
    TestDatabase t;
    t.addUser(QStringLiteral("ivanov"));
    t.addUser(QStringLiteral("IVANOV"));
    t.addUser(QStringLiteral("Пётр"));
    t.addUser(QStringLiteral("ПЁТР"));
    t.addUser(QStringLiteral("single"));
    Target target(t, false);
    try {
        copyDatabase(t.db().location(), Location(target.location));
        QFAIL("twins copied");
    } catch (const CopyRefused& e) {
        QVERIFY2(e.message().contains(QStringLiteral("ivanov, IVANOV")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("Пётр, ПЁТР")), qPrintable(e.message()));
        QVERIFY(!e.message().contains(QStringLiteral("single")));
    }
    // The file it made for the copy went with it.
    QVERIFY(!QFile::exists(target.location));
}

void tst_CopyDatabase::emptyValueOfAnOlderFileIsNamed_data()
{
    copyKeepsEveryRowAndTheNextIds_data();
}

// A file whose traffic table holds a row without a site (one made by an older version, or edited by hand):
// the refusal names the table and the column in the program's words, and the made target goes again.
void tst_CopyDatabase::emptyValueOfAnOlderFileIsNamed()
{
    KELVORA_FILE_ONLY();
    QFETCH(bool, toServer);
    TestDatabase t;
    t.addUser(QStringLiteral("ivanov"));
    for (const char* sql : {"ALTER TABLE Traf RENAME TO TrafBefore",
                            "CREATE TABLE Traf (user_id INTEGER, url TEXT, send INTEGER, recv INTEGER, dt TEXT, "
                            "import_id INTEGER)",
                            "INSERT INTO Traf VALUES (1, NULL, 5, 6, '01/01/24', NULL)", "DROP TABLE TrafBefore"})
        t.db().Execute(QString::fromLatin1(sql));
    Target target(t, toServer);
    try {
        copyDatabase(t.db().location(), Location(target.location));
        QFAIL("a row without its site copied");
    } catch (const CopyRefused& e) {
        QCOMPARE(e.message(), QStringLiteral("В таблице Traf источника пустое значение в столбце url: такая строка "
                                             "не может быть скопирована."));
    }
    if (!toServer)
        QVERIFY(!QFile::exists(target.location));
}

void tst_CopyDatabase::targetWithRowsIsRefused()
{
    TestDatabase t;
    fill(t);
    TestDatabase other;
    other.addGroup(QStringLiteral("kept"));
    const QString before = dump(other.db());
    try {
        copyDatabase(t.db().location(), other.db().location());
        QFAIL("copied over rows");
    } catch (const CopyRefused& e) {
        QVERIFY2(e.message().contains(QStringLiteral("не пуста")), qPrintable(e.message()));
        QVERIFY(e.message().contains(QStringLiteral("Groups")));
    }
    QCOMPARE(dump(other.db()), before);
}

void tst_CopyDatabase::verbPrintsWhatAgreed()
{
    TestDatabase t;
    fill(t);
    Target target(t, false);
    const CliResult r = runVerb(runCopyDatabaseVerb, {t.path(), target.location});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("Traf: строк 3, отправлено байт 11, получено байт 7002")),
             qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("Users: строк 2")));
    const CliResult again = runVerb(runCopyDatabaseVerb, {t.path(), target.location});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains(QStringLiteral("не пуста")));
}

void tst_CopyDatabase::verbRefusesAPasswordInAUri()
{
    TestDatabase t;
    const CliResult r =
        runVerb(runCopyDatabaseVerb, {t.path(), QStringLiteral("postgresql://kelvora:secret@localhost/traffic")});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(!r.err.contains(QStringLiteral("secret")));
}

void tst_CopyDatabase::backupIsAFileOfTheProgram()
{
    // One kind of backup file for both engines: a database file of the program, checked.
    TestDatabase t;
    fill(t);
    const QString before = dump(t.db());
    const QString target = t.folder() + QStringLiteral("/backup.mdb");
    const Maintenance::BackupResult result = Maintenance::backupDatabase(t.db().location(), target);
    QVERIFY2(result.written, qPrintable(result.reason));
    Database backup;
    backup.open(Location(target), true);
    QVERIFY(backup.location().isFile());
    QCOMPARE(dump(backup), before);
    QCOMPARE(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Never over an existing file.
    const Maintenance::BackupResult again = Maintenance::backupDatabase(t.db().location(), target);
    QVERIFY(!again.written);
    QVERIFY(again.reason.contains(QStringLiteral("уже существует")));
}

void tst_CopyDatabase::restoreReplacesAServersContents()
{
    if (!TestDatabase::onServer())
        QSKIP("a file's restore puts the backup in its place (tst_restore)");
    TestDatabase t;
    fill(t);
    const QString before = dump(t.db());
    const QString backup = t.folder() + QStringLiteral("/backup.mdb");
    QVERIFY(Maintenance::backupDatabase(t.db().location(), backup).written);
    // What happened after the backup, and what the restore keeps beside it.
    t.addUser(QStringLiteral("LATER"));
    t.db().Execute(QStringLiteral("DELETE FROM Traf"));
    const QString after = dump(t.db());
    const CliResult r = runVerb(runRestoreVerb, {QStringLiteral("--database"), t.path(), backup});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(backup + QStringLiteral(".before-restore")), qPrintable(r.out));
    QCOMPARE(dump(t.db()), before);
    Database kept;
    kept.open(Location(backup + QStringLiteral(".before-restore")), true);
    QCOMPARE(dump(kept), after);
    // A second restore keeps the current contents under the next name.
    QCOMPARE(runVerb(runRestoreVerb, {QStringLiteral("--database"), t.path(), backup}).exitCode, 0);
    QVERIFY(QFile::exists(backup + QStringLiteral(".before-restore.2")));
    QCOMPARE(dump(t.db()), before);

    // Into a database just made with createdb: the program's tables are made, as a file's restore makes its file.
    const PgScratch fresh;
    const CliResult made = runVerb(runRestoreVerb, {QStringLiteral("--database"), fresh.uri(), backup});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    QVERIFY2(made.out.contains(QStringLiteral("Прежней базы данных ") + fresh.uri() + QStringLiteral(" не было.")),
             qPrintable(made.out));
    QVERIFY(!QFile::exists(backup + QStringLiteral(".before-restore.3")));
    Database restored;
    restored.open(Location(fresh.uri()));
    QCOMPARE(dump(restored), before);
    // The backup was only read: nothing of the engine's was left beside it.
    QVERIFY(!QFile::exists(backup + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(backup + QStringLiteral("-shm")));

    // A log beside the backup would be passed over by that reading: such a backup is refused.
    {
        QFile log(backup + QStringLiteral("-wal"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(QByteArray(4096, 'w'));
    }
    const Maintenance::RestoreResult withLog = Maintenance::restoreServerDatabase(restored.location(), backup);
    QVERIFY(!withLog.restored);
    QVERIFY2(withLog.reason.contains(QStringLiteral("лежит незавершенный журнал записи")), qPrintable(withLog.reason));
    QCOMPARE(dump(restored), before);
}

void tst_CopyDatabase::restoreRefusedWhileAnotherSessionHoldsTheTables()
{
    if (!TestDatabase::onServer())
        QSKIP("a server's sessions");
    TestDatabase t;
    fill(t);
    const QString backup = t.folder() + QStringLiteral("/backup.mdb");
    QVERIFY(Maintenance::backupDatabase(t.db().location(), backup).written);
    t.addUser(QStringLiteral("LATER"));
    const QString current = dump(t.db());
    // A report of another administrator's, still reading.
    t.db().beginRead();
    Statement reading = t.db().prepare(QStringLiteral("SELECT count(*) FROM Traf"));
    QVERIFY(reading.step());
    const Maintenance::RestoreResult result = Maintenance::restoreServerDatabase(t.db().location(), backup);
    QVERIFY(!result.restored);
    QVERIFY2(result.reason.contains(QStringLiteral("заняты другим сеансом")), qPrintable(result.reason));
    QVERIFY2(result.reason.contains(QStringLiteral("не изменено")), qPrintable(result.reason));
    reading.reset();
    t.db().rollbackQuietly();
    QCOMPARE(dump(t.db()), current);
}

// A server's own backup restored after the same routine, and after a crash that moved its sequences past
// the rows (it logs values ahead of those handed out).
void tst_CopyDatabase::restoreAfterTheNewestRowsWent()
{
    if (!TestDatabase::onServer())
        QSKIP("a file's restore puts the backup in its place (tst_restore)");
    TestDatabase t;
    fill(t);
    removeTheNewest(t);
    t.db().Execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('groups', 'id'), 33)"));
    QCOMPARE(TableIds::next(t.db(), QStringLiteral("Groups")), 34);
    const QString before = dump(t.db());
    const QString backup = t.folder() + QStringLiteral("/backup.mdb");
    const CliResult made = runVerb(runBackupVerb, {QStringLiteral("--database"), t.path(), backup});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    t.addUser(QStringLiteral("LATER"));
    const CliResult r = runVerb(runRestoreVerb, {QStringLiteral("--database"), t.path(), backup});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(dump(t.db()), before);
    QCOMPARE(TableIds::next(t.db(), QStringLiteral("Groups")), 34);
}

void tst_CopyDatabase::aNewerVersionsFileIsRefused()
{
    TestDatabase t;
    fill(t);
    const QString before = dump(t.db());
    // A file of a later version, marked with its number.
    const QString newer = t.folder() + QStringLiteral("/newer.mdb");
    Schema::createDatabase(newer);
    {
        Connection file(newer, OpenMode::Existing);
        file.execScript(QByteArray("PRAGMA user_version = " + QByteArray::number(Schema::version() + 1)).constData());
    }
    const QString versions = QStringLiteral(" сделана более новой версией программы (версия схемы %1, эта программа "
                                            "знает версии до %2).")
                                 .arg(Schema::version() + 1)
                                 .arg(Schema::version());
    Target target(t, TestDatabase::onServer());
    try {
        copyDatabase(Location(newer), Location(target.location));
        QFAIL("copied a newer version's file");
    } catch (const CopyRefused& e) {
        QCOMPARE(e.message(), QStringLiteral("База данных ") + newer + versions +
                                  QStringLiteral(" Скопируйте ее той версией программы, которой она сделана, или "
                                                 "более новой."));
    }
    if (!TestDatabase::onServer()) {
        QVERIFY(!QFile::exists(target.location));
        return;
    }
    const Maintenance::RestoreResult restored = Maintenance::restoreServerDatabase(t.db().location(), newer);
    QVERIFY(!restored.restored);
    QCOMPARE(restored.failureMessage(), QStringLiteral("Резервная копия ") + newer + versions +
                                            QStringLiteral(" Восстановите ее той версией программы, которой она "
                                                           "сделана, или более новой."));
    QCOMPARE(dump(t.db()), before);
}

void tst_CopyDatabase::anEarlierVersionsFileIsCopied_data()
{
    QTest::addColumn<int>("version");
    for (int version = 1; version < Schema::version(); ++version)
        QTest::addRow("version %d", version) << version;
}

// A file no later version ever opened for writing (an old backup): the tables and columns it lacks stay empty in
// the copy, and the ids it has go on from where it left them.
void tst_CopyDatabase::anEarlierVersionsFileIsCopied()
{
    QFETCH(int, version);
    TestDatabase t;
    const QString old = t.folder() + QStringLiteral("/old.mdb");
    {
        Connection file(old, OpenMode::Create);
        file.execScript(SchemaHistory::earlierSchemas()[version - 1].toUtf8().constData());
        file.execScript("INSERT INTO Users (name, display) VALUES ('OLD', 'Old'); "
                        "INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'site', 1, 2, '01/02/24');");
    }
    Target target(t, TestDatabase::onServer());
    const Maintenance::CopyResult copied = copyDatabase(Location(old), Location(target.location));
    QVERIFY(!copied.lines().isEmpty());
    Database copy;
    copy.open(Location(target.location));
    QCOMPARE(TableIds::next(copy, QStringLiteral("Users")), 2);
    QCOMPARE(TableIds::next(copy, QStringLiteral("Imports")), 1);
    Statement traffic = copy.prepare(QStringLiteral("SELECT recv, dt FROM Traf"));
    QVERIFY(traffic.step());
    QCOMPARE(traffic.int64(0), 2);
    QCOMPARE(traffic.text(1), QStringLiteral("01/02/24"));
}

void tst_CopyDatabase::killedCopyLeavesNoTarget()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    // Enough rows that the copy is still at work when it is killed.
    t.db().Execute(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 400000) "
                                  "INSERT INTO Traf (user_id, url, send, recv, dt) SELECT 1, 'site' || x, x, x, "
                                  "'06/01/24' FROM n"));
    t.db().Close();
    QTemporaryDir out;
    const QString to = out.filePath(QStringLiteral("copy.mdb"));
    const auto workFiles = [&out] {
        return QDir(out.path()).entryList({QStringLiteral("copy.mdb.*.part")}, QDir::Files);
    };
    for (int round = 0; round < 2; ++round) {
        const QStringList before = workFiles();
        QProcess copy;
        copy.start(QStringLiteral(KELVORA_BINARY), {QStringLiteral("copy-database"), t.path(), to});
        QVERIFY(copy.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        // Killed once its own work file is there (the killed one before is taken away by then).
        const auto started = [&] {
            const QStringList now = workFiles();
            return std::any_of(now.begin(), now.end(), [&](const QString& name) { return !before.contains(name); });
        };
        while (!started() && waited.elapsed() < 60000 && copy.state() == QProcess::Running)
            QTest::qWait(1);
        QVERIFY2(copy.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the copy ended before it could be killed: ") +
                            QString::fromUtf8(copy.readAllStandardError() + copy.readAllStandardOutput())));
        copy.kill();
        QVERIFY(copy.waitForFinished());
        QVERIFY2(!QFile::exists(to), "a killed copy left its target");
        QCOMPARE(workFiles().size(), 1);
    }
    // The next copy takes the killed one's work file away and puts its own under the name only when whole.
    const CliResult r = runKelvora({QStringLiteral("copy-database"), t.path(), to});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("Traf: строк 400000")), qPrintable(r.out));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("copy.mdb")});
}

QTEST_GUILESS_MAIN(tst_CopyDatabase)
#include "tst_copydatabase.moc"

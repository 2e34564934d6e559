/*
 * Exercises creating a database, copying it while it is in use, and purging old days, partly
 * through the Maintenance functions in this process and partly by running the built program and
 * reading its exit code and output. A test builds its own TestDatabase and temporary folders, acts
 * once or more, then compares database fingerprints, report bytes, row counts or exact folder
 * listings, so a stray file fails it as surely as a wrong row. The tests that copy or create files
 * are skipped when the test database is on a server; the purge tests run there too. The purge
 * expectations all rest on the days in kDays and on how addDays spreads them over the two tables.
 */
#include "MaintenanceFixture.h"

#include "data/Database.h"
#include "data/Schema.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"
#include "data/WorkFile.h"
#include "maintenance/Backup.h"
#include "maintenance/Purge.h"
#include "common/DayText.h"
#include "reports/ReportWriters.h"
#include "common/Progress.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/TestDatabase.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

// A file that cannot be opened gives a null array, which compares equal to the content of an empty
// file. Where the difference matters, the caller has to check that the file exists as well.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Has to return void, because QVERIFY leaves the function with a plain return. A failure here
// marks the test as failed but does not by itself stop the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Hidden entries are listed too, so that a leftover work file cannot escape a comparison with the
// expected names. An empty folder and a missing one both give an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Only the owner may read or write a file that holds the traffic history.
bool isPrivate(const QString& path)
{
#ifdef Q_OS_UNIX
    // The owner's bits are left out of the mask: mode 0600 passes, while 0640 fails on ReadGroup.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return (QFile::permissions(path) & others) == 0;
#else
    // A file there takes its folder's access list; the mode bits say nothing of it.
    Q_UNUSED(path);
    return true;
#endif
}

QString integrity(const QString& path)
{
    return MaintenanceFixture::integrityOf(path);
}

// One value of a query on the database at path, as text.
QString scalarOf(const QString& path, const QString& sql)
{
    Database db;
    db.open(Location(path));
    Statement st = db.prepare(sql);
    return st.step() ? st.text(0) : QString();
}

// Both reports over every day the program can store, for all users of the table.
QByteArray reportsOf(Database& db, const QString& table)
{
    UserDirectory users(db);
    // Must come before the loop below, which takes the logins from UserCount and UserCache.
    users.LoadUserCache();
    ReportInput input;
    input.periodStart = DayText::kFirstDay;
    input.periodEnd = DayText::kLastDay;
    input.options.table = table == QLatin1String("Tmp") ? TargetTable::Tmp : TargetTable::Traf;
    for (std::int32_t i = 0; i < users.UserCount; ++i)
        input.logins << users.UserCache[i].name;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ReportText out(buffer, QStringLiteral("report"));
    const Progress progress;
    // The sites report goes first because its totals are the input of the traffic report.
    QList<UserTotal> totals = WriteSitesReport(out, db, users, input, progress);
    WriteTrafficReport(out, input, totals, progress);
    out.flush();
    return buffer.data();
}

// Traffic of two users on days chosen to catch a comparison of day texts as texts: "12/31/04"
// sorts after "01/01/05" and "01/01/69" (1969) after "01/01/05", yet both lie before it, while
// "12/30/68" (2068) lies after it. Texts that are no day are never purged.
struct DayRow
{
    const char* day;
    bool purged; // by a purge before 2005-01-01
};
// Three of the eight days are marked purged. With the three rows addDays writes per day, a purge
// of the main table removes 3 * 3 = 9 of 24 rows. The tests spell out 9, 8, 5 and 3 as literals,
// so adding or re-marking a day here means changing them as well.
const DayRow kDays[] = {
    {"01/01/69", true},  {"12/31/04", true},  {"02/29/04", true},  {"01/01/05", false},
    {"06/15/05", false}, {"12/30/68", false}, {"13/45/04", false}, {"yesterday", false},
};

// Fills the given table with three rows a day and the other one with a single row a day. Without
// withPurged, the marked days are left out of the given table only, which gives the state a
// correct purge should reach. For "12/31/04", the second day, the other table gets the amounts 2
// and 20, and the given one 200 and 2000, 2 and 2, 14 and 140000.
void addDays(TestDatabase& t, const QString& table, bool withPurged)
{
    const std::int32_t anna = t.addUser(QStringLiteral("ANNA"), QStringLiteral("Анна"));
    const std::int32_t boris = t.addUser(QStringLiteral("BORIS"), QStringLiteral("Борис"));
    const QString other = table == QLatin1String("Traf") ? QStringLiteral("Tmp") : QStringLiteral("Traf");
    int n = 0;
    for (const DayRow& d : kDays) {
        const QString day = QString::fromLatin1(d.day);
        // Counted before the skip below, so a day keeps its amounts whether or not earlier days
        // were left out. "01/01/05" is number 4 in both variants; counting only the written days
        // would make it 1 and the two databases could never match.
        ++n;
        // The other table keeps every day: a purge works on one table only.
        t.addTraffic(other, boris, QStringLiteral("other.ru"), n, n * 10, day);
        if (d.purged && !withPurged)
            continue;
        // Two rows for the same user, site and day, with different amounts: the purge must count
        // and remove rows, not groups of them.
        t.addTraffic(table, anna, QStringLiteral("mail.ru"), n * 100, n * 1000, day);
        t.addTraffic(table, anna, QStringLiteral("mail.ru"), n, n, day);
        t.addTraffic(table, boris, QStringLiteral("ya.ru"), n * 7, n * 70000, day);
    }
}

} // namespace

// QTest runs the private slots. One whose name ends in _data is no test itself: it fills the table
// of rows for the test of the same name, which then runs once per row. The column names and types
// there must match the QFETCH lines of the test.
class tst_Operations : public QObject
{
    Q_OBJECT
private slots:
    void createDatabaseVerb_data();
    void createDatabaseVerb();

    void backupCopiesTheDatabase();
    void backupSeesOnlyCommittedWork();
    void backupBesideARunningImport();
    void backupFailureLeavesNoFile_data();
    void backupFailureLeavesNoFile();
    void backupVerb_data();
    void backupVerb();
    void backupRemovesOnlyTheDebrisOfKilledRuns();
    void killedBackupsLeaveNoDebris();

    void purgeEqualsADatabaseThatNeverHeldTheDays_data();
    void purgeEqualsADatabaseThatNeverHeldTheDays();
    void dryRunOnlyCounts();
    void purgeVerb_data();
    void purgeVerb();
};

// A null "existing" means no file is put there beforehand, while QByteArray("") means an empty one
// is. Exit code 1 stands for a run that failed, 2 for arguments that were refused.
void tst_Operations::createDatabaseVerb_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("new file") << "kelvora.mdb" << QByteArray() << QStringList() << 0 << "Создана новая база данных";
    QTest::newRow("file exists") << "kelvora.mdb" << QByteArray("traffic history") << QStringList() << 1
                                 << "уже существует";
    // Even an empty file counts as existing and must not be overwritten.
    QTest::newRow("empty file exists") << "kelvora.mdb" << QByteArray("") << QStringList() << 1 << "уже существует";
    QTest::newRow("no such folder") << "none/kelvora.mdb" << QByteArray() << QStringList() << 1 << "kelvora:";
    QTest::newRow("stray argument") << "kelvora.mdb" << QByteArray() << QStringList{"extra"} << 2
                                    << "Лишний параметр: extra";
}

void tst_Operations::createDatabaseVerb()
{
    if (TestDatabase::onServer())
        QSKIP("new database files");
    QFETCH(QString, name);
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // isNull, not isEmpty: the row with the empty file needs that file to be created.
    if (!existing.isNull())
        writeFile(path, existing);
    const CliResult r = runKelvora(QStringList{"create-database", "--database", path} + extra);
    QCOMPARE(r.exitCode, exitCode);
    // Success is reported on standard output and failure on standard error, so a message on the
    // wrong stream fails the row. Both streams are printed then.
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(message), qPrintable(r.out + r.err));
    if (exitCode != 0) {
        // Whatever was there stays as it was; where nothing was, nothing appears.
        QCOMPARE(QFile::exists(path), !existing.isNull());
        if (!existing.isNull())
            QCOMPARE(contentOf(path), existing);
        QVERIFY(!QFile::exists(path + ".new"));
        return;
    }
    // The exact listing shows that nothing else was left beside the new database.
    QCOMPARE(entriesOf(dir.path()), QStringList{"kelvora.mdb"});
    QVERIFY(isPrivate(path));
    QCOMPARE(integrity(path), QStringLiteral("ok"));
    Database db;
    db.open(Location(path));
    // The lambda keeps the fresh database alive just long enough to take its fingerprint. A
    // database made by the program must equal one made by the test support.
    QCOMPARE(MaintenanceFixture::fingerprint(db), [] {
        TestDatabase fresh;
        return MaintenanceFixture::fingerprint(fresh.db());
    }());
}

// The source stays open in this process during the copy, as t holds its connection throughout.
void tst_Operations::backupCopiesTheDatabase()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    TestDatabase t;
    MaintenanceFixture::fill(t, 2000);
    QTemporaryDir out;
    const QString target = out.filePath("copy.mdb");
    const Maintenance::BackupResult r = Maintenance::backupDatabase(Location(t.path()), target);
    QVERIFY2(r.written, qPrintable(r.reason));
    QCOMPARE(entriesOf(out.path()), QStringList{"copy.mdb"});
    QVERIFY(isPrivate(target));
    QCOMPARE(integrity(target), QStringLiteral("ok"));
    // Compared before the next user is added, since that user exists in the live database alone.
    QCOMPARE(MaintenanceFixture::fingerprintOf(target), MaintenanceFixture::fingerprint(t.db()));
    // The live database is still the program's to use.
    t.addUser("AFTER");
    // Expects three users from before and the one just added.
    QCOMPARE(t.count("Users"), 4);
}

void tst_Operations::backupSeesOnlyCommittedWork()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    TestDatabase t;
    // Enough pages that the copy takes many steps.
    MaintenanceFixture::fill(t, 3000);
    // Added before the writer takes its lock; afterwards this insert, made on another connection,
    // would be blocked by the open transaction.
    const std::int32_t user = t.addUser("WRITER");
    // The recursive query counts from 1 to 500, so each call inserts 500 rows in one statement.
    // The site name tells the batches apart in the copy.
    const auto addBatch = [&](Database& db, const QString& site) {
        db.Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                                  "INSERT INTO Traf (user_id, url, send, recv, dt) SELECT ?1, ?2, i, i, '03/01/24' "
                                  "FROM n"),
                   {user, site});
    };
    Database writer;
    writer.open(Location(t.path()));
    // IMMEDIATE takes the write lock at once, so the first batch is already pending when the
    // backup begins.
    writer.Execute("BEGIN IMMEDIATE");
    addBatch(writer, "committed.ru");

    int steps = 0;
    Maintenance::BackupOptions options;
    // The smallest step gives the callback a chance to change the source while nearly all pages
    // are still to be copied.
    options.pagesPerStep = 1;
    // After the first page: the open batch is committed and another one started, left open
    // until the copy is done.
    options.stepDone = [&] {
        // Called after every step, but it acts on the first one only. The later calls just count,
        // and that count is checked below.
        if (++steps != 1)
            return;
        writer.Execute("COMMIT");
        writer.Execute("BEGIN IMMEDIATE");
        addBatch(writer, "pending.ru");
    };
    QTemporaryDir out;
    const QString target = out.filePath("copy.mdb");
    const Maintenance::BackupResult r = Maintenance::backupDatabase(Location(t.path()), target, options);
    // Drops the pending batch and ends the write transaction before the live database is compared
    // with the copy.
    writer.Execute("ROLLBACK");
    QVERIFY2(r.written, qPrintable(r.reason));
    // With a single step the commit would have come after all the copying, and the test would show
    // nothing about a source that changes midway.
    QVERIFY(steps > 1);
    QCOMPARE(integrity(target), QStringLiteral("ok"));
    // The batch committed during the copy has to be there in full, the one still open not at all.
    QCOMPARE(scalarOf(target, "SELECT COUNT(*) FROM Traf WHERE url = 'committed.ru'"), QStringLiteral("500"));
    QCOMPARE(scalarOf(target, "SELECT COUNT(*) FROM Traf WHERE url = 'pending.ru'"), QStringLiteral("0"));
    QCOMPARE(MaintenanceFixture::fingerprintOf(target), MaintenanceFixture::fingerprint(t.db()));
}

void tst_Operations::backupBesideARunningImport()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    TestDatabase t;
    t.db().Close();
    // One day per log file, so a copy tells which files it holds, and whether wholly.
    QStringList logs;
    // File 0 holds the day "04/01/24" and file 7 "04/08/24". Within one year and month the text
    // order of the days is also the order of the files, which the prefix comparison at the end
    // depends on.
    for (int f = 0; f < 8; ++f) {
        LogWriter log;
        const QString day = QStringLiteral("04/%1/24").arg(f + 1, 2, 10, QLatin1Char('0'));
        for (int s = 0; s < 4000; ++s) {
            // 13 logins and 97 sites share no common factor, so the pairs repeat only after 1261
            // requests and each day covers many combinations.
            const QString login = QStringLiteral("USER%1").arg(s % 13);
            log.request(day, login, s, QStringLiteral("site%1.ru").arg(s % 97));
            log.traffic(day, login, s, s, s * 3);
        }
        logs << log.write(t.folder() + QStringLiteral("/wg%1.log").arg(f));
    }
    QProcess import;
    import.start(QStringLiteral(KELVORA_BINARY), QStringList{"import", "--database", t.path()} + logs);
    QVERIFY(import.waitForStarted());
    QTemporaryDir out;
    QStringList copies;
    // Takes copy after copy until the import ends, at most 100. The wait of up to 20 ms at the end
    // of each round spaces the copies and also lets QProcess notice the exit, as no event loop
    // runs here to do so.
    while (import.state() != QProcess::NotRunning && copies.size() < 100) {
        const QString target = out.filePath(QStringLiteral("copy%1.mdb").arg(copies.size()));
        const Maintenance::BackupResult r = Maintenance::backupDatabase(Location(t.path()), target);
        QVERIFY2(r.written, qPrintable(r.reason));
        copies << target;
        import.waitForFinished(20);
    }
    // waitForFinished returns false for a process that has already ended, so it is called only
    // while the import still runs.
    if (import.state() != QProcess::NotRunning)
        QVERIFY(import.waitForFinished(600000));
    QCOMPARE(import.exitCode(), 0);
    // One more copy after the import, so that a complete one is checked even if the import was too
    // quick for the loop.
    copies << out.filePath("after.mdb");
    QVERIFY(Maintenance::backupDatabase(Location(t.path()), copies.last()).written);

    // Gives one word per day, made of the day, the row count and the sum of recv, as in
    // "04/01/24:count/sum". Day texts hold no blanks, so splitting at blanks gives back the days.
    // A file copied in part would show a smaller count or sum and so a different word.
    const QString perDay = QStringLiteral("SELECT group_concat(dt || ':' || n, ' ') FROM "
                                          "(SELECT dt, COUNT(*) || '/' || SUM(recv) AS n FROM Traf GROUP BY dt "
                                          "ORDER BY dt)");
    const QStringList all = scalarOf(t.path(), perDay).split(' ');
    // One day for each log file; otherwise the comparison below would not speak for whole files.
    QCOMPARE(all.size(), logs.size());
    for (const QString& copy : copies) {
        QCOMPARE(integrity(copy), QStringLiteral("ok"));
        const QString days = scalarOf(copy, perDay);
        // Splitting an empty string gives a list with one empty entry, not an empty list. A copy
        // taken before the first file was committed would then seem to hold one day and fail.
        const QStringList held = days.isEmpty() ? QStringList() : days.split(' ');
        // The files in the order imported, each either wholly there or not at all.
        QCOMPARE(held, all.mid(0, held.size()));
    }
    QCOMPARE(scalarOf(copies.last(), perDay), scalarOf(t.path(), perDay));
}

// The source "db" stands for the test database; other names lie in the output folder. Null bytes
// mean that the file is not created, empty ones that it is created with no content.
void tst_Operations::backupFailureLeavesNoFile_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("sourceBytes");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("targetBytes");
    QTest::addColumn<QString>("reason");
    const QByteArray none;
    QTest::newRow("target exists") << "db" << none << "copy.mdb" << QByteArray("last night's copy") << "уже существует";
    QTest::newRow("empty target exists") << "db" << none << "copy.mdb" << QByteArray("") << "уже существует";
    QTest::newRow("no source") << "none.mdb" << none << "copy.mdb" << none << "не найден";
    QTest::newRow("source is no database") << "junk.mdb" << QByteArray(8192, 'x') << "copy.mdb" << none << "поврежден";
    // SQLite opens a file of zero bytes as a valid database without tables, so this case needs a
    // reason other than that of the damaged file above.
    QTest::newRow("source is an empty file")
        << "empty.mdb" << QByteArray("") << "copy.mdb" << none << "не является базой данных программы";
    QTest::newRow("target folder missing") << "db" << none << "none/copy.mdb" << none << "не удалось создать файл";
}

void tst_Operations::backupFailureLeavesNoFile()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    QFETCH(QString, source);
    QFETCH(QByteArray, sourceBytes);
    QFETCH(QString, target);
    QFETCH(QByteArray, targetBytes);
    QFETCH(QString, reason);
    TestDatabase t;
    MaintenanceFixture::fill(t, 0);
    QTemporaryDir out;
    const QString sourcePath = source == "db" ? t.path() : out.filePath(source);
    if (!sourceBytes.isNull())
        writeFile(sourcePath, sourceBytes);
    const QString targetPath = out.filePath(target);
    if (!targetBytes.isNull())
        writeFile(targetPath, targetBytes);
    // Taken after the source and target files of the row are in place, so the listing afterwards
    // must match it exactly: nothing added, nothing removed.
    const QStringList before = entriesOf(out.path());
    const QString sourceBefore = MaintenanceFixture::fingerprint(t.db());

    const Maintenance::BackupResult r = Maintenance::backupDatabase(Location(sourcePath), targetPath);
    QVERIFY(!r.written);
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    QVERIFY(r.failureMessage().startsWith("Резервная копия не создана: "));
    QCOMPARE(entriesOf(out.path()), before);
    // The listing compares names only; this shows that an existing target also kept its bytes.
    if (!targetBytes.isNull())
        QCOMPARE(contentOf(targetPath), targetBytes);
    QCOMPARE(MaintenanceFixture::fingerprint(t.db()), sourceBefore);
}

// The paths are not known yet when the rows are built, so @OUT@ and @DB@ stand in for the output
// folder and the database until the test replaces them.
void tst_Operations::backupVerb_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("copyExists");
    QTest::newRow("copy") << QStringList{"@OUT@/copy.mdb"} << 0 << "Резервная копия базы данных записана" << true;
    // The target is the live database itself, which must be refused like any other existing file.
    QTest::newRow("existing target") << QStringList{"@DB@"} << 1 << "Резервная копия не создана" << false;
    QTest::newRow("no target") << QStringList{} << 2 << "Не указан файл резервной копии" << false;
    // A surplus argument stops the run before the first target is written: the output folder has
    // to stay empty.
    QTest::newRow("two targets") << QStringList{"@OUT@/copy.mdb", "@OUT@/more.mdb"} << 2 << "Лишний параметр" << false;
}

void tst_Operations::backupVerb()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, copyExists);
    TestDatabase t;
    MaintenanceFixture::fill(t, 0);
    QTemporaryDir out;
    for (QString& a : args)
        a.replace("@OUT@", out.path()).replace("@DB@", t.path());
    const CliResult r = runKelvora(QStringList{"backup", "--database", t.path()} + args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(message), qPrintable(r.out + r.err));
    QCOMPARE(entriesOf(out.path()), copyExists ? QStringList{"copy.mdb"} : QStringList());
    if (copyExists)
        QCOMPARE(MaintenanceFixture::fingerprintOf(out.filePath("copy.mdb")), MaintenanceFixture::fingerprint(t.db()));
}

void tst_Operations::backupRemovesOnlyTheDebrisOfKilledRuns()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    TestDatabase t;
    MaintenanceFixture::fill(t, 0);
    QTemporaryDir out;
    const QString target = out.filePath("copy.mdb");
    // Two killed runs, one with the engine's files beside it; files that only resemble theirs.
    const QStringList debris = {"copy.mdb.aB3dE9.part", "copy.mdb.aB3dE9.part-wal", "copy.mdb.aB3dE9.part-shm",
                                "copy.mdb.Zz0000.part"};
    // Each name misses the pattern in one way: no middle part, seven characters, five, an
    // underscore, a further ending, another target name, or no work file at all.
    const QStringList others = {"copy.mdb.part",
                                "copy.mdb.abcdefg.part",
                                "copy.mdb.abcde.part",
                                "copy.mdb.ab_def.part",
                                "copy.mdb.abcdef.part.keep",
                                "copy.mdbx.abcdef.part",
                                "other.mdb.abcdef.part",
                                "copy1.mdb"};
    // Each file holds its own name, so the check at the end can tell whether it was replaced or
    // emptied.
    for (const QString& name : debris + others)
        writeFile(out.filePath(name), name.toUtf8());
    // The work file of a backup to the same target that is still running.
    WorkFile running(target, QStringLiteral(".part"));
    writeFile(running.path(), "being copied");

    const Maintenance::BackupResult r = Maintenance::backupDatabase(Location(t.path()), target);
    QVERIFY2(r.written, qPrintable(r.reason));
    // One note per killed run, not per file: the "-wal" and "-shm" files go without one. "Zz0000"
    // comes before "aB3dE9" because capitals sort before small letters.
    QCOMPARE(r.notes, QStringList({"Удален остаток прерванного копирования: " +
                                       QDir::toNativeSeparators(out.filePath("copy.mdb.Zz0000.part")) + ".",
                                   "Удален остаток прерванного копирования: " +
                                       QDir::toNativeSeparators(out.filePath("copy.mdb.aB3dE9.part")) + "."}));
    QStringList left = others + QStringList{"copy.mdb", QFileInfo(running.path()).fileName()};
    // Both lists are sorted the same way, because the name order of QDir need not be that of
    // QStringList::sort.
    left.sort();
    QStringList entries = entriesOf(out.path());
    entries.sort();
    QCOMPARE(entries, left);
    for (const QString& name : others)
        QCOMPARE(contentOf(out.filePath(name)), name.toUtf8());
    QCOMPARE(contentOf(running.path()), QByteArray("being copied"));
    QCOMPARE(MaintenanceFixture::fingerprintOf(target), MaintenanceFixture::fingerprint(t.db()));
}

void tst_Operations::killedBackupsLeaveNoDebris()
{
    if (TestDatabase::onServer())
        QSKIP("the online copy of a file");
    TestDatabase t;
    // Large enough that a backup can be caught before it ends.
    MaintenanceFixture::fill(t, 150000);
    const QString before = MaintenanceFixture::fingerprint(t.db());
    QTemporaryDir out;
    const QString target = out.filePath("nightly.mdb");
    const auto partsIn = [&] {
        return QDir(out.path()).entryList({"nightly.mdb.*.part*"}, QDir::Files | QDir::Hidden);
    };
    // Each run killed once its work file is there; a run that ended first is tried again.
    int kills = 0;
    // Goes on until three runs were killed in time, but gives up after 50, and the check after the
    // loop then fails.
    for (int run = 0; kills < 3 && run < 50; ++run) {
        // A run that finished has left its target behind. The next backup would refuse to
        // overwrite it, and the check below would not recognise a kill.
        QFile::remove(target);
        QProcess child;
        child.start(QStringLiteral(KELVORA_BINARY), {"backup", "--database", t.path(), target});
        QVERIFY(child.waitForStarted());
        // The run clears the earlier debris first: what counts is a work file of its own.
        const QStringList partsBefore = partsIn();
        // Compares names, not numbers: a run that removes one old work file and creates its own
        // leaves the count unchanged.
        const auto ownPart = [&] {
            for (const QString& name : partsIn())
                if (!partsBefore.contains(name))
                    return true;
            return false;
        };
        while (child.state() == QProcess::Running && !ownPart())
            QThread::usleep(200);
        // Waits 0, 5, 10, 15 or 20 ms in turn, so that the kills hit the copy at different points;
        // run 7 waits 10 ms.
        QThread::msleep(static_cast<unsigned long>(run % 5) * 5);
        child.kill();
        QVERIFY(child.waitForFinished());
        // No target means the run was stopped before it could finish, so this kill counts.
        if (!QFileInfo::exists(target))
            ++kills;
    }
    QCOMPARE(kills, 3);
    // The pattern ends at ".part" and so leaves out the engine's files, which get no message of
    // their own.
    const QStringList debris = QDir(out.path()).entryList({"nightly.mdb.*.part"}, QDir::Files);
    // Each killed run already cleared the one before it; the last one's work file is left.
    QVERIFY2(!debris.isEmpty(), qPrintable(partsIn().join(' ')));
    QFile::remove(target);

    const CliResult good = runKelvora({"backup", "--database", t.path(), target});
    QCOMPARE(good.exitCode, 0);
    // The removal is reported on standard error even though the run succeeds with exit code 0.
    for (const QString& name : debris)
        QVERIFY2(good.err.contains(
                     "Удален остаток прерванного копирования: " + QDir::toNativeSeparators(out.filePath(name)) + ".\n"),
                 qPrintable(good.err));
    QCOMPARE(entriesOf(out.path()), QStringList{"nightly.mdb"});
    QCOMPARE(integrity(target), QStringLiteral("ok"));
    QCOMPARE(MaintenanceFixture::fingerprintOf(target), before);
}

void tst_Operations::purgeEqualsADatabaseThatNeverHeldTheDays_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("main table") << "Traf";
    QTest::newRow("temporary table") << "Tmp";
}

// Compares a database that was purged with one that never received the purged days. Equality shows
// both that everything before the day is gone and that nothing else was touched.
void tst_Operations::purgeEqualsADatabaseThatNeverHeldTheDays()
{
    QFETCH(QString, table);
    TestDatabase purged;
    addDays(purged, table, true);
    TestDatabase never;
    addDays(never, table, false);
    const QString other = table == "Traf" ? "Tmp" : "Traf";
    // Read before the purge, to show afterwards that the other table reports exactly the same.
    const QByteArray otherBefore = reportsOf(purged.db(), other);

    const Maintenance::PurgeResult r = Maintenance::purgeBefore(
        purged.db(), table == QLatin1String("Tmp") ? TargetTable::Tmp : TargetTable::Traf, QDate(2005, 1, 1), false);
    // Three purged days with three rows each. The day 01/01/05 itself stays, as the limit is
    // exclusive.
    QCOMPARE(r.rows, 9);
    QCOMPARE(r.days, 3);
    QCOMPARE(reportsOf(purged.db(), table), reportsOf(never.db(), table));
    QCOMPARE(MaintenanceFixture::fingerprint(purged.db()), MaintenanceFixture::fingerprint(never.db()));
    QCOMPARE(reportsOf(purged.db(), other), otherBefore);

    // Nothing is left before the day, so a second purge finds nothing.
    const Maintenance::PurgeResult again = Maintenance::purgeBefore(
        purged.db(), table == QLatin1String("Tmp") ? TargetTable::Tmp : TargetTable::Traf, QDate(2005, 1, 1), false);
    QCOMPARE(again.rows, 0);
    QCOMPARE(again.days, 0);
}

void tst_Operations::dryRunOnlyCounts()
{
    TestDatabase t;
    addDays(t, "Traf", true);
    // The connection is closed before each reading of the state, so that the files are compared
    // while this test holds none open.
    t.db().Close();
    // A file is compared byte for byte, a server's database by its content.
    const bool server = TestDatabase::onServer();
    // Both branches return a QByteArray, so the comparisons below need not know which kind of
    // database is in use.
    const auto state = [&] {
        if (!server)
            return MaintenanceFixture::filesOf(t.path());
        Database look;
        look.open(Location(t.path()));
        return MaintenanceFixture::fingerprint(look).toUtf8();
    };
    const QByteArray before = state();
    Database db;
    db.open(Location(t.path()));
    const Maintenance::PurgeResult counted = Maintenance::purgeBefore(db, TargetTable::Traf, QDate(2005, 1, 1), true);
    db.Close();
    QCOMPARE(state(), before);
    db.open(Location(t.path()));
    const Maintenance::PurgeResult done = Maintenance::purgeBefore(db, TargetTable::Traf, QDate(2005, 1, 1), false);
    // The dry run has to predict what the real purge of the same data removes. The fixed 9 below
    // keeps two equal but wrong counts from passing.
    QCOMPARE(counted.rows, done.rows);
    QCOMPARE(counted.days, done.days);
    QCOMPARE(counted.rows, 9);
}

void tst_Operations::purgeVerb_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("trafLeft");
    QTest::addColumn<int>("tmpLeft");
    // 3 rows for each of 8 days, so Traf starts with 24 rows and Tmp with 8. After the purge of
    // Traf 15 are left. The cast matters, as the column is declared as int.
    const int all = 3 * int(std::size(kDays));
    QTest::newRow("iso day") << QStringList{"--before", "2005-01-01"} << 0
                             << "Удалено записей траффика: 9 (Traf, дней: 3, до 01/01/05)" << all - 9 << 8;
    // The day may also be given in the stored form, month first, and joined to the option by an
    // equals sign.
    QTest::newRow("day as stored") << QStringList{"--before=01/01/05"} << 0 << "Удалено записей траффика: 9" << all - 9
                                   << 8;
    // Tmp holds one row a day here, so the three purged days take 3 of 8 rows and leave 5, while
    // Traf keeps all 24.
    QTest::newRow("temporary table") << QStringList{"--before", "2005-01-01", "--temp"} << 0
                                     << "Удалено записей траффика: 3 (Tmp, дней: 3, до 01/01/05)" << all << 5;
    QTest::newRow("dry run") << QStringList{"--before", "2005-01-01", "--dry-run"} << 0
                             << "Будет удалено записей траффика: 9 (Traf, дней: 3, до 01/01/05); ничего не удалено"
                             << all << 8;
    // No storable day comes before this one, and the row of 01/01/69 lies on the limit, not before
    // it.
    QTest::newRow("first day of the window")
        << QStringList{"--before", "1969-01-01"} << 0 << "Удалено записей траффика: 0" << all << 8;
    QTest::newRow("no day") << QStringList{} << 2 << "Не указан параметр --before ДЕНЬ" << all << 8;
    // Two-digit years 69 to 99 mean 1969 to 1999 and 00 to 68 mean 2000 to 2068, so 2069 cannot be
    // expressed.
    QTest::newRow("outside the window") << QStringList{"--before", "2069-01-01"} << 2 << "1969-2068" << all << 8;
    // Read month first, this would be month 31; it must be refused and not silently swapped.
    QTest::newRow("day first") << QStringList{"--before", "31/12/04"} << 2 << "это не день" << all << 8;
    QTest::newRow("unknown option") << QStringList{"--before", "2005-01-01", "--all"} << 2
                                    << "Неизвестный параметр: --all" << all << 8;
}

void tst_Operations::purgeVerb()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(int, trafLeft);
    QFETCH(int, tmpLeft);
    TestDatabase t;
    addDays(t, "Traf", true);
    const CliResult r = runKelvora(QStringList{"purge", "--database", t.path()} + args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(message), qPrintable(r.out + r.err));
    // Both tables are counted in every row, so a refused call must have deleted nothing and a
    // purge of one table must have spared the other.
    QCOMPARE(t.count("Traf"), trafLeft);
    QCOMPARE(t.count("Tmp"), tmpLeft);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Operations)
#include "tst_operations.moc"

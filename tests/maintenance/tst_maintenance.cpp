/*
 * Checks that compacting a database shrinks the file without changing its contents, that a refused
 * or killed compaction leaves the data as it was, and that clearing the temporary table spares the
 * others. The usual path is to fill a test database, record a fingerprint or the raw bytes,
 * disturb the scene with a lock, leftover, junk or full disk, compact, and compare again. Two
 * tests run the program itself as a child process; the others call Maintenance directly. The
 * database tests build their own database, so they share only constants and helpers. Some also run
 * against a server, where checks of the file are left out.
 */
#include "MaintenanceFixture.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/WorkFile.h"
#include "maintenance/Maintenance.h"
#include "support/CliRunner.h"
#include "support/SmallDisk.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace MaintenanceFixture;

namespace {

// Reasons carry no closing full stop, because failureMessage adds it when it builds the sentence.
const QString kBusy = QStringLiteral("база данных занята другой программой");
const QString kNoSpace = QStringLiteral("недостаточно места на диске");

// Waits only 200 ms for a lock, so the tests that expect a refusal get it quickly instead of
// sitting out a longer timeout.
Maintenance::CompactOptions quick()
{
    Maintenance::CompactOptions options;
    options.busyTimeoutMs = 200;
    return options;
}

// Passes a Progress with no callback set, so the compaction must also work when nobody listens.
// Tests that watch the status call compactDatabase themselves.
Maintenance::CompactResult compact(const QString& path, const Maintenance::CompactOptions& options = quick())
{
    return Maintenance::compactDatabase(Location(path), Progress{}, options);
}

// The compaction's work files and the journals they may have had.
QStringList copyFilesIn(const QString& folder)
{
    // The middle part is exactly six letters or digits, so kelvora.mdb.k1lLeD.compact-wal matches
    // while a five-character middle does not. The pattern is anchored at both ends, so a longer
    // name such as one ending in .compact.old is not counted either.
    static const QRegularExpression work(
        QStringLiteral("^kelvora\\.mdb\\.[0-9A-Za-z]{6}\\.compact(-wal|-shm|-journal)?$"));
    // Folders, hidden and system entries are listed too, so that a remnant of any kind shows up
    // and an empty result really means nothing is left.
    return QDir(folder)
        .entryList({QStringLiteral("kelvora.mdb.*")}, QDir::AllEntries | QDir::System | QDir::Hidden)
        .filter(work);
}

// The name a killed compaction's copy of the database at path bears.
QString leftoverOf(const QString& path)
{
    // The six characters between the dots fit the pattern in copyFilesIn, so a leftover the
    // compaction fails to remove is also seen by the checks.
    return path + QStringLiteral(".k1lLeD.compact");
}

// A failed check returns from this helper only. The test is marked as failed, but the calling
// function runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills a table, and the slot without the
// suffix runs once for each of its rows. Renaming one of a pair without the other breaks that
// link.
class tst_Maintenance : public QObject
{
    Q_OBJECT
private slots:
    void clearTempEmptiesTmpOnly();
    void failureMessageText();

    void compactionKeepsTheDataAndShrinksTheFile();
    void statusIsShownOnceTheLeftoverIsGone();
    void leftoverNeverBecomesTheDatabase();
    void leftoverThatCannotBeDeletedStopsTheCompaction();
    void noOtherFileIsTouched();
    void lockedDatabaseIsLeftAsItWas_data();
    void lockedDatabaseIsLeftAsItWas();
    void readerOfAnotherConnectionStaysValid();
    void everyJournalModeCompacts_data();
    void everyJournalModeCompacts();
    void writeDuringTheCompactionIsNotLost();
    void compactionKeepsTheModeAndGroup();
    void damagedFileIsLeftAsItWas_data();
    void damagedFileIsLeftAsItWas();
    void tooLittleDiskSpace_data();
    void tooLittleDiskSpace();
    void killAtAnyMomentLeavesACompleteDatabase();

    void verbs_data();
    void verbs();
};

void tst_Maintenance::clearTempEmptiesTmpOnly()
{
    TestDatabase t;
    fill(t, 100);
    // Tm gets a row because its name is the beginning of Tmp; the count of 1 below would drop to 0
    // if the clearing reached the wrong table.
    t.db().Execute(QStringLiteral("INSERT INTO Tm (session_id, send, recv, data_type, user_id, dt) "
                                  "VALUES (1, 2, 3, 'Traffic', 1, '01/01/24')"));
    const qint64 traf = t.count(QStringLiteral("Traf"));
    Maintenance::clearTemp(t.db());
    QCOMPARE(t.count(QStringLiteral("Tmp")), 0);
    QCOMPARE(t.count(QStringLiteral("Traf")), traf);
    QCOMPARE(t.count(QStringLiteral("Tm")), 1);
    QCOMPARE(t.count(QStringLiteral("Users")), 3);
    QCOMPARE(t.count(QStringLiteral("Groups")), 2);
    QCOMPARE(t.count(QStringLiteral("Ingroup")), 2);
    // An empty table is no error.
    Maintenance::clearTemp(t.db());
    QCOMPARE(t.count(QStringLiteral("Tmp")), 0);
}

void tst_Maintenance::failureMessageText()
{
    // Pins the whole text: the prefix, the reason, the added full stop, a CR LF break and the
    // assurance that the database is unchanged. Other tests compare against failureMessage and
    // rely on this one for the wording.
    QCOMPARE(Maintenance::failureMessage(kBusy),
             QStringLiteral("Сжатие не выполнено: база данных занята другой программой.\r\n"
                            "База данных оставлена без изменений."));
    Maintenance::CompactResult done;
    done.compacted = true;
    QCOMPARE(done.message(), QStringLiteral("Процесс завершен"));
}

void tst_Maintenance::compactionKeepsTheDataAndShrinksTheFile()
{
    TestDatabase t;
    fill(t, 20000);
    // A server compacts its tables in place: there is no file to measure.
    const bool file = !TestDatabase::onServer();
    // Moves what is still in the write-ahead log into the main file and empties the log. Otherwise
    // sizeBefore could miss rows that are only in the log, and the comparison of sizes would mean
    // little.
    if (file)
        t.db().Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString before = fingerprint(t.db());
    const qint64 sizeBefore = QFileInfo(t.path()).size();

    const Maintenance::CompactResult result = compact(t.path());
    QVERIFY2(result.compacted, qPrintable(result.reason));
    QCOMPARE(result.message(), QStringLiteral("Процесс завершен"));

    if (file) {
        const qint64 sizeAfter = QFileInfo(t.path()).size();
        QVERIFY2(sizeAfter < sizeBefore / 2, qPrintable(QStringLiteral("%1 -> %2").arg(sizeBefore).arg(sizeAfter)));
        // QFileInfo reports size 0 for a missing file as well, so this accepts both an emptied log
        // and one that was deleted.
        QCOMPARE(QFileInfo(t.path() + QStringLiteral("-wal")).size(), 0);
        QVERIFY(copyFilesIn(t.folder()).isEmpty());
        QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
        QCOMPARE(t.scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    }
    QCOMPARE(fingerprintOf(t.path()), before);

    // The connection that stayed open sees the new file and goes on working; a deleted id is
    // still never handed out again.
    QCOMPARE(fingerprint(t.db()), before);
    // fill leaves three rows in Users, yet the next id is 5. The id counter therefore has to come
    // through the compaction along with the rows; counting the rows would give 4.
    QCOMPARE(t.addUser(QStringLiteral("NEW")), 5);
}

void tst_Maintenance::statusIsShownOnceTheLeftoverIsGone()
{
    TestDatabase t;
    fill(t, 10);
    // A server makes no work file, so it has no leftover either.
    const QString copy = TestDatabase::onServer() ? t.folder() + QStringLiteral("/none") : leftoverOf(t.path());
    if (!TestDatabase::onServer())
        writeFile(copy, "left over");

    QStringList statuses;
    int events = 0;
    bool leftoverGoneAtStatus = false;
    Progress progress;
    // Looks for the leftover at the very moment the status arrives. A check after the compaction
    // could not tell whether the cleanup came before or after the message.
    progress.setStatus = [&](const QString& text) {
        statuses << text;
        leftoverGoneAtStatus = !QFileInfo::exists(copy);
    };
    progress.processEvents = [&] { ++events; };
    QVERIFY(Maintenance::compactDatabase(Location(t.path()), progress, quick()).compacted);
    QCOMPARE(statuses, QStringList{QStringLiteral("Сжатие базы данных. Процесс может занимать длительное время.")});
    QVERIFY(leftoverGoneAtStatus);
    // One status goes with one call of processEvents, which lets a window paint the text before
    // the long work starts.
    QCOMPARE(events, 1);
}

void tst_Maintenance::leftoverNeverBecomesTheDatabase()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    fill(t, 1000);
    const QString before = fingerprint(t.db());

    // A complete database of other content under the copy's name, with a log of its own.
    const QString copy = leftoverOf(t.path());
    {
        QTemporaryDir other;
        const QString otherPath = other.filePath(QStringLiteral("kelvora.mdb"));
        QVERIFY(QFile::copy(t.path(), otherPath));
        Database db;
        db.open(Location(otherPath));
        // The other database differs from ours in a way the fingerprint must show: its users are
        // gone and INTRUDER stands in their place. If the compaction picked this file up as its
        // own copy, the comparison at the end would fail.
        db.Execute(QStringLiteral("DELETE * FROM Users"));
        db.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('INTRUDER', 'x')"));
        // Only the main file is copied to the leftover's name, so the changes must be moved out of
        // the log first.
        db.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.Close();
        QVERIFY(QFile::copy(otherPath, copy));
    }
    // The junk log has to disappear with the leftover; copyFilesIn counts names ending in -wal, so
    // one left behind fails the last check.
    QFile wal(copy + QStringLiteral("-wal"));
    QVERIFY(wal.open(QIODevice::WriteOnly));
    wal.write(QByteArray(4096, 'x'));
    wal.close();

    const Maintenance::CompactResult result = compact(t.path());
    QVERIFY2(result.compacted, qPrintable(result.reason));
    QCOMPARE(fingerprintOf(t.path()), before);
    QVERIFY(copyFilesIn(t.folder()).isEmpty());
}

void tst_Maintenance::leftoverThatCannotBeDeletedStopsTheCompaction()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    fill(t, 100);
    const QByteArray files = filesOf(t.path());
    // A folder under the name of the leftover's log cannot go.
    const QString leftover = leftoverOf(t.path());
    writeFile(leftover, "left over");
    QVERIFY(QDir(t.folder()).mkdir(QFileInfo(leftover).fileName() + QStringLiteral("-wal")));

    int statuses = 0;
    Progress progress;
    progress.setStatus = [&](const QString&) { ++statuses; };
    const Maintenance::CompactResult result = Maintenance::compactDatabase(Location(t.path()), progress, quick());
    QVERIFY(!result.compacted);
    // The reason names the leftover copy and not its log, although the log is what cannot be
    // deleted, and it shows the path with the platform's own separators.
    QCOMPARE(result.message(),
             Maintenance::failureMessage(
                 QStringLiteral("не удалось удалить оставшийся файл %1").arg(QDir::toNativeSeparators(leftover))));
    // The leftovers are dealt with before the status is shown, so a compaction that stops there
    // never announces itself.
    QCOMPARE(statuses, 0);
    QCOMPARE(filesOf(t.path()), files);
}

void tst_Maintenance::noOtherFileIsTouched()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    fill(t, 1000);
    const QString before = fingerprint(t.db());
    // Another database beside this one, and files whose names only resemble a work file's.
    const QStringList others = {QStringLiteral("kelvora1.mdb"),
                                QStringLiteral("kelvora1.mdb-wal"),
                                QStringLiteral("kelvora.mdb.new"),
                                QStringLiteral("kelvora.mdb.compact"),
                                QStringLiteral("kelvora.mdb.ABCDE.compact"),
                                QStringLiteral("kelvora.mdb.AB-DEF.compact"),
                                QStringLiteral("kelvora.mdb.ABCDEF.compact.old"),
                                QStringLiteral("kelvora.mdbx.ABCDEF.compact"),
                                QStringLiteral("other.mdb.ABCDEF.compact")};
    // The names miss the work file pattern narrowly: ABCDE is one character short, AB-DEF contains
    // a hyphen, .compact.old goes on after the suffix, and mdbx or other.mdb belongs to a
    // different database. A looser match in the cleanup would delete one of them.
    QDir folder(t.folder());
    QVERIFY(QFile::copy(t.path(), folder.filePath(others.first())));
    // The contents are the file's own name, so two files that were swapped or overwritten would
    // differ from the recorded bytes.
    for (const QString& name : others.mid(1))
        writeFile(folder.filePath(name), name.toUtf8());
    QMap<QString, QByteArray> bytes;
    for (const QString& name : others) {
        QFile f(folder.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes[name] = f.readAll();
    }
    // The copy of a compaction still at work holds its lock.
    auto running = std::make_unique<WorkFile>(t.path(), Maintenance::kCompactSuffix);
    writeFile(running->path(), "a copy being made");

    const Maintenance::CompactResult result = compact(t.path());
    QVERIFY2(result.compacted, qPrintable(result.reason));
    QCOMPARE(fingerprintOf(t.path()), before);
    for (const QString& name : others) {
        QFile f(folder.filePath(name));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(f.readAll(), bytes[name]);
    }
    // The copy whose lock is held must survive, and the compaction's own work file must be gone,
    // so exactly one name remains.
    QCOMPARE(copyFilesIn(t.folder()), QStringList{QFileInfo(running->path()).fileName()});

    // Once its run is over (killed), the next compaction takes it for the debris it is.
    running.reset();
    QVERIFY(compact(t.path()).compacted);
    QVERIFY(copyFilesIn(t.folder()).isEmpty());
    // The names serve as the filter here, so equal counts mean that none of the files has gone.
    QCOMPARE(folder.entryList(others, QDir::Files).size(), others.size());
}

void tst_Maintenance::lockedDatabaseIsLeftAsItWas_data()
{
    // The steps run in order on a second connection and leave its transaction open. The "writing"
    // row also has uncommitted changes, which must neither enter the compacted file nor be lost
    // from the holder's rollback.
    QTest::addColumn<QStringList>("lockSteps");
    QTest::newRow("immediate") << QStringList{QStringLiteral("BEGIN IMMEDIATE")};
    QTest::newRow("exclusive") << QStringList{QStringLiteral("BEGIN EXCLUSIVE")};
    QTest::newRow("writing") << QStringList{QStringLiteral("BEGIN IMMEDIATE"),
                                            QStringLiteral("INSERT INTO Users (name, display) VALUES ('W', 'w')"),
                                            QStringLiteral("DELETE * FROM Traf")};
}

void tst_Maintenance::lockedDatabaseIsLeftAsItWas()
{
    // A server compacts in place beside its writers; only a file is replaced.
    KELVORA_FILE_ONLY();
    QFETCH(QStringList, lockSteps);
    TestDatabase t;
    fill(t, 3000);
    const QString before = fingerprint(t.db());

    Database other;
    other.open(Location(t.path()));
    for (const QString& sql : lockSteps)
        other.Execute(sql);
    // Taken after the lock steps, since an open writer may already have changed the files beside
    // the database; only what the compaction does should count.
    const QByteArray files = filesOf(t.path());

    const Maintenance::CompactResult result = compact(t.path());
    QVERIFY(!result.compacted);
    QCOMPARE(result.message(), Maintenance::failureMessage(kBusy));
    QCOMPARE(filesOf(t.path()), files);
    QVERIFY(copyFilesIn(t.folder()).isEmpty());

    // The holder goes on as if nothing happened; once it is done the compaction works.
    other.Execute(QStringLiteral("ROLLBACK"));
    QCOMPARE(fingerprint(other), before);
    QVERIFY(compact(t.path()).compacted);
    // The holder's connection was opened before the file was rewritten and must read the same data
    // through it without being reopened.
    QCOMPARE(fingerprint(other), before);
}

void tst_Maintenance::everyJournalModeCompacts_data()
{
    QTest::addColumn<QString>("mode");
    // What a new connection finds afterwards: the file itself records only a rollback journal or the
    // write-ahead log.
    QTest::addColumn<QString>("kept");
    // The modes an administrator may set in the sqlite3 shell.
    for (const char* mode : {"delete", "truncate", "persist", "memory", "off"})
        QTest::newRow(mode) << QString::fromLatin1(mode) << QStringLiteral("delete");
    QTest::newRow("wal") << "wal"
                         << "wal";
}

void tst_Maintenance::everyJournalModeCompacts()
{
    KELVORA_FILE_ONLY();
    QFETCH(QString, mode);
    QFETCH(QString, kept);
    TestDatabase t;
    fill(t, 3000);
    const QString before = fingerprint(t.db());
    // Leaving the write-ahead log needs the file exclusively in SQLite, so the mode is changed
    // while the test's own connection is the only one.
    t.db().Execute(QStringLiteral("PRAGMA journal_mode = ") + mode);
    // Closing the last connection folds any log into the file, so the size measured next is
    // complete. It also ends the modes that live only in a connection, such as memory and off.
    t.db().Close();
    const qint64 sizeBefore = QFileInfo(t.path()).size();

    const Maintenance::CompactResult result = compact(t.path());
    QVERIFY2(result.compacted, qPrintable(result.reason));
    QVERIFY(QFileInfo(t.path()).size() < sizeBefore / 2);
    QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
    QCOMPARE(fingerprintOf(t.path()), before);
    QVERIFY(copyFilesIn(t.folder()).isEmpty());
    t.db().open(Location(t.path()));
    QCOMPARE(t.scalar(QStringLiteral("PRAGMA journal_mode")), kept);
    t.db().Close();

    // With another connection really holding the file, it is refused as before: a writer in every
    // mode, a reader too where a rollback journal makes the write-back wait for it.
    QList<QStringList> holds{{QStringLiteral("BEGIN IMMEDIATE")}};
    // BEGIN alone takes no lock in SQLite; it is the SELECT that takes the shared lock, which the
    // open transaction then keeps. With a write-ahead log a reader does not block writers, so this
    // case is left out there.
    if (kept != QLatin1String("wal"))
        holds.append({QStringLiteral("BEGIN"), QStringLiteral("SELECT COUNT(*) FROM Traf")});
    for (const QStringList& steps : holds) {
        Database other;
        other.open(Location(t.path()));
        for (const QString& sql : steps)
            other.Execute(sql);
        const QByteArray files = filesOf(t.path());
        const Maintenance::CompactResult held = compact(t.path());
        QVERIFY(!held.compacted);
        QCOMPARE(held.reason, kBusy);
        QCOMPARE(filesOf(t.path()), files);
        other.Execute(QStringLiteral("ROLLBACK"));
        QCOMPARE(fingerprint(other), before);
        // A refused compaction must not leave the file in another journal mode, which a comparison
        // of the rows would not reveal.
        QCOMPARE(other.OpenRecordset(QStringLiteral("PRAGMA journal_mode")).Fields(0).toString(), kept);
    }
}

void tst_Maintenance::readerOfAnotherConnectionStaysValid()
{
    TestDatabase t;
    fill(t, 3000);
    const QString before = fingerprint(t.db());

    Database reader;
    reader.open(Location(t.path()));
    reader.Execute(QStringLiteral("BEGIN"));
    {
        Statement rows = reader.prepare(QStringLiteral("SELECT url FROM Traf"));
        // The snapshot begins with the first read and not with BEGIN, so one row is fetched before
        // the compaction starts. That row is why the count below starts at 1.
        QVERIFY(rows.step());

        const Maintenance::CompactResult result = compact(t.path());
        QVERIFY2(result.compacted, qPrintable(result.reason));

        // The reader's snapshot is still whole: it reads on to the end.
        int count = 1;
        while (rows.step())
            ++count;
        QCOMPARE(count, static_cast<int>(t.count(QStringLiteral("Traf"))));
    }
    // The statement's block has ended by now, so the reader has no unfinished query when it
    // commits.
    reader.Execute(QStringLiteral("COMMIT"));
    QCOMPARE(fingerprint(reader), before);
    if (!TestDatabase::onServer())
        QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
}

void tst_Maintenance::writeDuringTheCompactionIsNotLost()
{
    // A write between a file's copy and its write-back; a server compacts in place, with no copy.
    KELVORA_FILE_ONLY();
    TestDatabase t;
    fill(t, 1000);
    Database other;
    other.open(Location(t.path()));
    Maintenance::CompactOptions options = quick();
    // The callback runs when the copy is complete but not yet written back. LATE is in the
    // database and missing from the copy, so writing the copy back would erase it; the compaction
    // must notice the change and give up.
    options.copyReady = [&] {
        other.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('LATE', 'Поздний')"));
    };
    const Maintenance::CompactResult result = compact(t.path(), options);
    QVERIFY(!result.compacted);
    QCOMPARE(result.reason, QStringLiteral("база данных изменена другой программой во время сжатия"));
    QCOMPARE(t.scalar(QStringLiteral("SELECT display FROM Users WHERE name = 'LATE'")), QStringLiteral("Поздний"));
    QVERIFY(copyFilesIn(t.folder()).isEmpty());
    QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
}

void tst_Maintenance::compactionKeepsTheModeAndGroup()
{
    KELVORA_FILE_ONLY();
#ifdef Q_OS_UNIX
    TestDatabase t;
    fill(t, 200);
    t.db().Close();
    const QByteArray name = QFile::encodeName(t.path());
    QVERIFY(::chmod(name.constData(), 0640) == 0);
    // Only root may give a file to a group it does not belong to. Run as root, the test uses a
    // foreign group, so that keeping it takes a deliberate step; otherwise it has to make do with
    // its own.
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    // An owner of -1 tells chown to leave the owner alone and change the group only.
    QVERIFY(::chown(name.constData(), static_cast<uid_t>(-1), group) == 0);
    const auto modeOf = [](const QString& path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    int copyMode = -1;
    Maintenance::CompactOptions options = quick();
    options.copyReady = [&] {
        const QStringList copies = copyFilesIn(t.folder());
        // Both -1, for a failed stat, and -2, for anything but exactly one work file, can never
        // equal a real mode, so the comparison with 0600 fails in those cases.
        copyMode = copies.size() == 1 ? modeOf(QDir(t.folder()).filePath(copies.first())) : -2;
    };
    // With the mask cleared, the copy's mode is what the program asked for. Under a mask of 077 a
    // file created with 0666 would also end up as 0600 and hide the difference. The old mask is
    // restored before any check can leave the function.
    const mode_t old = ::umask(0);
    const Maintenance::CompactResult result = compact(t.path(), options);
    ::umask(old);
    QVERIFY2(result.compacted, qPrintable(result.reason));
    // The copy holds the same browsing history as the database.
    QCOMPARE(copyMode, 0600);
    QCOMPARE(modeOf(t.path()), 0640);
    struct stat st;
    QVERIFY(::stat(name.constData(), &st) == 0);
    QCOMPARE(st.st_gid, group);
#else
    QSKIP("POSIX modes only");
#endif
}

void tst_Maintenance::damagedFileIsLeftAsItWas_data()
{
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("reason");
    // Our tables are listed, but the pages after the first are junk.
    QTest::newRow("damaged") << true << QStringLiteral("файл базы данных поврежден");
    QTest::newRow("no database") << false << QStringLiteral("Файл @PATH@ не является базой данных программы");
}

void tst_Maintenance::damagedFileIsLeftAsItWas()
{
    KELVORA_FILE_ONLY();
    QFETCH(bool, ours);
    QFETCH(QString, reason);
    TestDatabase t;
    fill(t, 200);
    t.db().Close();
    const QString path = t.path();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // The "damaged" row keeps the first 4096 bytes, so the file still opens as a database with our
    // tables; the other row overwrites everything from byte 0. The size stays the same in both.
    const qint64 keep = ours ? 4096 : 0;
    QVERIFY(f.size() > keep + 4096);
    QVERIFY(f.seek(keep));
    f.write(QByteArray(f.size() - keep, 'k'));
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    const Maintenance::CompactResult result = compact(path);
    QVERIFY(!result.compacted);
    // Only the start is compared, so the reason may go on with details. The replace fills in the
    // path, which is not known when the rows are declared.
    QVERIFY2(result.reason.startsWith(reason.replace(QStringLiteral("@PATH@"), path)), qPrintable(result.reason));
    QVERIFY(result.message().endsWith(QStringLiteral(".\r\nБаза данных оставлена без изменений.")));
    // Guards against a doubled full stop when the reason already ends with one and failureMessage
    // adds its own.
    QVERIFY(!result.message().contains(QStringLiteral("..")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(copyFilesIn(t.folder()).isEmpty());
}

void tst_Maintenance::tooLittleDiskSpace_data()
{
    QTest::addColumn<bool>("copyFits");
    QTest::newRow("the copy does not fit") << false;
    QTest::newRow("the log does not fit") << true;
}

void tst_Maintenance::tooLittleDiskSpace()
{
    KELVORA_FILE_ONLY();
    QFETCH(bool, copyFits);
    // The database as it will stand on the small disk, and how big its compacted copy is.
    TestDatabase t;
    fill(t, 30000);
    const QString before = fingerprint(t.db());
    t.db().Close();
    const qint64 size = QFileInfo(t.path()).size();
    qint64 compactedSize = 0;
    {
        // A trial run on a copy with ample room measures the compacted size, which the size of the
        // small disk is derived from.
        QTemporaryDir probe;
        const QString path = probe.filePath(QStringLiteral("kelvora.mdb"));
        QVERIFY(QFile::copy(t.path(), path));
        QVERIFY(compact(path).compacted);
        compactedSize = QFileInfo(path).size();
    }
    // The copy must be clearly larger than the 96 KiB of slack below, or it would fit in the row
    // that says it does not.
    QVERIFY(compactedSize > 256 * 1024);

    // Room for the file, its shared-memory index and a little more; then maybe the copy.
    const qint64 slack = 96 * 1024;
    // With a compacted size of 1,000,000 bytes, the second row adds 1,500,000: the copy fits and
    // about half its size remains, too little to write it all back through the log. The first row
    // has only the slack of 98,304 bytes, so the copy itself fails.
    SmallDisk disk(size + slack + (copyFits ? compactedSize + compactedSize / 2 : 0));
    if (!disk.mounted())
        QSKIP("a small file system cannot be mounted here");
    const QString path = disk.filePath(QStringLiteral("kelvora.mdb"));
    QVERIFY(QFile::copy(t.path(), path));
    const QByteArray files = filesOf(path);

    bool copyMade = false;
    Maintenance::CompactOptions options = quick();
    options.copyReady = [&] { copyMade = true; };
    const Maintenance::CompactResult result = compact(path, options);
    QVERIFY(!result.compacted);
    QCOMPARE(result.message(), Maintenance::failureMessage(kNoSpace));
    // Both rows give the same message; the flag shows at which stage the space ran out, and so
    // that each row tested the stage it names.
    QCOMPARE(copyMade, copyFits);
    QCOMPARE(filesOf(path), files);
    QVERIFY(copyFilesIn(disk.path()).isEmpty());

    // The program goes on: the file opens, is sound, and takes a new row.
    QCOMPARE(integrityOf(path), QStringLiteral("ok"));
    QCOMPARE(fingerprintOf(path), before);
    Database db;
    db.open(Location(path));
    db.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES ('AFTER', 'a')"));
}

void tst_Maintenance::killAtAnyMomentLeavesACompleteDatabase()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    fill(t, 120000);
    const QString before = fingerprint(t.db());
    t.db().Close();
    const qint64 size = QFileInfo(t.path()).size();

    const QString database = QStringLiteral("kelvora.mdb");
    // Returns an empty string when copying fails, which the callers check. The source connection
    // is closed by then, so the single file holds all the data.
    auto fresh = [&](QTemporaryDir& dir) {
        const QString path = dir.filePath(database);
        return QFile::copy(t.path(), path) ? path : QString();
    };

    // How long an undisturbed run takes, start to end, sets the moments of the kills.
    qint64 fullRun = 0;
    {
        QTemporaryDir dir;
        const QString path = fresh(dir);
        QVERIFY(!path.isEmpty());
        QElapsedTimer clock;
        clock.start();
        const CliResult run = runKelvora({QStringLiteral("compact"), QStringLiteral("--database"), path});
        fullRun = clock.elapsed();
        QCOMPARE(run.exitCode, 0);
        // The smaller size is the sign that a run got as far as replacing the contents; the loop
        // below uses the same sign to count.
        QVERIFY(QFileInfo(path).size() < size);
    }

    const int kills = 16;
    int compacted = 0;
    for (int i = 0; i < kills; ++i) {
        QTemporaryDir dir;
        const QString path = fresh(dir);
        QVERIFY(!path.isEmpty());
        QProcess child;
        child.start(QStringLiteral(KELVORA_BINARY), {QStringLiteral("compact"), QStringLiteral("--database"), path});
        QVERIFY(child.waitForStarted());
        // Spreads the kills evenly over the run: if it took 800 ms, i = 3 waits 800 * 3 / 16 = 150
        // ms. The first kill comes right after the start and the last at 15/16 of the time.
        QThread::msleep(static_cast<unsigned long>(fullRun * i / kills));
        child.kill();
        // The child must be gone before the file is opened, because its locks last as long as the
        // process.
        QVERIFY(child.waitForFinished());

        const QByteArray row = QByteArray::number(i);
        QVERIFY2(QFileInfo::exists(path), row.constData());
        QCOMPARE(integrityOf(path), QStringLiteral("ok"));
        QCOMPARE(fingerprintOf(path), before);
        if (QFileInfo(path).size() < size)
            ++compacted;
        // Whatever the kill left behind, the next run deals with it.
        const Maintenance::CompactResult next = compact(path);
        QVERIFY2(next.compacted, qPrintable(next.reason));
        QCOMPARE(fingerprintOf(path), before);
        QVERIFY(copyFilesIn(dir.path()).isEmpty());
    }
    // The count is reported and not checked, since how many runs finish before their kill depends
    // on the machine's speed.
    qInfo("%d of %d killed runs had compacted the file (a full run took %lld ms)", compacted, kills, fullRun);
}

void tst_Maintenance::verbs_data()
{
    QTest::addColumn<QStringList>("args");
    // "dir": a leftover copy whose log is a folder; "junk": the file is no database.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    // The start of what goes to standard error.
    QTest::addColumn<QString>("err");

    const QString cleared = QStringLiteral("Очистка временной базы выполнена!\n");
    const QString done = QStringLiteral("Процесс завершен\n");
    const QString failed = QStringLiteral("Сжатие не выполнено: ");
    // The exit codes are 0 for success, 1 when the work itself fails and 2 for a wrong command
    // line. A failed compaction prints its message without the program's name in front, unlike the
    // other errors.
    QTest::newRow("clear-temp") << QStringList{"clear-temp"} << "" << 0 << cleared << "";
    QTest::newRow("clear-temp junk") << QStringList{"clear-temp"} << "junk" << 1 << ""
                                     << "kelvora: ";
    QTest::newRow("clear-temp extra") << QStringList{"clear-temp", "now"} << "" << 2 << ""
                                      << "kelvora: Лишний параметр: now\n";
    QTest::newRow("clear-temp option") << QStringList{"clear-temp", "--all"} << "" << 2 << ""
                                       << "kelvora: Неизвестный параметр: --all\n";
    QTest::newRow("compact") << QStringList{"compact"} << "" << 0 << done << "";
    QTest::newRow("compact fails") << QStringList{"compact"} << "dir" << 1 << ""
                                   << failed + "не удалось удалить оставшийся файл ";
    QTest::newRow("compact junk") << QStringList{"compact"} << "junk" << 1 << ""
                                  << failed + "Файл @DIR@/junk.mdb не является базой данных программы.\n";
    QTest::newRow("compact extra") << QStringList{"compact", "x.mdb"} << "" << 2 << ""
                                   << "kelvora: Лишний параметр: x.mdb\n";
}

void tst_Maintenance::verbs()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // A leftover copy and a file that is no database are a file's alone.
    if (!setup.isEmpty())
        KELVORA_FILE_ONLY();
    TestDatabase t;
    fill(t, 100);
    QString path = t.path();
    if (setup == QLatin1String("dir")) {
        writeFile(leftoverOf(path), "left over");
        QVERIFY(QDir(t.folder()).mkdir(QFileInfo(leftoverOf(path)).fileName() + QStringLiteral("-wal")));
    }
    if (setup == QLatin1String("junk")) {
        // The junk file lies beside the filled database, which stays intact and is compared at the
        // end to show that the failed verb did not touch it.
        path = t.folder() + QStringLiteral("/junk.mdb");
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
    }
    const QString before = fingerprint(t.db());
    const qint64 traf = t.count(QStringLiteral("Traf"));

    // The rows cannot know the temporary folder, so @DIR@ stands for it until this point.
    err.replace(QStringLiteral("@DIR@"), t.folder());
    const CliResult run = runKelvora(args + QStringList{QStringLiteral("--database"), path});
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, out);
    QVERIFY2(exitCode == 0 ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
    // The command line ends its lines with a plain line feed, where the message from the library
    // has CR LF.
    if (err.startsWith(QStringLiteral("Сжатие")))
        QVERIFY2(run.err.endsWith(QStringLiteral(".\nБаза данных оставлена без изменений.\n")), qPrintable(run.err));

    // Only a successful clear-temp may change the data. In the other branch the fingerprint must
    // be the same, and that includes a compact that succeeded.
    if (exitCode == 0 && args.first() == QLatin1String("clear-temp")) {
        QCOMPARE(t.count(QStringLiteral("Tmp")), 0);
        QCOMPARE(t.count(QStringLiteral("Traf")), traf);
        // An empty table gives the same message.
        const CliResult again = runKelvora(args + QStringList{QStringLiteral("--database"), path});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, out);
    } else {
        QCOMPARE(fingerprint(t.db()), before);
    }
}

// Runs without a graphical application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_Maintenance)
#include "tst_maintenance.moc"

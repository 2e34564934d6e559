#include "../import/Gzip.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// One line of Squid's native access log. The duration is padded to width 6, so a reader has to
// accept runs of spaces: 120 becomes three spaces and the number. url and user go in through one
// arg call, so a sequence like %2F in a URL is not taken for a marker still to be filled.
QByteArray squidLine(qint64 when, const char* client, qint64 bytes, const char* url, const char* user)
{
    return QStringLiteral("%1.250 %2 %3 TCP_MISS/200 %4 GET %5 %6 DIRECT/192.0.2.1 text/html\n")
        .arg(when)
        .arg(120, 6)
        .arg(QLatin1String(client))
        .arg(bytes)
        .arg(QLatin1String(url), QLatin1String(user))
        .toUtf8();
}

void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    // The time is set after a close and a second open, since flushing written bytes would move it
    // to the present. ReadWrite keeps the content, where WriteOnly alone would truncate the file
    // just written.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

QString dayText(const QDate& d)
{
    return d.toString(QStringLiteral("MM/dd/yy"));
}

QStringList backupsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("kelvora-*.mdb")}, QDir::Files, QDir::Name);
}

// A folder like Squid's: three rotations of access.log, one compressed, and the cache's own log beside them.
struct Setup
{
    QTemporaryDir dir;
    TestDatabase t;
    // Sum of the recv values that the good log files should add to Traf; 0 until writeLogs has
    // run.
    qint64 received = 0;

    QString logs() const { return dir.filePath(QStringLiteral("logs")); }
    QString backups() const { return dir.filePath(QStringLiteral("backups")); }
    QString config() const { return dir.filePath(QStringLiteral("kelvora.conf")); }

    void writeConfig(const QByteArray& extra) const
    {
        QFile f(config());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# written by the test\ndatabase = " + t.path().toUtf8() + "\nlogs = logs   # a folder\n" + extra);
    }

    // The records lie three, two and one days back, and the file times grow in the same order. By
    // name access.log would come first and access.log.2.gz last, so an import in plain name order
    // cannot pass for oldest first.
    void writeLogs(bool badMiddle = false)
    {
        QVERIFY(QDir().mkpath(logs()));
        QVERIFY(QDir().mkpath(backups()));
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 day = 86400;
        const qint64 base = now.toSecsSinceEpoch() - 3 * day;
        QByteArray oldest = squidLine(base, "10.0.0.5", 1000, "http://a.example/", "ivanov") +
                            squidLine(base + 60, "10.0.0.6", 2000, "http://b.example/x", "-");
        QByteArray middle = squidLine(base + day, "10.0.0.5", 300, "http://a.example/", "ivanov");
        // The word "many" stands where the byte count belongs. The line comes second, after a good
        // record, so the file fails half way through and shows whether the good record is taken
        // back.
        if (badMiddle)
            middle += "1718000000.000 12 10.0.0.5 TCP_MISS/200 many GET http://c.example/ - DIRECT/- text/html\n";
        const QByteArray newest = squidLine(base + 2 * day, "10.0.0.7", 45, "http://c.example/", "petrov");
        // A file with a bad line counts for nothing, its good 300 bytes included: 3345 with a good
        // middle file, 3045 with a bad one.
        received = 1000 + 2000 + (badMiddle ? 0 : 300) + 45;
        writeFile(logs() + "/access.log.2.gz", gzip(oldest), now.addDays(-2));
        writeFile(logs() + "/access.log.1", middle, now.addDays(-1));
        writeFile(logs() + "/access.log", newest, now.addSecs(-60));
        writeFile(logs() + "/cache.log",
                  "2024/06/10 02:30:00 kid1| Starting Squid Cache version 5.7 for x86_64-pc-linux-gnu...\n",
                  now.addSecs(-30));
    }

    CliResult nightly() const { return runKelvora({"nightly", "--config", config()}); }
    qint64 trafficReceived() { return t.scalar("SELECT COALESCE(SUM(recv), 0) FROM Traf").toLongLong(); }
};

} // namespace

class tst_Nightly : public QObject
{
    Q_OBJECT
private slots:
    void rotatedLogsCountOnceAndBackupsAreKept();
    void grownLogReplacesItsImport();
    void unreadableConfigurationIsAnAccessError();
    void badInputDoesNotStopTheNextFile();
    void unreadableLogIsSkipped();
    void noBackupMeansNoPurge();
    void onlyItsOwnBackupsAreRemoved();
    void folderImportTakesOldestFirst();
    void configurationBeforeTheVerb();
    void killedBackupsLeaveNothingForLong();
};

void tst_Nightly::rotatedLogsCountOnceAndBackupsAreKept()
{
    Setup s;
    s.writeLogs();
    s.writeConfig("backups = backups\nkeep-backups = 2\nkeep-months = 24\n");
    const std::int32_t old = s.t.addUser("OLD");
    const QDate today = QDate::currentDate();
    const QDate firstKept = QDate(today.year(), today.month(), 1).addMonths(-24);
    s.t.addTraffic("Traf", old, "gone.example", 1, 7, dayText(firstKept.addDays(-1)));
    s.t.addTraffic("Traf", old, "kept.example", 1, 11, dayText(firstKept));
    s.t.db().Close();
    // A database file the group shares gives a backup the group reads; a server's gives its owner's alone.
    const bool file = !TestDatabase::onServer();
    if (file)
        QVERIFY(QFile::setPermissions(s.t.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
#ifdef Q_OS_UNIX
    // Root gives the database another group, which the backup must take.
    if (file && ::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(s.t.path()).constData(), static_cast<uid_t>(-1), 65534), 0);
#endif

    const CliResult first = s.nightly();
    QCOMPARE(first.exitCode, 0);
    const QStringList lines = first.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("Импорт: ") && lines[0].contains("формат не распознан: cache.log"),
             qPrintable(first.out));
    QVERIFY2(first.err.contains(QDir::toNativeSeparators(s.logs() + "/cache.log") +
                                ": формат журнала не распознан, пропущен."),
             qPrintable(first.err));
    QVERIFY(lines[1].startsWith("Резервная копия записана: "));
    QVERIFY2(lines[2].contains("удалено записей траффика 1"), qPrintable(lines[2]));

    s.t.db().open(Location(s.t.path()));
    QCOMPARE(s.trafficReceived(), s.received + 11);
    // Oldest first: the compressed rotation is the first import.
    QCOMPARE(s.t.scalar("SELECT name FROM Imports ORDER BY id LIMIT 1"), QString("access.log.2.gz"));
    s.t.db().Close();
    QStringList made = backupsIn(s.backups());
    QCOMPARE(made.size(), 1);
    const QString backup = s.backups() + '/' + made.first();
#ifdef Q_OS_UNIX
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
    if (file) {
        QCOMPARE(QFile::permissions(backup) & modeBits, QFile::ReadOwner | QFile::ReadGroup);
        QCOMPARE(QFileInfo(backup).groupId(), QFileInfo(s.t.path()).groupId());
    } else {
        QCOMPARE(QFile::permissions(backup) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    }
#endif
    {
        Database copy;
        copy.open(Location(backup), true);
        Statement sum = copy.prepare("SELECT SUM(recv) FROM Traf");
        QVERIFY(sum.step());
        // The backup is taken before the purge.
        QCOMPARE(sum.int64(0), s.received + 11 + 7);
    }

    for (int run = 0; run < 3; ++run) {
        const CliResult again = s.nightly();
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains("импортировано 0, пропущено (уже импортированы) 3"), qPrintable(again.out));
    }
    s.t.db().open(Location(s.t.path()));
    QCOMPARE(s.trafficReceived(), s.received + 11);
    QCOMPARE(s.t.count("Imports"), 3);
    made = backupsIn(s.backups());
    QCOMPARE(made.size(), 2);
    QVERIFY(!made.contains(QFileInfo(backup).fileName()));
}

void tst_Nightly::grownLogReplacesItsImport()
{
    Setup s;
    s.writeLogs();
    s.writeConfig("");
    QCOMPARE(s.nightly().exitCode, 0);
    // The proxy wrote on during the day: one more request, and one it is still writing.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QFile log(s.logs() + "/access.log");
    QVERIFY(log.open(QIODevice::Append));
    log.write(squidLine(now - 600, "10.0.0.7", 500, "http://c.example/more", "petrov"));
    log.write(squidLine(now - 60, "10.0.0.7", 70000, "http://c.example/big", "petrov").chopped(1));
    log.close();
    CliResult r = s.nightly();
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("импортировано 1, пропущено (уже импортированы) 2"), qPrintable(r.out));
    QVERIFY2(r.err.contains(QDir::toNativeSeparators(s.logs() + "/access.log") + " дополнен: добавлено строк 1"),
             qPrintable(r.err));
    QCOMPARE(s.trafficReceived(), s.received + 500);
    // The next night the line is whole.
    QVERIFY(log.open(QIODevice::Append));
    log.write("\n");
    log.close();
    r = s.nightly();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(s.trafficReceived(), s.received + 500 + 70000);
    QCOMPARE(s.t.count("Imports"), 3);
}

void tst_Nightly::unreadableConfigurationIsAnAccessError()
{
#ifdef Q_OS_UNIX
    // Switching to another user needs root, and root itself would read the file whatever its mode.
    if (::geteuid() != 0)
        QSKIP("root runs the program as nobody, whom the file is closed to");
    Setup s;
    s.writeConfig("");
    // nobody may reach the file's folder, not the file.
    QVERIFY(QFile::setPermissions(s.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ExeGroup | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(s.config(), QFile::ReadOwner | QFile::WriteOwner));
    // setpriv replaces itself with the program, so exit code and error text are the program's own.
    // The double dash keeps setpriv from taking --config for itself.
    QProcess p;
    p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", KELVORA_BINARY, "--config",
                        s.config(), "users"});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.startsWith("kelvora: Нет доступа к файлу настроек " + s.config()), qPrintable(err));
#else
    QSKIP("file modes are POSIX");
#endif
}

void tst_Nightly::badInputDoesNotStopTheNextFile()
{
    Setup s;
    s.writeLogs(true);
    s.writeConfig("backups = backups\n");
    const CliResult r = s.nightly();
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("импортировано 2") && r.out.contains("не импортированы из-за ошибок: access.log.1"),
             qPrintable(r.out));
    QVERIFY2(r.err.contains("access.log.1, строка 2"), qPrintable(r.err));
    QVERIFY2(r.err.contains("Файл не импортирован, пропущен.") && !r.err.contains("остановлен"), qPrintable(r.err));
    QCOMPARE(s.trafficReceived(), s.received);
    // The backup is still made after the bad file; of a database only its owner reads, only the owner reads it.
    const QStringList made = backupsIn(s.backups());
    QCOMPARE(made.size(), 1);
#ifdef Q_OS_UNIX
    QCOMPARE(QFile::permissions(s.backups() + '/' + made.first()) &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther | QFile::WriteOwner),
             QFile::WriteOwner);
#endif
}

void tst_Nightly::unreadableLogIsSkipped()
{
#ifdef Q_OS_UNIX
    Setup s;
    s.writeLogs();
    s.writeConfig("");
    const QString closed = s.logs() + "/access.log.1";
    // The job's user may not read the middle rotation (Squid's log of another group, say).
    QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner));
    CliResult r;
    if (::geteuid() == 0) {
        // root reads every file: the job runs as nobody, whom everything but that log is open to.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
        for (const QString& folder : {s.dir.path(), s.logs(), s.t.folder()})
            QVERIFY(QFile::setPermissions(folder, open));
        for (const QString& file : QDir(s.t.folder()).entryList(QDir::Files))
            QVERIFY(QFile::setPermissions(s.t.folder() + '/' + file,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        for (const QString& file :
             {s.config(), s.logs() + "/access.log", s.logs() + "/access.log.2.gz", s.logs() + "/cache.log"})
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QProcess p;
        p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", KELVORA_BINARY, "nightly",
                            "--config", s.config()});
        QVERIFY(p.waitForFinished(60000));
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
    } else {
        r = s.nightly();
    }
    QCOMPARE(r.exitCode, 1);
    // It says what happens: that file is left out, the others are imported.
    QVERIFY2(r.err.contains("kelvora: не удалось прочитать файл " + closed + " ("), qPrintable(r.err));
    QVERIFY2(r.err.contains("), файл пропущен.\n"), qPrintable(r.err));
    QVERIFY2(!r.err.contains("строка") && !r.err.contains("остановлен"), qPrintable(r.err));
    QVERIFY2(r.out.contains("импортировано 2") && r.out.contains("не импортированы из-за ошибок: access.log.1"),
             qPrintable(r.out));
    QCOMPARE(s.trafficReceived(), s.received - 300);
#else
    QSKIP("file modes are POSIX");
#endif
}

void tst_Nightly::noBackupMeansNoPurge()
{
    Setup s;
    s.writeLogs();
    const std::int32_t old = s.t.addUser("OLD");
    s.t.addTraffic("Traf", old, "gone.example", 1, 7, "01/01/80");

    // No backups key: neither a backup nor a purge, and that is no failure.
    s.writeConfig("keep-months = 1\n");
    CliResult r = s.nightly();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(s.trafficReceived(), s.received + 7);

    // A backup folder that is not there: the purge waits for a night with a backup.
    QVERIFY(QDir(s.backups()).removeRecursively());
    s.writeConfig("backups = backups\nkeep-months = 1\n");
    r = s.nightly();
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("Резервная копия не создана") && r.out.contains("траффик не удаляется"), qPrintable(r.out));
    QCOMPARE(s.trafficReceived(), s.received + 7);
}

void tst_Nightly::onlyItsOwnBackupsAreRemoved()
{
    Setup s;
    s.writeLogs();
    s.writeConfig("backups = backups\nkeep-backups = 1\n");
    // Near misses of a backup's name: no time in it, an ending after .mdb, another prefix, a date
    // without a time. Their file times are five years old while the real backup of 2000 gets the
    // present time, so a job that went by file time would remove the wrong ones.
    const QStringList others = {"kelvora-notes.mdb", "kelvora-2000-01-01T000000.mdb.bak", "other.mdb",
                                "kelvora-2000-01-01.mdb"};
    for (const QString& name : others)
        writeFile(s.backups() + '/' + name, "keep me", QDateTime::currentDateTime().addYears(-5));
    writeFile(s.backups() + "/kelvora-2000-01-01T000000.mdb", "an old one of ours", QDateTime::currentDateTime());
#ifdef Q_OS_UNIX
    // A link under a backup's name is not the job's to remove, nor what it points at.
    writeFile(s.dir.filePath("target.mdb"), "elsewhere", QDateTime::currentDateTime());
    QVERIFY(QFile::link(s.dir.filePath("target.mdb"), s.backups() + "/kelvora-1999-01-01T000000.mdb"));
#endif
    const CliResult r = s.nightly();
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("удалено старых копий: 1"), qPrintable(r.out));
    QVERIFY(!QFile::exists(s.backups() + "/kelvora-2000-01-01T000000.mdb"));
    for (const QString& name : others)
        QVERIFY2(QFile::exists(s.backups() + '/' + name), qPrintable(name));
#ifdef Q_OS_UNIX
    // exists() follows links, so the link itself is checked with isSymLink() and its target
    // separately.
    QVERIFY(QFileInfo(s.backups() + "/kelvora-1999-01-01T000000.mdb").isSymLink());
    QVERIFY(QFile::exists(s.dir.filePath("target.mdb")));
#endif
}

// A folder given to import has to be treated as nightly treats it: same order, cache.log skipped,
// nothing imported twice. The ids in Imports give the order in which the files went in.
void tst_Nightly::folderImportTakesOldestFirst()
{
    Setup s;
    s.writeLogs();
    const CliResult r = runKelvora({"import", "--database", s.t.path(), s.logs()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("cache.log: формат журнала не распознан, пропущен."), qPrintable(r.err));
    QCOMPARE(s.trafficReceived(), s.received);
    QStringList order;
    Statement names = s.t.db().prepare("SELECT name FROM Imports ORDER BY id");
    while (names.step())
        order << names.text(0);
    QCOMPARE(order, QStringList({"access.log.2.gz", "access.log.1", "access.log"}));
    // Again: every file is known.
    const CliResult again = runKelvora({"import", "--database", s.t.path(), s.logs()});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(s.trafficReceived(), s.received);
}

void tst_Nightly::configurationBeforeTheVerb()
{
    Setup s;
    s.writeConfig("");
    s.t.addUser("IVANOV");
    // --config and --database before the verb; --database after it still wins.
    CliResult r = runKelvora({"--config", s.config(), "users"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("IVANOV"), qPrintable(r.err));
    r = runKelvora({"--database", s.dir.filePath("none.mdb"), "--config", s.config(), "users"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.contains("none.mdb"));
    r = runKelvora({"--database=" + s.dir.filePath("none.mdb"), "users", "--database", s.t.path()});
    QCOMPARE(r.exitCode, 0);

    QFile f(s.config());
    QVERIFY(f.open(QIODevice::Append));
    f.write("logs = /var/log/squid\nbackup = /var/backups\n");
    f.close();
    for (const QStringList& args :
         {QStringList{"--config", s.config(), "users"}, QStringList{"nightly", "--config", s.config()}}) {
        r = runKelvora(args);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, QStringLiteral("kelvora: Ошибка в файле настроек %1, строка 5: неизвестный ключ backup "
                                       "(известны: database, logs, backups, keep-backups, keep-months, bad-lines, "
                                       "bad-lines-max, ldap, ldap-base, ldap-bind, "
                                       "ldap-password-file, ldap-groups, ldap-domain).\n")
                            .arg(QDir::toNativeSeparators(s.config())));
        QVERIFY(r.out.isEmpty());
    }
    r = runKelvora({"nightly"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.contains("kelvora nightly --config FILE"));
}

void tst_Nightly::killedBackupsLeaveNothingForLong()
{
    Setup s;
    s.writeLogs();
    s.writeConfig("backups = backups\n");
    // Enough traffic that a night's backup is still at work when it is killed.
    s.t.db().Execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300000) "
                     "INSERT INTO Traf (user_id, url, send, recv, dt) SELECT 1, 'site' || x, x, x, '06/01/24' FROM n");
    s.t.db().Close();
    const auto workFiles = [&s] {
        return QDir(s.backups()).entryList({QStringLiteral("*.part*")}, QDir::Files, QDir::Name);
    };
    // A work file of another name pattern is no debris of the job's, locked or not.
    writeFile(s.backups() + "/mine.mdb.a1B2c3.part", "keep me", QDateTime::currentDateTime());
    QString last;
    for (int night = 0; night < 3; ++night) {
        const QStringList before = workFiles();
        QProcess job;
        job.start(QStringLiteral(KELVORA_BINARY), {"nightly", "--config", s.config()});
        QVERIFY(job.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        // Killed once its own work file holds part of the copy.
        QString own;
        while (own.isEmpty() && waited.elapsed() < 120000 && job.state() == QProcess::Running) {
            for (const QString& name : workFiles())
                if (name.endsWith(".part") && !before.contains(name) && QFileInfo(s.backups() + '/' + name).size() > 0)
                    own = name;
            if (own.isEmpty())
                QTest::qWait(1);
        }
        QVERIFY2(job.state() == QProcess::Running,
                 qPrintable("the night ended before it could be killed: " + job.readAllStandardOutput()));
        job.kill();
        QVERIFY(job.waitForFinished());
        // The night before's leftover went: only this one's and the foreign one are there.
        QVERIFY2(!last.isEmpty() || night == 0, "no work file seen");
        if (!last.isEmpty())
            QVERIFY2(!workFiles().contains(last), qPrintable(workFiles().join(' ')));
        QVERIFY(workFiles().contains(own));
        last = own;
    }
    QVERIFY(backupsIn(s.backups()).isEmpty());

    const CliResult good = s.nightly();
    QCOMPARE(good.exitCode, 0);
    QVERIFY2(good.out.contains(
                 "Удален остаток прерванного копирования: " + QDir::toNativeSeparators(s.backups() + '/' + last) + "."),
             qPrintable(good.out));
    QCOMPARE(workFiles(), QStringList{"mine.mdb.a1B2c3.part"});
    QCOMPARE(backupsIn(s.backups()).size(), 1);
}

// The moc include is needed because a class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_Nightly)
#include "tst_nightly.moc"

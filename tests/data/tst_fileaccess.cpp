/*
 * Checks what the program says and does when its user lacks rights to the database file or to its
 * folder, and that such runs leave both as they were. Each case builds a Shared database as root,
 * copies it into a folder with chosen modes, records the file's hash and the folder's entries, and
 * runs the program as nobody. Read-only listings and reports are compared with what root gets from
 * the source database. The tests need Unix and root, and init skips them elsewhere, except that
 * the pure message test also runs without root.
 */
#include "data/FileAccess.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A file that cannot be opened gives a fixed 12-byte text, which never equals a 32-byte SHA-256
// digest. A database that vanished during a run thus differs from its earlier hash.
QByteArray hashOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray("(unreadable)");
}

// Hidden entries are included and the order is by name, so two lists can be compared directly and
// a side file left by the engine, such as one ending in -wal or -shm, shows up as a difference.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Clears the rights and then sets the exact octal mode; chmod, unlike file creation, is not cut
// down by the umask. A failed check here returns from this helper only: the test is marked as
// failed, but its caller goes on.
void setMode(const QString& path, int mode)
{
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
#ifdef Q_OS_UNIX
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
#endif
}

// The program as a user outside every group of the files' owner: the system's `nobody`.
CliResult runAsNobody(const QStringList& args)
{
    CliResult r;
#ifdef Q_OS_UNIX
    // The entry lies in static storage that a later lookup may overwrite, so its ids are used
    // right away.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        qFatal("no user nobody");
    QProcess p;
    // Changing the user and group ids is what needs root. The supplementary groups are dropped
    // too, or the program would keep root's groups and with them rights that an outsider does not
    // have.
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                                   QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                                   QStringLiteral("--clear-groups"), QStringLiteral(KELVORA_BINARY)} +
                                           args);
    // False also when setpriv could not start. After kill the second wait collects the process
    // before its QProcess is destroyed, and the result goes back with its default values.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash becomes -1, which matches neither of the exit codes 0 and 1 that the tests expect.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
#else
    Q_UNUSED(args);
#endif
    return r;
}

// A folder every user may enter, with a database of root's that holds two users' traffic of one log.
struct Shared
{
    // Owns everything below it: the log, the source database and the copies go when Shared does,
    // so paths taken from it must not outlive it.
    QTemporaryDir dir;
    QString log;
    QString source;

    Shared()
    {
        // A QTemporaryDir is open to its owner alone. Unless others may enter it, nobody would be
        // stopped here in each test, whatever the modes of the copy.
        setMode(dir.path(), 0755);
        // One user's traffic falls on 1 March and the other's on 2 March, so both lie in kPeriod
        // and a purge before 2024-03-02 has a day to remove.
        log = LogWriter()
                  .request("03/01/24", "ivan", 1, "http://a.example/")
                  .traffic("03/01/24", "ivan", 1, 100, 2000)
                  .request("03/02/24", "petr", 2, "http://b.example/x")
                  .traffic("03/02/24", "petr", 2, 300, 4000)
                  .write(dir.filePath("a.log"));
        source = dir.filePath("source.mdb");
        const CliResult made = runKelvora({"import", "--create", "--database", source, log});
        if (made.exitCode != 0)
            qFatal("cannot make the database: %s", qPrintable(made.err));
    }
    // A copy of the database in a folder of its own, with these modes.
    QString copy(const QString& name, int folderMode, int fileMode)
    {
        // Each copy has its own folder, so the folder's entries are the database and whatever a
        // run leaves beside it. The modes are set last because QFile::copy carries over those of
        // the source.
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        const QString path = folder + "/kelvora.mdb";
        QFile::copy(source, path);
        setMode(path, fileMode);
        setMode(folder, folderMode);
        return path;
    }
};

// Covers both days of the shared log, so each report run has traffic of both users.
const QStringList kPeriod{"--from", "2024-03-01", "--to", "2024-03-31", "--all-users"};

} // namespace

class tst_FileAccess : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void deniedMessage_data();
    void deniedMessage();
    void unreachableDatabase_data();
    void unreachableDatabase();
    void readOnlyFolderListsAndReports_data();
    void readOnlyFolderListsAndReports();
    void writersRefuseInAReadOnlyFolder_data();
    void writersRefuseInAReadOnlyFolder();
    void logBesideInAReadOnlyFolder();
};

// QtTest calls this before each row of each test, and a skip here keeps the row's body from
// running. The exception is matched by the slot's name, so renaming deniedMessage means changing
// the string too.
void tst_FileAccess::init()
{
#ifndef Q_OS_UNIX
    QSKIP("another user's rights are a Unix file's mode here");
#else
    // Only root can run the program as another user; as root these tests always run.
    if (geteuid() != 0 && QString::fromLatin1(QTest::currentTestFunction()) != QLatin1String("deniedMessage"))
        QSKIP("running the program as another user needs root");
#endif
}

void tst_FileAccess::deniedMessage_data()
{
    // Both rows use the same path, so the advice about the group has to follow from the flag and
    // not from where the file lies.
    QTest::addColumn<bool>("inPackage");
    QTest::addColumn<QString>("message");
    QTest::newRow("the package's folder")
        << true
        << "Нет доступа к базе данных /var/lib/kelvora/kelvora.mdb: нужно состоять в группе kelvora (после "
           "добавления в группу выйдите из системы и войдите снова).";
    QTest::newRow("elsewhere") << false << "Нет доступа к файлу /var/lib/kelvora/kelvora.mdb.";
}

void tst_FileAccess::deniedMessage()
{
    QFETCH(bool, inPackage);
    QFETCH(QString, message);
    QCOMPARE(FileAccess::deniedMessage("/var/lib/kelvora/kelvora.mdb", inPackage), message);
}

void tst_FileAccess::unreachableDatabase_data()
{
    QTest::addColumn<bool>("folderClosed");
    QTest::addColumn<QStringList>("args");
    // Two layouts by seven verbs make 14 rows, named like "folder closed, users". LOG, OUT and
    // BACKUP mark paths that are known only once the row has its own Shared.
    const QList<QPair<const char*, bool>> layouts{{"folder closed", true}, {"file closed", false}};
    for (const auto& [layout, closed] : layouts) {
        const auto row = [&](const char* verb, const QStringList& args) {
            QTest::addRow("%s, %s", layout, verb) << closed << args;
        };
        row("users", {"users"});
        row("imports", {"imports"});
        row("import", {"import", "LOG"});
        row("report", QStringList{"report"} + kPeriod + QStringList{"--out", "OUT"});
        row("compact", {"compact"});
        row("backup", {"backup", "OUT/copy.mdb"});
        row("restore", {"restore", "BACKUP"});
    }
}

void tst_FileAccess::unreachableDatabase()
{
    QFETCH(bool, folderClosed);
    QFETCH(QStringList, args);
    Shared shared;
    // In the first layout the file is readable by all, but its 0700 folder cannot be entered; in
    // the second the folder is open and the 0600 file is not. Either way nobody must get the same
    // kind of answer.
    const QString db = folderClosed ? shared.copy("closed", 0700, 0644) : shared.copy("private", 0755, 0600);
    const QString out = shared.dir.filePath("out");
    QDir().mkpath(out);
    // Anyone may write here, so a report or backup that fails does so because of the database and
    // not its target.
    setMode(out, 0777);
    const QByteArray before = hashOf(db);
    const QStringList files = entriesOf(QFileInfo(db).path());

    const QString backup = out + "/backup.mdb";
    QFile::copy(shared.source, backup);
    setMode(backup, 0644);
    // Parts of arguments are replaced, so OUT/copy.mdb becomes a path in the out folder. The match
    // minds case, which leaves the option --out alone.
    args.replaceInStrings("LOG", shared.log).replaceInStrings("OUT", out).replaceInStrings("BACKUP", backup);
    const CliResult r = runAsNobody(args + QStringList{"--database", db});
    // Said alone where the verb finds the file; inside the verb's own failure where it opens it.
    if (!r.err.startsWith("kelvora: Нет доступа к файлу "))
        QVERIFY2(r.err.contains(": нет доступа к файлу " + db + "."), qPrintable(r.err));
    else
        QCOMPARE(r.err, "kelvora: Нет доступа к файлу " + db + ".\n");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(hashOf(db), before);
    QCOMPARE(entriesOf(QFileInfo(db).path()), files);
    // Only the backup put there beforehand may remain: a refused report or backup must not leave
    // even a partial file.
    QCOMPARE(entriesOf(out), QStringList{"backup.mdb"});
}

void tst_FileAccess::readOnlyFolderListsAndReports_data()
{
    // In a URI # starts a fragment, ? a query, and %20 stands for a space. Put in unescaped, the
    // second name would be cut at its # and lead to another path.
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "ro";
    // The file is then opened by a URI, in which these would mean something else.
    QTest::newRow("a name of the URI's own signs") << "ro #?%20 б";
}

void tst_FileAccess::readOnlyFolderListsAndReports()
{
    QFETCH(QString, folder);
    Shared shared;
    // Readable by everybody, written by root alone, in a folder of root's.
    const QString db = shared.copy(folder, 0755, 0644);
    const QByteArray before = hashOf(db);
    const QStringList files = entriesOf(QFileInfo(db).path());

    // The copy has the same content as the source, so root's listing is the expected one. Root
    // reads the source and not the copy, so that only nobody's runs can change the folder under
    // test.
    for (const QStringList& listing : {QStringList{"users"}, QStringList{"groups"}, QStringList{"imports"}}) {
        const CliResult mine = runAsNobody(listing + QStringList{"--database", db});
        const CliResult roots = runKelvora(listing + QStringList{"--database", shared.source});
        QCOMPARE(mine.err, QString());
        QCOMPARE(mine.exitCode, 0);
        QCOMPARE(mine.out, roots.out);
    }
    // Equal listings would prove nothing if both were empty.
    QVERIFY(!runKelvora({"users", "--database", shared.source}).out.isEmpty());

    const QString outMine = shared.dir.filePath("mine");
    const QString outRoots = shared.dir.filePath("roots");
    QDir().mkpath(outMine);
    QDir().mkpath(outRoots);
    // Only nobody's folder has to be opened up; root writes into the other one as its owner.
    setMode(outMine, 0777);
    const CliResult mine =
        runAsNobody(QStringList{"report", "--summary", "--database", db, "--out", outMine} + kPeriod);
    QCOMPARE(mine.err, QString());
    QCOMPARE(mine.exitCode, 0);
    QCOMPARE(runKelvora(QStringList{"report", "--summary", "--database", shared.source, "--out", outRoots} + kPeriod)
                 .exitCode,
             0);
    const QStringList reports = entriesOf(outRoots);
    // The count keeps two empty folders from passing as equal. The hashes below then require the
    // reports to match byte for byte, so neither the database's path nor the user may show in
    // them.
    QCOMPARE(reports.size(), 3);
    QCOMPARE(entriesOf(outMine), reports);
    for (const QString& name : reports)
        QCOMPARE(hashOf(outMine + "/" + name), hashOf(outRoots + "/" + name));

    // Reading must leave no trace either: the same bytes, and no side file beside the database.
    QCOMPARE(hashOf(db), before);
    QCOMPARE(entriesOf(QFileInfo(db).path()), files);
}

void tst_FileAccess::writersRefuseInAReadOnlyFolder_data()
{
    // Each verb here would change the database, unlike the listings and reports, which must work
    // under the same modes.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("import") << QStringList{"import", "LOG"};
    QTest::newRow("undo-import") << QStringList{"undo-import", "1"};
    QTest::newRow("clear-temp") << QStringList{"clear-temp"};
    QTest::newRow("compact") << QStringList{"compact"};
    QTest::newRow("purge") << QStringList{"purge", "--before", "2024-03-02"};
}

void tst_FileAccess::writersRefuseInAReadOnlyFolder()
{
    QFETCH(QStringList, args);
    Shared shared;
    const QString db = shared.copy("ro", 0755, 0644);
    const QByteArray before = hashOf(db);
    const QStringList files = entriesOf(QFileInfo(db).path());

    const CliResult r = runAsNobody(args.replaceInStrings("LOG", shared.log) + QStringList{"--database", db});
    QCOMPARE(r.exitCode, 1);
    // The file can be read, so the message has to speak of read-only access and not of denied
    // access as for an unreachable database.
    QVERIFY2(r.err.contains("Файл " + db + " открыт только для чтения."), qPrintable(r.err));
    QCOMPARE(hashOf(db), before);
    QCOMPARE(entriesOf(QFileInfo(db).path()), files);
}

void tst_FileAccess::logBesideInAReadOnlyFolder()
{
    Shared shared;
    const QString db = shared.copy("ro", 0755, 0644);
    // A writer killed before its log was folded in: the file alone is not the database.
    QFile wal(db + "-wal");
    QVERIFY(wal.open(QIODevice::WriteOnly));
    // Zeros and not a real log: the refusal has to come without any usable record in it.
    wal.write(QByteArray(4096, '\0'));
    wal.close();
    // Nobody may read the log as well, so what stands in the way is the folder closed for writing,
    // as the expected message says.
    setMode(db + "-wal", 0644);
    const QByteArray before = hashOf(db);

    // A plain listing, which succeeds under these modes when no log lies beside the file. Here it
    // must refuse with nothing on its output, since data without the log could be out of date.
    const CliResult r = runAsNobody({"users", "--database", db});
    QCOMPARE(r.err, "kelvora: Нельзя открыть базу данных " + db +
                        ": рядом лежит незавершенный журнал записи, а папка закрыта для записи.\n");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(hashOf(db), before);
    // The log may hold the last writes, so a refused run has to leave it in place.
    QVERIFY(QFile::exists(db + "-wal"));
}

QTEST_GUILESS_MAIN(tst_FileAccess)
#include "tst_fileaccess.moc"

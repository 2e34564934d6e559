/*
 * Tests the restore verb by running the command line program against a scratch database and
 * checking its exit code, its messages and the files it leaves behind. Most tests call prepare,
 * which makes a database and a backup that differ by one user, then spoil one side or occupy the
 * database, run the restore and compare the state before and after. A refused restore must leave
 * the database and its folder as they were; a successful one must yield the backup's contents and,
 * for a file, keep the old one beside it. State is therefore recorded after the setup and before
 * the restore. Tests that depend on files, logs or rights start with KELVORA_FILE_ONLY, while the
 * others also run where the database is on a server.
 */
#include "MaintenanceFixture.h"

#include "data/Connection.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/SchemaHistory.h"
#include "maintenance/Backup.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A file that cannot be opened yields a marker instead of empty bytes, so a missing file does not
// compare equal to an empty one. Two missing files do compare equal.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Truncates what was there, so a shorter text leaves no old tail. A failed QVERIFY returns from
// this helper alone: the failure is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Hidden entries count, so a stray work file cannot escape the comparison. Sorting by name lets
// callers compare with a literal list, in which "-shm" comes before "-wal".
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Read without the program's own open, which would add what an older file lacks.
QString integrityOf(const QString& path)
{
    Connection db(path, OpenMode::ReadOnly);
    return db.value(QStringLiteral("PRAGMA integrity_check"));
}

// The inner query puts the rows in id order before they are joined, so users with ids 1 and 2
// named A and B give "A,B". Order of creation thus shows in the text.
QString usersOf(const QString& path)
{
    Connection db(path, OpenMode::ReadOnly);
    return db.value(QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM Users ORDER BY id)"));
}

// Another program with the database open: the engine's own shell, fed statements one line at a time.
class Shell
{
public:
    explicit Shell(const QString& database)
    {
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        // qFatal ends the whole test program: a missing shell is a fault of the machine, and it
        // shows at once instead of as a timeout in run.
        if (shell.isEmpty())
            qFatal("the sqlite3 shell is needed (scripts/install-deps.sh installs it)");
        m_process.start(shell, {database});
        if (!m_process.waitForStarted())
            qFatal("cannot start the sqlite3 shell");
    }
    // Does nothing after kill or quit, since the process is no longer running then. Otherwise it
    // ends a shell that a failed check left behind, before the folder of the test goes away.
    ~Shell()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Runs the statements and waits until the shell has done them.
    bool run(const QByteArray& statements)
    {
        // The shell reads its input in order, so the marker is printed only after the statements
        // before it have been dealt with. It needs a line of its own, and the last statement needs
        // its semicolon, or the shell would take the marker as a continuation of the SQL.
        m_process.write(statements + "\n.print done\n");
        QByteArray out;
        // The limit of ten seconds applies to each wait for output, not to the whole run. A true
        // result means that the shell reached the marker; SQL errors go to the error channel,
        // which is not read here.
        while (!out.contains("done\n") && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        return out.contains("done\n");
    }
    // Ends the shell without letting it close the database, so its log stays on disk. Waiting for
    // the end ensures that its locks are gone before the test goes on.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Lets the shell close the database itself, in contrast to kill. After the wait it no longer
    // holds the file.
    void quit()
    {
        m_process.write(".quit\n");
        m_process.closeWriteChannel();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

struct Restored
{
    QString database;
    QString backup;
    QString folder;
};

// A database with users, a backup of it, and then one user more, so the two differ.
void prepare(TestDatabase& t, const QString& backup)
{
    MaintenanceFixture::fill(t, 0);
    const Maintenance::BackupResult made = Maintenance::backupDatabase(Location(t.path()), backup);
    QVERIFY2(made.written, qPrintable(made.reason));
    // This user is in the database and not in the backup. A listing with AFTER_BACKUP in it
    // therefore comes from the old database, one without it from the backup.
    t.addUser(QStringLiteral("AFTER_BACKUP"));
    // The test's own connection must not be open when a restore runs or when a test overwrites the
    // file directly.
    t.db().Close();
}

// The users as the program lists them, on either engine.
QString listedUsers(TestDatabase& t)
{
    // On failure the error text takes the place of the list, so the comparison in the caller fails
    // and shows why.
    const CliResult r = runKelvora({"users", "--database", t.path()});
    return r.exitCode == 0 ? r.out : r.err;
}

// A server's database is compared by its contents, a file byte for byte.
QByteArray stateOf(TestDatabase& t)
{
    return TestDatabase::onServer() ? MaintenanceFixture::fingerprintOf(t.path()).toUtf8()
                                    : MaintenanceFixture::filesOf(t.path());
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own TestDatabase and temporary folder, so none
// relies on the order of the others.
class tst_Restore : public QObject
{
    Q_OBJECT
private slots:
    void afterAProgramWasKilled();
    void refusedWhileAnotherProgramHoldsIt();
    void refusesWhatIsNoWholeBackup_data();
    void refusesWhatIsNoWholeBackup();
    void damagedDatabaseIsKeptAsItIs();
    void keepsRightsAndNumbersKeptCopies();
    void whereNoDatabaseWas();
    void leftoverOfAKilledRestoreGoes();
    void verbArguments_data();
    void verbArguments();
    void refusesObjectsTheProgramDidNotMake_data();
    void refusesObjectsTheProgramDidNotMake();
    void refusesABackupOfANewerVersion();
    void backupsOfEveryEarlierVersionRestore_data();
    void backupsOfEveryEarlierVersionRestore();
};

void tst_Restore::afterAProgramWasKilled()
{
    // A file's log and the engine's shell; a server's restore is tried in tst_copydatabase.
    KELVORA_FILE_ONLY();
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    // Taken from the backup before the restore, as the expected list for the restored file and as
    // the beginning of the list for the kept one.
    const QString usersAtBackup = usersOf(backup);
    const QByteArray backupBytes = contentOf(backup);
    {
        // Committed work that only its log holds, and a transaction open when the program dies.
        Shell shell(t.path());
        // Without automatic checkpoints the engine does not move the committed row from the log
        // into the main file, so a restore that ignored the log would lose COMMITTED. The second
        // transaction gets no COMMIT, so OPEN must not survive.
        QVERIFY(shell.run("PRAGMA wal_autocheckpoint = 0;"
                          "INSERT INTO Users (name, display) VALUES ('COMMITTED', '');"
                          "BEGIN; INSERT INTO Users (name, display) VALUES ('OPEN', '');"));
        shell.kill();
    }
    // Proves the setup: had the shell left no log, the rest could pass without trying the case at
    // all.
    QVERIFY(QFileInfo(t.path() + "-wal").size() > 0);
    QVERIFY(QFile::exists(t.path() + "-shm"));

    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    QVERIFY2(r.out.contains("восстановлена из копии " + backup), qPrintable(r.out));
    QVERIFY2(r.out.contains("сохранена со всеми записанными в нее данными: " + t.path() + ".before-restore."),
             qPrintable(r.out));
    // The database is the backup, byte for byte, with no log of the old file beside it to be read into it.
    QCOMPARE(contentOf(t.path()), backupBytes);
    // Neither the new file nor the kept one has a log beside it, so the old log must have been
    // folded into the kept file. The folder is listed before the queries below, because opening a
    // database can create such files again.
    QCOMPARE(entriesOf(t.folder()), (QStringList{"kelvora.mdb", "kelvora.mdb.before-restore"}));
    QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
    QCOMPARE(usersOf(t.path()), usersAtBackup);
    // The old file alone holds what was committed before the program died, and not the open transaction.
    QCOMPARE(integrityOf(t.path() + ".before-restore"), QStringLiteral("ok"));
    // If the backup lists A, the kept file must list "A,AFTER_BACKUP,COMMITTED": the first
    // addition was made by prepare, the second by the killed shell, and OPEN is absent.
    QCOMPARE(usersOf(t.path() + ".before-restore"), usersAtBackup + ",AFTER_BACKUP,COMMITTED");
    // And the program works on the restored file.
    QCOMPARE(runKelvora({"users", "--database", t.path()}).exitCode, 0);
}

void tst_Restore::refusedWhileAnotherProgramHoldsIt()
{
    // Another program holding the file; a server's session holding the tables is tried in tst_copydatabase.
    KELVORA_FILE_ONLY();
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    Shell shell(t.path());
    // An idle program that has read the database once still holds it.
    QVERIFY(shell.run("SELECT count(*) FROM Users;"));
    // Recorded after the shell has read the database, so that any files its connection created are
    // part of the expected state.
    const QByteArray before = MaintenanceFixture::filesOf(t.path());
    const QStringList files = entriesOf(t.folder());

    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, "kelvora: База данных не восстановлена: базу данных " + t.path() +
                        " использует другая программа; закройте ее и повторите.\n");
    QCOMPARE(MaintenanceFixture::filesOf(t.path()), before);
    QCOMPARE(entriesOf(t.folder()), files);

    // The same command succeeds once the shell has gone, which shows that its hold was the cause
    // of the refusal and that the refusal left nothing in the way.
    shell.quit();
    QCOMPARE(runKelvora({"restore", "--database", t.path(), backup}).exitCode, 0);
    QCOMPARE(contentOf(t.path()), contentOf(backup));
}

void tst_Restore::refusesWhatIsNoWholeBackup_data()
{
    // The kind selects how the test spoils the backup. The reason is a part of the expected
    // message, in which BACKUP stands for the real path, known only when the test runs.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "файл резервной копии BACKUP не найден";
    QTest::newRow("empty") << "empty"
                           << "копия BACKUP не является целой базой данных программы: в файле нет таблиц";
    QTest::newRow("not a database") << "junk"
                                    << "копия BACKUP не является целой базой данных программы: файл";
    QTest::newRow("another program's") << "foreign"
                                       << "копия BACKUP не является целой базой данных программы: в файле нет таблиц "
                                          "программы (Users, Groups, Ingroup, Tm, Traf, Tmp, StoredQueries)";
    QTest::newRow("cut short") << "half"
                               << "копия BACKUP не является целой базой данных программы: ";
    QTest::newRow("pages damaged") << "damaged"
                                   << "не является целой базой данных программы: файл базы данных поврежден";
    QTest::newRow("an index out of step") << "index"
                                          << "файл не прошел проверку целостности (row ";
    QTest::newRow("its log beside it") << "wal"
                                       << "рядом с копией BACKUP лежит незавершенный журнал записи BACKUP-wal";
}

void tst_Restore::refusesWhatIsNoWholeBackup()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    // Read before any branch touches the backup, since the cut and the damaged kinds are made from
    // the whole file.
    const QByteArray good = contentOf(backup);
    if (kind == "missing") {
        QFile::remove(backup);
    } else if (kind == "empty") {
        writeFile(backup, {});
    } else if (kind == "junk") {
        writeFile(backup, QByteArray(8192, 'x'));
    } else if (kind == "foreign") {
        // The old file goes first, so that the new one holds the notes table and none of the
        // program's own.
        QFile::remove(backup);
        Connection other(backup, OpenMode::Create);
        other.execScript("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');");
    } else if (kind == "half") {
        writeFile(backup, good.left(good.size() / 2));
    } else if (kind == "damaged") {
        // The last pages (the traffic tables' and their indexes') overwritten; the header stays.
        QByteArray bytes = good;
        // Overwrites the last 8192 bytes: in a file of 40960 bytes, offsets 32768 to 40959. The
        // backup must be larger than that, or the index would begin below zero.
        for (qsizetype i = bytes.size() - 8192; i < bytes.size(); ++i)
            bytes[i] = char(0x5a);
        writeFile(backup, bytes);
    } else if (kind == "index") {
        // An index whose entries are not those its definition makes: only the full check finds it.
        {
            Connection copy(backup, OpenMode::Existing);
            // The index is filled from name, then its stored definition is changed to display;
            // writable_schema permits that update. For a user with name OLD and display Old, the
            // index holds OLD while its definition now calls for Old, and the pages themselves
            // remain well formed.
            copy.execScript("CREATE INDEX probe ON Users (name); PRAGMA writable_schema = ON;"
                            "UPDATE sqlite_master SET sql = 'CREATE INDEX probe ON Users (display)' "
                            "WHERE name = 'probe';");
        }
        // A log left here would bring the refusal meant for the "wal" kind, and the index would
        // not be tried. The inner scope closes the connection before this check.
        QVERIFY(!QFile::exists(backup + "-wal"));
    } else if (kind == "wal") {
        // The log's presence is enough for the refusal, so its contents need not be a real log.
        writeFile(backup + "-wal", QByteArray(4096, 'w'));
    }
    const QByteArray before = stateOf(t);
    const QStringList files = entriesOf(t.folder());

    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("kelvora: База данных не восстановлена: "), qPrintable(r.err));
    // The replacement works in place, so it is done on a copy of the fetched text.
    QVERIFY2(r.err.contains(QString(reason).replace("BACKUP", backup)), qPrintable(r.err));
    // Nothing changed, and nothing was left beside the database.
    QCOMPARE(stateOf(t), before);
    QCOMPARE(entriesOf(t.folder()), files);
}

void tst_Restore::damagedDatabaseIsKeptAsItIs()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    // Three different contents, so that the checks below can tell which file ended up under which
    // name.
    const QByteArray junk(16384, 'j');
    const QByteArray log("a log no engine can read");
    const QByteArray index("index");
    writeFile(t.path(), junk);
    writeFile(t.path() + "-wal", log);
    writeFile(t.path() + "-shm", index);

    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 0);
    const QString kept = t.path() + ".before-restore";
    QVERIFY2(r.out.contains("Прежняя база данных сохранена как есть (файл базы данных поврежден): " + kept),
             qPrintable(r.out));
    QCOMPARE(contentOf(t.path()), contentOf(backup));
    QCOMPARE(contentOf(kept), junk);
    // A log that cannot be read cannot be folded into its database, so it is kept next to it. The
    // suffix follows the whole new name, because the engine looks for a log under the database's
    // name plus "-wal".
    QCOMPARE(contentOf(kept + "-wal"), log);
    QCOMPARE(contentOf(kept + "-shm"), index);
    QCOMPARE(entriesOf(t.folder()), (QStringList{"kelvora.mdb", "kelvora.mdb.before-restore",
                                                 "kelvora.mdb.before-restore-shm", "kelvora.mdb.before-restore-wal"}));
    QCOMPARE(integrityOf(t.path()), QStringLiteral("ok"));
}

void tst_Restore::keepsRightsAndNumbersKeptCopies()
{
    KELVORA_FILE_ONLY();
#ifndef Q_OS_UNIX
    QSKIP("the rights are a Unix file's mode, owner and group");
#else
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    const QByteArray file = QFile::encodeName(t.path());
    // A group of the user's own; root gives the file to another owner and group too, as the package's is.
    gid_t group = getegid();
    uid_t owner = geteuid();
    // An ordinary user can give a file only to himself and his groups, so for him the ids stay his
    // own. Root would create files as root anyway, so another owner is needed to show that the
    // restore carries it over.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        QVERIFY(nobody);
        owner = nobody->pw_uid;
        group = nobody->pw_gid;
    }
    QCOMPARE(chown(file.constData(), owner, group), 0);
    QCOMPARE(chmod(file.constData(), 0640), 0);

    // The first pass finds the plain name free; the second finds it taken and must use ".2"
    // without overwriting the earlier copy. The rights are checked in both passes, so they must
    // also survive a restore onto a restored file.
    for (const QString& kept : {t.path() + ".before-restore", t.path() + ".before-restore.2"}) {
        const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(kept + "."), qPrintable(r.out));
        QVERIFY2(r.out.contains(
                     QStringLiteral("группа %1, права 0640").arg(QString::fromLocal8Bit(getgrgid(group)->gr_name))),
                 qPrintable(r.out));
        struct stat st;
        QCOMPARE(stat(file.constData(), &st), 0);
        // The mask drops the file type bits: a regular file's mode 0100640 becomes 0640.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(st.st_uid, owner);
        QCOMPARE(st.st_gid, group);
        QVERIFY(QFile::exists(kept));
    }
    // After the first pass the database was the backup, so that is what the second pass set aside.
    QCOMPARE(contentOf(t.path() + ".before-restore.2"), contentOf(backup));
#endif
}

void tst_Restore::whereNoDatabaseWas()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    QFile::remove(t.path());
    // A log left without its database would be read into the new file.
    writeFile(t.path() + "-wal", "orphan");

    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Прежней базы данных не было"), qPrintable(r.out));
    QCOMPARE(contentOf(t.path()), contentOf(backup));
    // The orphaned log is moved aside, not deleted, though there is no old database to go with it.
    QCOMPARE(contentOf(t.path() + ".before-restore-wal"), QByteArray("orphan"));
    QVERIFY(!QFile::exists(t.path() + "-wal"));
}

void tst_Restore::leftoverOfAKilledRestoreGoes()
{
    KELVORA_FILE_ONLY();
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    // A restore killed while it copied leaves its work file, unlocked; a file of another name stays.
    const QString leftover = t.path() + ".a1B2c3.restore";
    // Only the first 4096 bytes, as a copy broken off halfway would have.
    writeFile(leftover, contentOf(backup).left(4096));
    writeFile(t.folder() + "/notes.restore", "mine");

    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 0);
    // The notice about the removed leftover must come before the rest of the output.
    QVERIFY2(r.out.startsWith("Удален остаток прерванного восстановления: " + leftover + ".\n"), qPrintable(r.out));
    QCOMPARE(entriesOf(t.folder()), (QStringList{"kelvora.mdb", "kelvora.mdb.before-restore", "notes.restore"}));
}

void tst_Restore::verbArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no backup") << QStringList{"restore", "--database", "DB"} << "Не указан файл резервной копии";
    // The named backups need not exist: the arguments are refused before any file is looked for.
    QTest::newRow("two") << QStringList{"restore", "--database", "DB", "a.mdb", "b.mdb"} << "Лишний параметр: b.mdb";
    QTest::newRow("unknown option") << QStringList{"restore", "--database", "DB", "--force", "a.mdb"}
                                    << "Неизвестный параметр: --force";
}

void tst_Restore::verbArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    TestDatabase t;
    t.db().Close();
    const QByteArray before = contentOf(t.path());
    // Replaces DB wherever it occurs in an argument, minding case, so "--database" is left alone.
    const CliResult r = runKelvora(args.replaceInStrings("DB", t.path()));
    // Wrong arguments give 2, while a restore that was refused gives 1.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(contentOf(t.path()), before);
}

void tst_Restore::refusesObjectsTheProgramDidNotMake_data()
{
    // The change is run on the backup, and the names are the exact list the message must give,
    // with several objects separated by a comma and a space.
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QString>("names");
    QTest::newRow("trigger") << QByteArray("CREATE TRIGGER wipe AFTER INSERT ON Users BEGIN DELETE FROM Traf; END;")
                             << "триггер wipe";
    QTest::newRow("view") << QByteArray("CREATE VIEW everything AS SELECT * FROM Traf;") << "представление everything";
    QTest::newRow("table and index") << QByteArray("CREATE TABLE notes (text TEXT); CREATE INDEX notes_text ON notes "
                                                   "(text);")
                                     << "таблица notes, индекс notes_text";
    // From here on the names are the program's own and only the definitions differ, so a check by
    // name alone would let these rows through.
    QTest::newRow("a program's table redefined")
        << QByteArray("ALTER TABLE Users ADD COLUMN secret TEXT DEFAULT 'x';") << "таблица Users";
    QTest::newRow("a program's view redefined")
        << QByteArray("DROP VIEW SAS; CREATE VIEW SAS AS SELECT session_id, user_id, url, dt FROM Tm;")
        << "представление SAS";
    QTest::newRow("a program's index redefined")
        << QByteArray("DROP INDEX Traf_user_day; CREATE INDEX Traf_user_day ON Traf (url);") << "индекс Traf_user_day";
    // The query text is a row in a table, not part of the schema, so comparing definitions would
    // not find this change.
    QTest::newRow("a stored query changed")
        << QByteArray("UPDATE StoredQueries SET sql = 'DELETE FROM Traf' WHERE name = 'Flash_Tm';")
        << "сохраненный запрос Flash_Tm";
}

void tst_Restore::refusesObjectsTheProgramDidNotMake()
{
    QFETCH(QByteArray, change);
    QFETCH(QString, names);
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    {
        Connection copy(backup, OpenMode::Existing);
        copy.execScript(change.constData());
    }
    // The scope above has closed the connection. With a log still beside the backup, the restore
    // would refuse for that reason and not for the object.
    QVERIFY(!QFile::exists(backup + "-wal"));
    const QByteArray before = stateOf(t);
    const QStringList files = entriesOf(t.folder());
    // The folder of the backup is compared too, since examining the backup must not leave files
    // beside it.
    const QStringList besideBackup = entriesOf(out.path());

    // A server's restore copies only rows, yet refuses such a backup as the file's restore does.
    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, "kelvora: Резервная копия " + backup + " содержит объекты, которых нет в схеме программы: " +
                        names + ". Удалите их из копии резервной копии (sqlite3) и повторите.\n");
    QCOMPARE(r.out, QString());
    QCOMPARE(stateOf(t), before);
    QCOMPARE(entriesOf(t.folder()), files);
    QCOMPARE(entriesOf(out.path()), besideBackup);
}

void tst_Restore::refusesABackupOfANewerVersion()
{
    TestDatabase t;
    QTemporaryDir out;
    const QString backup = out.filePath("backup.mdb");
    prepare(t, backup);
    {
        // A later version's file: its number above ours, and a table this version has never heard of.
        Connection copy(backup, OpenMode::Existing);
        copy.execScript(QByteArray("CREATE TABLE Later (id INTEGER); PRAGMA user_version = " +
                                   QByteArray::number(Schema::version() + 1))
                            .constData());
    }
    const QByteArray before = stateOf(t);

    // The backup also holds a foreign table, yet the message must speak of the version and not of
    // foreign objects. With a schema version of 7, the file is marked 8 and the message names 8
    // and then 7.
    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err,
             QStringLiteral("kelvora: Резервная копия %1 сделана более новой версией программы (версия схемы %2, "
                            "эта программа знает версии до %3). Восстановите ее той версией программы, которой "
                            "она сделана, или более новой.\n")
                 .arg(backup)
                 .arg(Schema::version() + 1)
                 .arg(Schema::version()));
    QCOMPARE(stateOf(t), before);
}

void tst_Restore::backupsOfEveryEarlierVersionRestore_data()
{
    QTest::addColumn<int>("version");
    const int earlier = static_cast<int>(SchemaHistory::earlierSchemas().size());
    // Ties the history to the current version: at schema version 5 there must be four earlier
    // schemas, giving rows 1 to 4. Raising the version without adding the previous schema fails
    // here.
    QCOMPARE(earlier, Schema::version() - 1);
    for (int version = 1; version <= earlier; ++version)
        QTest::addRow("version %d", version) << version;
}

void tst_Restore::backupsOfEveryEarlierVersionRestore()
{
    QFETCH(int, version);
    TestDatabase t;
    t.db().Close();
    QTemporaryDir out;
    // A file as that version made it, with a user and his traffic.
    const QString backup = out.filePath("old.mdb");
    {
        Connection old(backup, OpenMode::Create);
        // Versions count from 1 and the list from 0, so version 1 is entry 0.
        old.execScript(SchemaHistory::earlierSchemas()[version - 1].toUtf8().constData());
        // The traffic row refers to user 1, the id that the first user gets in an empty table; the
        // listing after the restore confirms it.
        old.execScript("INSERT INTO Users (name, display) VALUES ('OLD', 'Old'); "
                       "INSERT INTO Traf (user_id, url, send, recv, dt) VALUES (1, 'site', 1, 2, '01/02/24');");
    }
    // Onto a server only its rows are copied: the tables that version lacked are left empty.
    const CliResult r = runKelvora({"restore", "--database", t.path(), backup});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(listedUsers(t), QStringLiteral("1\tOLD\tOld\n"));

    // Opened for writing, it is brought up to the schema and marked so; a backup of it then restores too.
    {
        // The scope closes this connection before the import and the second restore work on the
        // same database.
        Database upgraded;
        upgraded.open(Location(t.path()));
        // A server's tables are the program's own at every open and carry no version mark.
        if (!TestDatabase::onServer())
            QCOMPARE(Schema::versionOf(upgraded), Schema::version());
        QCOMPARE(upgraded.hasTable(QStringLiteral("Imports")), true);
    }
    // Every column the ledger writes is there: a log imports into it (and its record is in the backup below).
    const QString log = out.filePath("access.log");
    // The log line names a user the database does not have yet, so the import has to create him.
    writeFile(log, "1717200000.000    150 10.0.0.1 TCP_MISS/200 5120 GET http://example.com/ newer DIRECT/1.2.3.4 "
                   "text/html\n");
    const CliResult imported = runKelvora({"import", "--database", t.path(), log});
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
    const QString again = out.filePath("upgraded.mdb");
    const Maintenance::BackupResult made = Maintenance::backupDatabase(Location(t.path()), again);
    QVERIFY2(made.written, qPrintable(made.reason));
    // Restores onto the database from which the backup was just made, so an upgraded file must
    // pass the same checks as one made new.
    const CliResult second = runKelvora({"restore", "--database", t.path(), again});
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    // The imported user "newer" is listed as NEWER with id 2 and the old user keeps id 1. NEWER
    // stands first despite the higher id, so the list is not in id order.
    QCOMPARE(listedUsers(t), QStringLiteral("2\tNEWER\tNEWER\n1\tOLD\tOld\n"));
}

// The tests need an event loop for processes but no display. The class is declared in this source
// file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(tst_Restore)
#include "tst_restore.moc"

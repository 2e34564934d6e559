/*
 * Runs the import command on small logs and checks its exit code, its messages and what the
 * database holds afterwards. Runs usually go through runVerb, which is handed runImportVerb and
 * gives back both outputs; where a run could hang, has to race with others or needs raw bytes as
 * an argument, the real program is started instead. Exit code 0 stands for success, also for an
 * empty folder, 1 for a file that could not be imported and 2 for wrong arguments.
 */
#include "common/CliArgs.h"
#include "data/Database.h"
#include "import/FileNames.h"
#include "import/ImportVerb.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QProcess>
#include <QTimeZone>

#include <memory>
#include <vector>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <sys/stat.h>
#endif

namespace {

// Writes a request and a traffic line of the same session, which together give one stored row. The
// tests recognise that row by `bytes`, which ends up in recv.
QString writeLog(const QString& path, const QString& login, qint64 bytes)
{
    LogWriter w;
    w.request("03/01/24", login, 1, "http://site.example/").traffic("03/01/24", login, 1, 1, bytes);
    return w.write(path);
}

} // namespace

class tst_ImportVerb : public QObject
{
    Q_OBJECT
private slots:
    void badArgumentsWriteNothing_data();
    void badArgumentsWriteNothing();
    void importsIntoTheChosenTable_data();
    void importsIntoTheChosenTable();
    void createMakesTheDatabase();
    void createsAtOnceAllSucceed();
    void badInputKeepsTheFilesBefore();
    void onlyRegularFiles();
    void linkToALogIsFollowed();
    void doubleDashEndsTheOptions();
    void windows1251NameIsItsRealName();
};

void tst_ImportVerb::badArgumentsWriteNothing_data()
{
    // LOG stands for the path of a real log, which is not known until the test has its folder.
    // With dbExists false the command is pointed at a database file that is not there.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("dbExists");
    QTest::newRow("no log") << QStringList{} << true;
    // Even with --create, no empty database may be left behind when there is no log to import.
    QTest::newRow("no log, --create") << QStringList{"--create"} << false;
    QTest::newRow("unknown option") << QStringList{"--fast", "LOG"} << true;
    QTest::newRow("database missing") << QStringList{"LOG"} << false;
    QTest::newRow("--database without value") << QStringList{"LOG", "--database"} << true;
}

void tst_ImportVerb::badArgumentsWriteNothing()
{
    QFETCH(QStringList, args);
    QFETCH(bool, dbExists);
    TestDatabase t;
    const QString log = writeLog(t.folder() + "/a.log", "u", 5);
    args.replaceInStrings("LOG", log);
    // Handed to runVerb as the database for arguments that name none.
    const QString db = dbExists ? t.path() : t.folder() + "/new.mdb";
    const CliResult r = runVerb(runImportVerb, args, db);
    QCOMPARE(r.exitCode, 2);
    QVERIFY(!r.err.isEmpty());
    // A single line end: wrong arguments get one line of explanation and no progress lines.
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(QFileInfo::exists(t.folder() + "/new.mdb"), false);
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    QCOMPARE(t.count("Traf") + t.count("Users"), 0);
}

void tst_ImportVerb::importsIntoTheChosenTable_data()
{
    QTest::addColumn<bool>("temp");
    QTest::addColumn<bool>("terminal");
    QTest::newRow("Traf, lines") << false << false;
    QTest::newRow("Tmp, bar") << true << true;
}

void tst_ImportVerb::importsIntoTheChosenTable()
{
    QFETCH(bool, temp);
    QFETCH(bool, terminal);
    TestDatabase t;
    const QString a = writeLog(t.folder() + "/a.log", "first", 10);
    const QString b = writeLog(t.folder() + "/b.log", "second", 20);
    // b stands before a, so that the expected 20,10 shows the order of the arguments and not that
    // of the names.
    QStringList args{"--database", t.path(), b, a};
    if (temp)
        args.prepend("--temp");
    // The name "unused" must have no effect, as --database has to win over it.
    const CliResult r = runVerb(runImportVerb, args, "unused", terminal);
    QCOMPARE(r.exitCode, 0);
    const QString table = temp ? "Tmp" : "Traf";
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM " + table + " ORDER BY rowid)"), "20,10");
    QCOMPARE(t.count(temp ? "Traf" : "Tmp"), 0);
    const QStringList out = r.out.split('\n', Qt::SkipEmptyParts);
    // One line per file and a last one with the time taken, which differs from run to run and so
    // is checked by its beginning and end.
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[0], b + ": прочитано строк 2, добавлено записей 1");
    QCOMPARE(out[1], a + ": прочитано строк 2, добавлено записей 1");
    QVERIFY2(out[2].startsWith("Импортирование логов заняло ") && out[2].endsWith(" секунд"), qPrintable(out[2]));
    if (terminal) {
        QVERIFY2(r.err.contains("b.log [") && r.err.contains("100%"), qPrintable(r.err));
    } else {
        // Compared as a whole, so any trace of the bar in output that does not go to a terminal
        // fails.
        QCOMPARE(r.err, "Импорт файла 1 из 2: " + b + "\nИмпорт файла 2 из 2: " + a + "\n");
    }
}

void tst_ImportVerb::createMakesTheDatabase()
{
    // A bare folder and no TestDatabase, since the database file must not exist yet.
    QTemporaryDir dir;
    const QString log = writeLog(dir.filePath("a.log"), "ivanov", 10);
    const QString db = dir.filePath("kelvora.mdb");
    const CliResult r = runVerb(runImportVerb, {"--create", log}, db);
    QCOMPARE(r.exitCode, 0);
    Database opened;
    opened.open(Location(db));
    Statement s = opened.prepare("SELECT u.name, t.url, t.recv FROM Traf t JOIN Users u ON u.id = t.user_id");
    QVERIFY(s.step());
    QCOMPARE(s.text(0) + "|" + s.text(1) + "|" + QString::number(s.int64(2)), "IVANOV|site.example|10");
    // An existing file is used as it stands with --create.
    QCOMPARE(runVerb(runImportVerb, {"--create", log}, db).exitCode, 0);
}

void tst_ImportVerb::createsAtOnceAllSucceed()
{
    if (TestDatabase::onServer())
        QSKIP("new database files made at once");
    // Several runs at once on a path where no database is yet, as a few scheduled jobs start together.
    for (int round = 0; round < 10; ++round) {
        // A new folder each time, so that every round starts without a database. There are ten
        // rounds because it depends on timing whether the programs collide.
        QTemporaryDir dir;
        const QString db = dir.filePath("new.mdb");
        const int runs = 4;
        // QProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < runs; ++i) {
            LogWriter w;
            // A login of its own and one that every log has.
            const QString own = QStringLiteral("user%1").arg(i);
            w.request("03/01/24", own, 1, "http://own.example/").traffic("03/01/24", own, 1, 1, 100 + i);
            w.request("03/01/24", "shared", 2, "http://shared.example/").traffic("03/01/24", "shared", 2, 1, 1000);
            const QString log = w.write(dir.filePath(QStringLiteral("%1.log").arg(i)));
            children.push_back(std::make_unique<QProcess>());
            children.back()->setProgram(QStringLiteral(KELVORA_BINARY));
            children.back()->setArguments({"import", "--create", "--database", db, log});
        }
        // Started in a loop of their own, after all the logs are written, so that the starts lie
        // close together.
        for (auto& c : children)
            c->start();
        for (auto& c : children) {
            QVERIFY(c->waitForFinished(120000));
            QVERIFY2(c->exitCode() == 0, c->readAllStandardError().constData());
        }
        // Hidden files are listed too: no helper file whose name begins with new.mdb may remain
        // beside the database.
        QCOMPARE(QDir(dir.path()).entryList({"new.mdb*"}, QDir::Files | QDir::Hidden), QStringList{"new.mdb"});
        Database opened;
        opened.open(Location(db));
        Statement s = opened.prepare("SELECT (SELECT count(*) FROM Imports), (SELECT count(*) FROM Users), "
                                     "(SELECT count(DISTINCT name) FROM Users), (SELECT sum(recv) FROM Traf)");
        QVERIFY(s.step());
        QCOMPARE(s.int64(0), runs);
        // Four own logins and the shared one make 5. If two runs had both added the shared login,
        // this count would exceed the distinct one below.
        QCOMPARE(s.int64(1), runs + 1);
        QCOMPARE(s.int64(2), runs + 1);
        // 406 from the own logins and 4 * 1000 from the shared one make 4406; an import lost or
        // stored twice would change the sum.
        QCOMPARE(s.int64(3), 100 + 101 + 102 + 103 + runs * 1000);
    }
}

void tst_ImportVerb::badInputKeepsTheFilesBefore()
{
    TestDatabase t;
    const QString a = writeLog(t.folder() + "/a.log", "first", 10);
    LogWriter bad;
    // The first line is good and the second has too few fields, so the error comes when part of
    // the file has already been read.
    bad.request("03/01/24", "second", 2, "x").raw("short");
    const QString b = bad.write(t.folder() + "/b.log");
    const QString c = writeLog(t.folder() + "/c.log", "third", 30);
    const CliResult r = runVerb(runImportVerb, {a, b, c}, t.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.endsWith("Ошибка в файле " + b +
                            ", строка 2: мало полей.\nФайл не импортирован, импорт "
                            "остановлен.\n"),
             qPrintable(r.err));
    // Neither b.log nor c.log has a line here, and the closing line with the time is absent: the
    // run stops at the bad file.
    QCOMPARE(r.out, a + ": прочитано строк 2, добавлено записей 1\n");
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM Traf"), "10");
    // The login of the good line in b.log must not stay behind either.
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Users"), "FIRST");
}

void tst_ImportVerb::onlyRegularFiles()
{
#ifdef Q_OS_UNIX
    TestDatabase t;
    t.db().Close();
    const QString fifo = t.folder() + "/x.log";
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // A real process: a read of the FIFO would wait for ever, so the run would time out.
    const CliResult r = runKelvora({"import", "--database", t.path(), fifo}, 60000);
    QVERIFY2(r.err.endsWith("\nОшибка в файле " + fifo +
                            ": не является обычным файлом.\nФайл не импортирован, импорт остановлен.\n"),
             qPrintable(r.err));
    QCOMPARE(r.exitCode, 1);
#endif
    // A folder stands for its files: an empty one imports nothing, and says so.
    TestDatabase d;
    QVERIFY(QDir(d.folder()).mkdir("folder.log"));
    const CliResult dir = runVerb(runImportVerb, {d.folder() + "/folder.log"}, d.path());
    QCOMPARE(dir.exitCode, 0);
    QVERIFY2(dir.err.contains("В папке " + d.folder() + "/folder.log нет файлов"), qPrintable(dir.err));
    QCOMPARE(d.count("Imports"), 0);
}

void tst_ImportVerb::linkToALogIsFollowed()
{
    TestDatabase t;
    // The target has another ending than the link, and the row must come from the target's
    // content.
    const QString log = writeLog(t.folder() + "/real.txt", "linked", 7);
    const QString link = t.folder() + "/link.log";
    if (!QFile::link(log, link))
        QSKIP("no symbolic links here");
    const CliResult r = runVerb(runImportVerb, {link}, t.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM Traf"), "7");
}

void tst_ImportVerb::doubleDashEndsTheOptions()
{
    TestDatabase t;
    const QString old = QDir::currentPath();
    // With a folder in front the names would not begin with dashes and could not be mistaken for
    // options.
    QVERIFY(QDir::setCurrent(t.folder()));
    writeLog("--x.log", "dashed", 9);
    writeLog("--temp", "plain", 4);
    const CliResult r = runVerb(runImportVerb, {"--database", t.path(), "--", "--x.log", "--temp"}, "unused");
    // Put back before the checks, since a failing one returns at once and would leave the later
    // tests in this temporary folder.
    QDir::setCurrent(old);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM (SELECT recv FROM Traf ORDER BY rowid)"), "9,4");
    // Had the file name --temp been read as the option, the rows would be in this table.
    QCOMPARE(t.count("Tmp"), 0);
    QVERIFY(r.out.startsWith("--x.log: прочитано строк 2"));
}

void tst_ImportVerb::windows1251NameIsItsRealName()
{
#ifdef Q_OS_UNIX
    TestDatabase t;
    // "Отчет.log" as a Windows share hands it over: Windows-1251 bytes, not UTF-8.
    const QByteArray native = QFile::encodeName(t.folder()) + "/\xCE\xF2\xF7\xE5\xF2.log";
    const QString shown = t.folder() + "/Отчет.log";
    // Written under a plain name and then renamed through the C library, because encodeName would
    // not turn the shown name into these bytes.
    writeLog(t.folder() + "/plain.txt", "share", 11);
    QVERIFY(std::rename(QFile::encodeName(t.folder() + "/plain.txt").constData(), native.constData()) == 0);
    // The temporary folder's own clean-up cannot name this file.
    struct Remove
    {
        // A reference is enough: the guard is declared after native and t and so is destroyed
        // before them, while the bytes and the folder still exist. It also runs when a failed
        // check returns early.
        const QByteArray& name;
        ~Remove() { std::remove(name.constData()); }
    } remove{native};

    QCOMPARE(FileNames::fromNative(native), shown);
    QCOMPARE(FileNames::toNative(shown), native);
    QCOMPARE(FileNames::status(shown).regular, true);
    QCOMPARE(FileNames::logFiles(t.folder()), QStringList{"Отчет.log"});

    const CliResult r = runVerb(runImportVerb, {shown}, t.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(shown + ": прочитано строк 2, добавлено записей 1"), qPrintable(r.out + r.err));
    QCOMPARE(t.scalar("SELECT group_concat(recv) FROM Traf"), "11");
    // The record of imports keeps the name as shown.
    QCOMPARE(t.scalar("SELECT name || '|' || path FROM Imports"), "Отчет.log|" + shown);
    // Asked with the raw bytes, so the expected time does not depend on FileNames.
    struct stat st;
    QVERIFY(::stat(native.constData(), &st) == 0);
    // The first 19 characters are date and time to the second, in UTC, as in 2024-03-01T10:00:00;
    // a zone mark after them is left out on both sides.
    QCOMPARE(t.scalar("SELECT substr(file_mtime, 1, 19) FROM Imports"),
             QDateTime::fromSecsSinceEpoch(st.st_mtime, QTimeZone::utc()).toString(Qt::ISODate).left(19));

    // The program itself, given the name's bytes as a shell passes them.
    TestDatabase other;
    other.db().Close();
    QProcess shell;
    // QProcess takes its arguments as QString, which would not carry these bytes, so printf makes
    // them in the shell: octal 316 is hex CE, 362 is F2. The three strings after the script become
    // $0, $1 and $2. exec puts the program in the shell's place, so the exit code and both outputs
    // are its own.
    shell.start("/bin/sh", {"-c", R"sh(exec "$0" import --database "$1" "$2/$(printf '\316\362\367\345\362.log')")sh",
                            QStringLiteral(KELVORA_BINARY), other.path(), t.folder()});
    QVERIFY(shell.waitForFinished(60000));
    const QString out = QString::fromUtf8(shell.readAllStandardOutput());
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    QCOMPARE(shell.exitCode(), 0);
    QVERIFY2(out.startsWith(shown + ": прочитано строк 2"), qPrintable(out + err));
    QVERIFY2(err.startsWith("Импорт файла 1 из 1: " + shown + "\n"), qPrintable(err));
#else
    QSKIP("names are Unicode here");
#endif
}

QTEST_GUILESS_MAIN(tst_ImportVerb)
#include "tst_importverb.moc"

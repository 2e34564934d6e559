/*
 * Checks the Russian wording a user sees when a database, file, system call or exception fails,
 * from the functions that build the phrase up to the error output of the whole program. Some tests
 * make the error by hand from a table of codes; others provoke a real one with an absent file,
 * /dev/full, a small full disk, a folder in place of a file or a file in place of a folder. Tests
 * that run the program first make a good database, then break one thing, and expect exit code 1
 * with the reason in the error text. Where the machine cannot produce the failure, the test skips.
 */
#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/SystemReason.h"
#include "import/ImportTypes.h"
#include "reports/ReportWriters.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/SmallDisk.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

// QtTest runs the private slots in order of declaration, and a slot ending in _data only fills the
// table for the slot named before that suffix. Helpers therefore stay outside the class: as slots
// they would run as tests.
class tst_FailureReason : public QObject
{
    Q_OBJECT

private slots:
    void engineReasonsInRussian_data();
    void engineReasonsInRussian();
    void shownDatabaseError_data();
    void shownDatabaseError();
    void missingFile();
    void fullDiskWrite();
    void reportOnFullDiskSaysSo();
    void sharedMemoryOnAFullDisk_data();
    void sharedMemoryOnAFullDisk();
    void systemReasonsInRussian_data();
    void systemReasonsInRussian();
    void otherSystemReasonsKeepTheirText();
    void exceptionsInRussian();
    void fileThatIsAFolder();
    void reportUnderARegularFile();
    void reportIntoAFolderWithoutWriteAccess();
    void databaseThatIsAFolder();
    void backupUnderARegularFile();
};

void tst_FailureReason::engineReasonsInRussian_data()
{
    // Codes above 255 carry a detail above the low byte. 5 | (2 << 8) is 517, whose low byte 5
    // gives the same wording as plain busy. The low byte alone is not enough, though: 10 | (12 <<
    // 8) is 3082 and must read as lack of memory, while 10 | (4 << 8) is 1034 and gets the general
    // input and output wording.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full") << 13 << "недостаточно места на диске";
    QTest::newRow("busy") << 5 << "база данных занята другой программой";
    QTest::newRow("busy snapshot") << (5 | (2 << 8)) << "база данных занята другой программой";
    QTest::newRow("locked") << 6 << "база данных занята другой программой";
    QTest::newRow("corrupt") << 11 << "файл базы данных поврежден";
    QTest::newRow("not a database") << 26 << "файл базы данных поврежден";
    QTest::newRow("permission") << 3 << "нет права записи в файл базы данных";
    QTest::newRow("read only") << 8 << "база данных открыта только для чтения";
    QTest::newRow("no memory") << 7 << "недостаточно памяти";
    QTest::newRow("no memory in i/o") << (10 | (12 << 8)) << "недостаточно памяти";
    QTest::newRow("missing file") << DbCode::CantOpenMissing << "файл не найден";
    QTest::newRow("other i/o") << (10 | (4 << 8)) << "ошибка чтения или записи файла (engine text)";
    QTest::newRow("any other") << 1 << "ошибка базы данных (код 1: engine text)";
}

void tst_FailureReason::engineReasonsInRussian()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    // The engine's own message is a marker here. It may show through only in the last two rows,
    // where the code has no exact Russian wording; in the others a leak of the English text breaks
    // the comparison.
    QCOMPARE(failureReason(DbError(code, QStringLiteral("engine text"))), reason);
}

void tst_FailureReason::shownDatabaseError_data()
{
    // The full message is mostly a prefix and the reason, with two exceptions: busy is a sentence
    // of its own that tells the user to retry, and an unlisted code must not repeat "ошибка базы
    // данных" after a prefix that already says it.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("full") << 13 << "Ошибка базы данных: недостаточно места на диске";
    QTest::newRow("busy keeps its message") << 5 << "База данных занята другой программой. Повторите позже.";
    QTest::newRow("any other") << 1 << "Ошибка базы данных (код 1: engine text)";
}

void tst_FailureReason::shownDatabaseError()
{
    QFETCH(int, code);
    QFETCH(QString, shown);
    QCOMPARE(Texts::databaseError(DbError(code, QStringLiteral("engine text"))), shown);
}

void tst_FailureReason::missingFile()
{
    QTemporaryDir dir;
    // The name is never created, so the same path fails first as a plain file and then as a
    // database. Both routes must come to the same reason, the second with the database prefix.
    QFile file(dir.filePath(QStringLiteral("absent.log")));
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(failureReason(file), QStringLiteral("файл не найден"));
    try {
        Database db;
        db.open(Location(file.fileName()));
        // QFAIL leaves the test function, so an open that does not throw cannot pass silently.
        QFAIL("opened a file that is not there");
    } catch (const DbError& e) {
        QCOMPARE(Texts::databaseError(e), QStringLiteral("Ошибка базы данных: файл не найден"));
    }
}

void tst_FailureReason::fullDiskWrite()
{
    // On Linux each write to /dev/full fails for lack of space. Unbuffered mode makes write()
    // itself meet that error; with a buffer the 4096 bytes would be accepted and the failure would
    // come only at a later flush.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    QVERIFY(full.write(QByteArray(4096, 'x')) < 0);
    QCOMPARE(failureReason(full), QStringLiteral("недостаточно места на диске"));
}

void tst_FailureReason::reportOnFullDiskSaysSo()
{
    // Buffered, as the report files are: the failure comes out when the buffer is written.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        QSKIP("no /dev/full here");
    // The verdict is taken from the QFile and not from the writer: full.flush() has to return
    // false, and the file has to keep its error for failureReason to read.
    ReportText out(full, QStringLiteral("report.html"));
    out.line(QStringLiteral("<html>"));
    out.flush();
    QVERIFY(!full.flush());
    QCOMPARE(failureReason(full), QStringLiteral("недостаточно места на диске"));
}

void tst_FailureReason::sharedMemoryOnAFullDisk_data()
{
    // An empty list means opening the database inside the test process; other rows are arguments
    // for the program. @LOG@ and @OUT@ are filled in by the test body, as those paths do not exist
    // yet. The backup goes to @OUT@, off the small disk, so its target has room and the message
    // has to name the database.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("open") << QStringList{};
    QTest::newRow("import") << QStringList{"import", "@LOG@"};
    QTest::newRow("undo") << QStringList{"undo-import", "1"};
    QTest::newRow("purge") << QStringList{"purge", "--before", "2024-06-01"};
    QTest::newRow("backup") << QStringList{"backup", "@OUT@/copy.mdb"};
    QTest::newRow("compaction") << QStringList{"compact"};
}

void tst_FailureReason::sharedMemoryOnAFullDisk()
{
    QFETCH(QStringList, args);
    // The disk holds 524288 bytes, at most 128 blocks of 4096. The log and the output folder live
    // in a separate temporary folder, so that the lack of space touches the database alone.
    SmallDisk disk(512 * 1024);
    if (!disk.mounted())
        QSKIP("a small file system cannot be mounted here");
    QTemporaryDir out;
    const QString path = disk.filePath(QStringLiteral("kelvora.mdb"));
    LogWriter log;
    log.request("03/01/24", "ivanov", 1, "http://site.example/").traffic("03/01/24", "ivanov", 1, 1, 100);
    const QString logPath = log.write(out.filePath(QStringLiteral("a.log")));
    const CliResult made = runKelvora({"import", "--create", "--database", path, logPath});
    QCOMPARE(made.exitCode, 0);
    // A shared-memory file left over from the import would already have its space, and the engine
    // might then open the database without needing more. Its absence is what makes the next open
    // fail.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));
    // The file and room for nothing more: the engine cannot make its shared-memory file beside it.
    {
        QFile fill(disk.filePath(QStringLiteral("fill")));
        QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Writes until a block is refused or cut short. The file has no buffer, so the loop sees
        // the disk's answer at once. Leaving the scope closes the file but does not delete it,
        // which keeps the disk full for the rest of the test.
        while (fill.write(block) == block.size()) {
        }
    }
    // One expected text serves both branches. It names the database's path in the system's own
    // separators, so the user can tell which disk is full.
    const QString expected = QStringLiteral("недостаточно места на диске (%1)").arg(QDir::toNativeSeparators(path));
    if (args.isEmpty()) {
        Database db;
        try {
            db.open(Location(path));
            QFAIL("the file opened");
        } catch (const DbError& e) {
            QCOMPARE(failureReason(e), expected);
            QCOMPARE(Texts::databaseError(e), QStringLiteral("Ошибка базы данных: ") + expected);
        }
        return;
    }
    // The arguments are a fetched copy, so replacing in place leaves the table's row as it was.
    for (QString& a : args)
        a.replace(QStringLiteral("@LOG@"), logPath).replace(QStringLiteral("@OUT@"), out.path());
    const CliResult run = runKelvora(args + QStringList{"--database", path});
    QCOMPARE(run.exitCode, 1);
    // Only a part is looked for, as the verb may put words of its own around the reason.
    QVERIFY2(run.err.contains(expected), qPrintable(run.err));
}

void tst_FailureReason::systemReasonsInRussian_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("reason");
    // The values of std::errc are the platform's errno numbers, so the cast gives what
    // systemReason takes as an int and the table needs no numbers of its own. Several errors may
    // share one wording, as permission denied and not permitted do.
    const auto row = [](const char* name, std::errc e, const char* reason) {
        QTest::newRow(name) << static_cast<int>(e) << QString::fromUtf8(reason);
    };
    row("permission denied", std::errc::permission_denied, "нет доступа");
    row("not permitted", std::errc::operation_not_permitted, "нет доступа");
    row("no such file", std::errc::no_such_file_or_directory, "нет такого файла или папки");
    row("disk full", std::errc::no_space_on_device, "недостаточно места на диске");
    row("read-only file system", std::errc::read_only_file_system, "файловая система доступна только для чтения");
    row("is a directory", std::errc::is_a_directory, "это папка, а не файл");
    row("not a directory", std::errc::not_a_directory, "часть пути не является папкой");
    row("too many open files", std::errc::too_many_files_open, "открыто слишком много файлов");
    row("too many in the system", std::errc::too_many_files_open_in_system, "в системе открыто слишком много файлов");
    row("busy", std::errc::device_or_resource_busy, "файл занят другой программой");
    row("text file busy", std::errc::text_file_busy, "файл занят другой программой");
    row("locked", std::errc::resource_unavailable_try_again, "файл временно заблокирован другой программой");
    row("no locks", std::errc::no_lock_available, "не удалось заблокировать файл");
    row("exists", std::errc::file_exists, "файл уже существует");
    row("other disk", std::errc::cross_device_link, "файл нельзя перенести на другой диск");
    row("no memory", std::errc::not_enough_memory, "недостаточно памяти");
    row("i/o", std::errc::io_error, "ошибка ввода-вывода на диске");
    row("name too long", std::errc::filename_too_long, "слишком длинное имя файла");
}

void tst_FailureReason::systemReasonsInRussian()
{
    QFETCH(int, number);
    QFETCH(QString, reason);
    // The same wording whichever way the system's reason arrives.
    QCOMPARE(systemReason(number), reason);
    // The error code uses the generic category, whose numbers are errno values, so it must give
    // the same phrase as the bare number.
    QCOMPARE(systemReason(std::error_code(number, std::generic_category())), reason);
    // Here the number is lost and systemReason has to recognise the C library's wording. strerror
    // answers in the locale's encoding and may reuse its buffer, so the text is decoded into a
    // QString at once.
    const QString written = QString::fromLocal8Bit(std::strerror(number));
    QCOMPARE(systemReason(written), reason);
    QCOMPARE(ImportTexts::readFailure(written), QStringLiteral("не удалось прочитать файл (%1)").arg(reason));
}

void tst_FailureReason::otherSystemReasonsKeepTheirText()
{
    // This error has no row in the table above, so it takes the fallback: the system's text is
    // kept in quotes after a Russian lead-in, whether it comes as a number or as text.
    const int number = static_cast<int>(std::errc::no_child_process);
    const QString written = QString::fromLocal8Bit(std::strerror(number));
    QCOMPARE(systemReason(number), QStringLiteral("системная ошибка «%1»").arg(written));
    QCOMPARE(systemReason(written), QStringLiteral("системная ошибка «%1»").arg(written));
    // Text that matches no system wording is quoted whole. Its meaning is not interpreted: it
    // speaks of a full partition and still does not become the disk-full phrase.
    QCOMPARE(systemReason(QStringLiteral("Partial write. Partition full?")),
             QStringLiteral("системная ошибка «Partial write. Partition full?»"));
    // The program's own reasons are already Russian.
    QCOMPARE(systemReason(QStringLiteral("строка длиннее 1 МБ")), QStringLiteral("строка длиннее 1 МБ"));
    // The import wrapper must leave a Russian reason as it is too, with no "системная ошибка"
    // inside the brackets.
    QCOMPARE(ImportTexts::readFailure(QStringLiteral("строка длиннее 1 МБ")),
             QStringLiteral("не удалось прочитать файл (строка длиннее 1 МБ)"));
}

void tst_FailureReason::exceptionsInRussian()
{
    // Texts::failure gives a message that can stand alone, hence the capital letter;
    // exceptionReason gives a lower-case phrase to be put into another sentence. The "write"
    // passed to the system_error below must not appear in the result.
    QCOMPARE(Texts::failure(std::bad_alloc()), QStringLiteral("Недостаточно памяти"));
    QCOMPARE(exceptionReason(std::system_error(std::make_error_code(std::errc::read_only_file_system), "write")),
             QStringLiteral("файловая система доступна только для чтения"));
    QCOMPARE(Texts::failure(std::runtime_error("Не удалось записать файл x")),
             QStringLiteral("Не удалось записать файл x"));
    // One of the program's own, caught as any exception.
    QCOMPARE(Texts::failure(ImportError(QStringLiteral("a.log"), 3, QStringLiteral("нет поля"))),
             QStringLiteral("Ошибка в файле a.log, строка 3: нет поля. Файл не импортирован, импорт остановлен."));
    // A real failure of the file system's library: a folder asked for under a regular file.
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The parent exists but is a regular file, so making the folder fails for root as well, since
    // this is no matter of rights.
    const QString under = dir.filePath(QStringLiteral("plain/sub"));
    try {
        // The path goes in as UTF-16, which keeps the conversion independent of the locale's
        // narrow encoding. The library's exception carries the path, so the expected reason ends
        // with it in brackets, unlike that of the plain system_error above.
        std::filesystem::create_directory(std::filesystem::path(under.toStdU16String()));
        QFAIL("a folder was made under a regular file");
    } catch (const std::exception& e) {
        QCOMPARE(exceptionReason(e),
                 QStringLiteral("часть пути не является папкой (%1)").arg(QDir::toNativeSeparators(under)));
    }
}

void tst_FailureReason::fileThatIsAFolder()
{
    QTemporaryDir dir;
    QFile folder(dir.path());
    QVERIFY(!folder.open(QIODevice::ReadOnly));
    // The same failure is read twice, once from the QFile and once from its error text alone,
    // which is all that readFailure receives.
    QCOMPARE(failureReason(folder), QStringLiteral("это папка, а не файл"));
    QCOMPARE(ImportTexts::readFailure(folder.errorString()),
             QStringLiteral("не удалось прочитать файл (это папка, а не файл)"));
}

namespace {

// The period is the single day of the log that madeDatabase imports, so a report has data to show.
// Extra options go last, and env is the program's whole environment, not an addition to it.
CliResult reportWith(const QString& database, const QStringList& more, const QProcessEnvironment& env)
{
    return runKelvora(
        QStringList{"report", "--database", database, "--from", "2024-03-01", "--to", "2024-03-01", "--all-users"} +
            more,
        120000, env);
}

// Gives an empty string when the import fails, because QVERIFY returns without a value and cannot
// be used in a function that has a result. Callers must check for it. The path is good only while
// dir lives.
QString madeDatabase(const QTemporaryDir& dir)
{
    LogWriter log;
    log.request("03/01/24", "ivanov", 1, "http://site.example/").traffic("03/01/24", "ivanov", 1, 1, 100);
    const QString path = dir.filePath(QStringLiteral("kelvora.mdb"));
    const CliResult made =
        runKelvora({"import", "--create", "--database", path, log.write(dir.filePath(QStringLiteral("a.log")))});
    return made.exitCode == 0 ? path : QString();
}

} // namespace

void tst_FailureReason::reportUnderARegularFile()
{
    // Fails for every user, root too: the report folder's parent is a regular file.
    QTemporaryDir dir;
    const QString database = madeDatabase(dir);
    QVERIFY(!database.isEmpty());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without --out the report goes under the temporary folder, which this variable moves to
    // plain/reports. The rest of the environment is a copy of the test's own, so nothing else
    // differs for the program.
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("plain/reports")));
    const CliResult r = reportWith(database, {}, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("Не удалось создать файл отчета ")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral(": часть пути не является папкой")), qPrintable(r.err));
    // The Russian reason has to replace the system's English text, not stand beside it.
    QVERIFY2(!r.err.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR))), qPrintable(r.err));
}

void tst_FailureReason::reportIntoAFolderWithoutWriteAccess()
{
    QTemporaryDir dir;
    const QString database = madeDatabase(dir);
    QVERIFY(!database.isEmpty());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    QFile folder(out);
    // Read and execute let the owner list and enter the folder, but no file can be made in it.
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Declared after dir, the guard runs before dir's removal on each way out, a skip or a failed
    // check included. Without the write right back, anything left in the folder could not be
    // deleted.
    const auto restore = qScopeGuard(
        [&] { folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); });
    // Tries the write instead of asking for the user's number, as it is the ability to write that
    // matters. Where the probe succeeds the failure cannot be provoked, so the file is removed and
    // the test skips.
    QFile probe(out + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        QSKIP("this user may write into a folder without write access (root)");
    }
    const CliResult r = reportWith(database, {"--out", out}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral(": нет доступа")), qPrintable(r.err));
}

void tst_FailureReason::databaseThatIsAFolder()
{
    // The engine says only that it could not open it.
    QTemporaryDir dir;
    // The reason in brackets therefore has to come from somewhere other than the engine's message.
    // An absent file, by contrast, is reported as not found, without the "не удалось открыть"
    // frame.
    try {
        Database db;
        db.open(Location(dir.path()));
        QFAIL("a folder opened as a database");
    } catch (const DbError& e) {
        QCOMPARE(Texts::databaseError(e),
                 QStringLiteral("Ошибка базы данных: не удалось открыть файл (это папка, а не файл)"));
    }
}

void tst_FailureReason::backupUnderARegularFile()
{
    QTemporaryDir dir;
    const QString database = madeDatabase(dir);
    QVERIFY(!database.isEmpty());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The source database is sound and only the copy's parent is wrong, so the reason must speak
    // of the target path. It stands in brackets here, where the report puts it after a colon.
    const CliResult r = runKelvora({"backup", "--database", database, dir.filePath(QStringLiteral("plain/copy.mdb"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("(часть пути не является папкой)")), qPrintable(r.err));
}

// No window system is needed. The moc file is included below because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FailureReason)
#include "tst_failurereason.moc"

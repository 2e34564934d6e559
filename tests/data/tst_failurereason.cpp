#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "reports/ReportWriters.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/SmallDisk.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
};

void tst_FailureReason::engineReasonsInRussian_data()
{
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
    QCOMPARE(failureReason(DbError(code, QStringLiteral("engine text"))), reason);
}

void tst_FailureReason::shownDatabaseError_data()
{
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
    QFile file(dir.filePath(QStringLiteral("absent.log")));
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(failureReason(file), QStringLiteral("файл не найден"));
    try {
        Database db;
        db.OpenDatabase(file.fileName());
        QFAIL("opened a file that is not there");
    } catch (const DbError& e) {
        QCOMPARE(Texts::databaseError(e), QStringLiteral("Ошибка базы данных: файл не найден"));
    }
}

void tst_FailureReason::fullDiskWrite()
{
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
    ReportText out(full, QStringLiteral("report.html"));
    out.line(QStringLiteral("<html>"));
    out.flush();
    QVERIFY(!full.flush());
    QCOMPARE(failureReason(full), QStringLiteral("недостаточно места на диске"));
}

void tst_FailureReason::sharedMemoryOnAFullDisk_data()
{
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
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));
    // The file and room for nothing more: the engine cannot make its shared-memory file beside it.
    {
        QFile fill(disk.filePath(QStringLiteral("fill")));
        QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size()) {
        }
    }
    const QString expected = QStringLiteral("недостаточно места на диске (%1)").arg(QDir::toNativeSeparators(path));
    if (args.isEmpty()) {
        Database db;
        try {
            db.OpenDatabase(path);
            QFAIL("the file opened");
        } catch (const DbError& e) {
            QCOMPARE(failureReason(e), expected);
            QCOMPARE(Texts::databaseError(e), QStringLiteral("Ошибка базы данных: ") + expected);
        }
        return;
    }
    for (QString& a : args)
        a.replace(QStringLiteral("@LOG@"), logPath).replace(QStringLiteral("@OUT@"), out.path());
    const CliResult run = runKelvora(args + QStringList{"--database", path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(expected), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(tst_FailureReason)
#include "tst_failurereason.moc"

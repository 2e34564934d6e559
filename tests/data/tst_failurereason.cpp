#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "reports/ReportWriters.h"

#include <QBuffer>
#include <QFile>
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

QTEST_GUILESS_MAIN(tst_FailureReason)
#include "tst_failurereason.moc"

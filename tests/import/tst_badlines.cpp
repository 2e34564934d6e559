#include "ImportFixture.h"

#include "data/Database.h"
#include "import/ImportBatch.h"
#include "import/ImportLedger.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QTest>

#include <random>
#include <set>

// Lines that do not parse: refused with the file by default, skipped and counted where the administrator allows
// it, up to the most a file may have; and a W3C log that carries no byte counts.
namespace {

enum class Format
{
    Squid,
    W3c,
    WinGate,
};

// Line i of a log of the format: a few users, sites and days, a WinGate session's request and traffic on two
// lines.
QByteArray goodLine(Format format, int i)
{
    const int user = i % 7;
    const int site = i % 13;
    const int day = 1 + i % 3;
    switch (format) {
    case Format::Squid:
        return QStringLiteral("%1.%2 %3 10.0.0.%4 TCP_MISS/200 %5 GET http://s%6.example/p user%4 "
                              "DIRECT/93.184.216.34 text/html\n")
            .arg(1717200000 + day * 86400 + i % 80000)
            .arg(i % 1000, 3, 10, QLatin1Char('0'))
            .arg(100 + i % 50, 6)
            .arg(user)
            .arg(100 + i)
            .arg(site)
            .toLatin1();
    case Format::W3c:
        return QStringLiteral("2024-06-0%1 10:%2:00 10.0.0.%3 user%3 GET http://s%4.example/p 200 %5 %6\n")
            .arg(day)
            .arg(i % 60, 2, 10, QLatin1Char('0'))
            .arg(user)
            .arg(site)
            .arg(100 + i)
            .arg(i % 11)
            .toLatin1();
    case Format::WinGate: {
        const int session = i / 2;
        const QString dayText = QStringLiteral("06/0%1/24 10:00:00").arg(1 + session % 3);
        const QString login = QStringLiteral("USER%1").arg(session % 7);
        if (i % 2 == 0)
            return (dayText + "\tWWW Proxy\t" + login + "\t" + QString::number(session) + "\tRequested:\thttp://s" +
                    QString::number(session % 13) + ".example/p\t\r\n")
                .toLatin1();
        return (dayText + "\tWWW Proxy\t" + login + "\t" + QString::number(session) + "\tTraffic\t\t\t" +
                QString::number(10 + session % 5) + "\t" + QString::number(100 + session) + "\r\n")
            .toLatin1();
    }
    }
    return {};
}

QByteArray header(Format format)
{
    return format == Format::W3c
               ? QByteArray("#Version: 1.0\n#Fields: date time c-ip cs-username cs-method cs-uri sc-status sc-bytes "
                            "cs-bytes\n")
               : QByteArray();
}

// Garbage of each kind: plain, with control bytes, with bytes that are no UTF-8, longer than the head kept.
QByteArray garbage(int k)
{
    switch (k % 4) {
    case 0:
        return "garbage";
    case 1:
        return QByteArray("bad\x01line\x1b[31m");
    case 2:
        return QByteArray("\xff\xfe \xd0\xbf\xd1\x80\xd0\xb8 \xc3(");
    default:
        return QByteArray(300, 'x');
    }
}

// What the ledger shows of a garbage line.
QString shown(int k)
{
    switch (k % 4) {
    case 0:
        return "garbage";
    case 1:
        return "bad\\x01line\\x1B[31m";
    case 2:
        return QStringLiteral("\\xFF\\xFE при \\xC3(");
    default:
        return QString(200, 'x');
    }
}

struct Log
{
    QByteArray dirty;
    QByteArray clean;
    // The garbage lines' numbers in the dirty file, and their bytes.
    QList<int> badLines;
    qint64 badBytes = 0;
};

// `count` good lines with `bad` garbage lines among them, at places drawn from a seed (not first: a first line
// tells the format).
Log makeLog(Format format, int count, int bad)
{
    Log log;
    log.dirty = header(format);
    log.clean = log.dirty;
    int lineNo = static_cast<int>(log.dirty.count('\n'));
    std::mt19937 random(7);
    std::set<int> at;
    while (static_cast<int>(at.size()) < bad)
        at.insert(1 + static_cast<int>(random() % static_cast<unsigned>(count - 1)));
    int k = 0;
    for (int i = 0; i < count; ++i) {
        if (at.count(i)) {
            const QByteArray g = garbage(k++);
            log.dirty += g + (format == Format::WinGate ? "\r\n" : "\n");
            log.badLines << ++lineNo;
            log.badBytes += g.size();
        }
        const QByteArray line = goodLine(format, i);
        log.dirty += line;
        log.clean += line;
        ++lineNo;
    }
    return log;
}

const char* nameOf(Format f)
{
    return f == Format::Squid ? "squid" : f == Format::W3c ? "w3c" : "wingate";
}

} // namespace

class tst_BadLines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("TZ", "UTC"); }
    void skippedAndCounted_data();
    void skippedAndCounted();
    void pastTheMostRefused_data();
    void pastTheMostRefused();
    void commandLineAndConfiguration();
    void noByteField_data();
    void noByteField();
};

void tst_BadLines::skippedAndCounted_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("staged");
    QTest::addColumn<int>("blockBytes");
    for (const Format f : {Format::Squid, Format::W3c, Format::WinGate}) {
        QTest::addRow("%s, 100000 lines", nameOf(f)) << int(f) << 100000 << false << (1 << 20);
        // Small blocks put the garbage at their edges; the staging table reads the file a second time.
        QTest::addRow("%s, small blocks", nameOf(f)) << int(f) << 3000 << false << 700;
        QTest::addRow("%s, staged", nameOf(f)) << int(f) << 3000 << true << 700;
    }
}

// Three garbage lines: refused with the file by default; skipped, the file's other lines are counted as the
// same file without them is, and the ledger keeps the lines for `imports --bad`.
void tst_BadLines::skippedAndCounted()
{
    QFETCH(int, format);
    QFETCH(int, lines);
    QFETCH(bool, staged);
    QFETCH(int, blockBytes);
    TestDatabase t;
    const Log log = makeLog(Format(format), lines, 4);
    const QString dirty = t.folder() + "/dirty.log";
    const QString clean = t.folder() + "/clean.log";
    writeFile(dirty, log.dirty);
    writeFile(clean, log.clean);
    const auto batchOf = [&](Batch& b) {
        b.batch.options.staged = staged;
        b.batch.options.blockBytes = static_cast<std::size_t>(blockBytes);
        b.batch.options.blockLines = 100;
        b.batch.options.threads = 3;
    };
    {
        Batch refused(t.db());
        batchOf(refused);
        const BatchResult r = refused.run({dirty});
        QVERIFY(r.error);
        QCOMPARE(r.error->line(), log.badLines.first());
        QVERIFY(storedRows(t.db()).isEmpty());
        QVERIFY(ImportLedger::all(t.db()).isEmpty());
    }
    Batch skip(t.db());
    batchOf(skip);
    skip.batch.options.badLines = BadLinePolicy::Skip;
    const BatchResult r = skip.run({dirty});
    QVERIFY2(!r.error, r.error ? qPrintable(r.error->message()) : "");
    QCOMPARE(r.files.size(), 1);
    QCOMPARE(r.files[0].stats.badLines, 4);
    QVERIFY(r.notesText().contains(QStringLiteral("Файл %1: Пропущено нераспознанных строк: 4 (первая: строка %2)")
                                       .arg(dirty)
                                       .arg(log.badLines.first())));
    // The same file without them, into the other table, gives the same rows and sums.
    Batch whole(t.db());
    batchOf(whole);
    whole.target = TargetTable::Tmp;
    QVERIFY(!whole.run({clean}).error);
    const QList<Row> rows = storedRows(t.db());
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows, storedRows(t.db(), "Tmp"));

    const QVector<LedgerEntry> entries = ImportLedger::all(t.db());
    QCOMPARE(entries.size(), 2);
    const LedgerEntry& e = entries[0];
    QCOMPARE(e.badLines, 4);
    QCOMPARE(e.badBytes, log.badBytes);
    QCOMPARE(e.lines, entries[1].lines + 4);
    QCOMPARE(e.rowsReceived, entries[1].rowsReceived);
    QCOMPARE(e.logSent, entries[1].logSent);
    QCOMPARE(entries[1].badLines, 0);
    const QVector<BadLineEntry> kept = ImportLedger::badLines(t.db(), e.id);
    QCOMPARE(kept.size(), 4);
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(kept[k].line, log.badLines[k]);
        QCOMPARE(kept[k].text, shown(k));
    }
    QVERIFY(ImportLedger::badLines(t.db(), entries[1].id).isEmpty());
}

void tst_BadLines::pastTheMostRefused_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("blockBytes");
    for (const Format f : {Format::Squid, Format::WinGate}) {
        QTest::addRow("%s", nameOf(f)) << int(f) << (1 << 20);
        QTest::addRow("%s, small blocks", nameOf(f)) << int(f) << 500;
    }
}

// 150 garbage lines with the default of 100: the file is refused at the 101st, and nothing of it is in.
void tst_BadLines::pastTheMostRefused()
{
    QFETCH(int, format);
    QFETCH(int, blockBytes);
    TestDatabase t;
    const Log log = makeLog(Format(format), 5000, 150);
    const QString path = t.folder() + "/a.log";
    writeFile(path, log.dirty);
    Batch b(t.db());
    b.batch.options.badLines = BadLinePolicy::Skip;
    b.batch.options.blockBytes = static_cast<std::size_t>(blockBytes);
    b.batch.options.threads = 3;
    const BatchResult r = b.run({path});
    QVERIFY(r.error);
    QCOMPARE(r.error->line(), log.badLines[100]);
    QVERIFY2(r.error->reason().endsWith(QStringLiteral(" (нераспознанных строк больше 100, bad-lines-max)")),
             qPrintable(r.error->reason()));
    QVERIFY(storedRows(t.db()).isEmpty());
    QVERIFY(ImportLedger::all(t.db()).isEmpty());

    // A higher limit lets it in.
    Batch more(t.db());
    more.batch.options.badLines = BadLinePolicy::Skip;
    more.batch.options.badLinesMax = 150;
    const BatchResult in = more.run({path});
    QVERIFY2(!in.error, in.error ? qPrintable(in.error->message()) : "");
    QCOMPARE(in.files[0].stats.badLines, 150);
    QCOMPARE(ImportLedger::badLines(t.db(), in.files[0].importId).size(), 20);
}

// The configuration's key, the options that override it, and `imports --bad`, as the administrator uses them.
void tst_BadLines::commandLineAndConfiguration()
{
    TestDatabase t;
    const Log log = makeLog(Format::Squid, 200, 2);
    const QString path = t.folder() + "/access.log";
    writeFile(path, log.dirty);
    const QString config = t.folder() + "/kelvora.conf";
    writeFile(config, "bad-lines = skip  # the night's job must not stop at one line\nbad-lines-max = 5\n");
    const QString database = t.path();
    t.db().Close();

    CliResult r = runKelvora({"import", "--config", config, "--refuse-bad-lines", "--database", database, path});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("строка %1").arg(log.badLines[0])), qPrintable(r.err));
    r = runKelvora({"import", "--skip-bad-lines", "--refuse-bad-lines", "--database", database, path});
    QCOMPARE(r.exitCode, 2);
    r = runKelvora({"import", "--config", config, "--database", database, path});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("Файл %1: Пропущено нераспознанных строк: 2 (первая: строка %2)")
                                .arg(path)
                                .arg(log.badLines[0])),
             qPrintable(r.out));
    r = runKelvora({"imports", "--database", database});
    QCOMPARE(r.exitCode, 0);
    const QStringList fields = r.out.trimmed().split('\t');
    QCOMPARE(fields.size(), 24);
    QCOMPARE(fields.mid(14, 2), (QStringList{"2", QString::number(log.badBytes)}));
    r = runKelvora({"imports", "--bad", "1", "--database", database});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
             QStringLiteral("%1\tgarbage\n%2\tbad\\x01line\\x1B[31m\n").arg(log.badLines[0]).arg(log.badLines[1]));
    QCOMPARE(runKelvora({"imports", "--bad", "7", "--database", database}).exitCode, 2);

    // A limit below the file's count refuses it.
    const QString second = t.folder() + "/access.log.1";
    writeFile(second, makeLog(Format::Squid, 300, 6).dirty);
    r = runKelvora({"import", "--config", config, "--database", database, second});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("нераспознанных строк больше 5")), qPrintable(r.err));

    writeFile(config, "bad-lines = sometimes\n");
    r = runKelvora({"import", "--config", config, "--database", database, path});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("bad-lines = sometimes: нужно refuse или skip")), qPrintable(r.err));
}

void tst_BadLines::noByteField_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("line");
    const QByteArray data = "2024-06-01 10:00:00 10.0.0.5 GET /index.html 200\n";
    // IIS's default set of fields.
    QTest::newRow("iis") << "#Software: Microsoft Internet Information Services 10.0\n#Version: 1.0\n"
                            "#Fields: date time c-ip cs-method cs-uri-stem sc-status\n" +
                                data + data
                         << 3;
    QTest::newRow("lost at a later #Fields:") << "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes\n"
                                                 "2024-06-01 09:00:00 10.0.0.5 GET /a.html 200 500\n"
                                                 "#Fields: date time c-ip cs-method cs-uri-stem sc-status\n" +
                                                     data
                                              << 3;
}

// A W3C log whose fields hold no byte count is refused, not imported with every count 0; --no-bytes takes its
// requests alone.
void tst_BadLines::noByteField()
{
    QFETCH(QByteArray, log);
    QFETCH(int, line);
    TestDatabase t;
    const QString path = t.folder() + "/u_ex240601.log";
    writeFile(path, log);
    for (const BadLinePolicy policy : {BadLinePolicy::Refuse, BadLinePolicy::Skip}) {
        Batch b(t.db());
        b.batch.options.badLines = policy;
        const BatchResult r = b.run({path});
        QVERIFY(r.error);
        QCOMPARE(r.error->message(), badLineMessage(path, line, ImportTexts::kNoBytes));
        QVERIFY(storedRows(t.db()).isEmpty());
    }
    const QString database = t.path();
    t.db().Close();
    CliResult r = runKelvora({"import", "--database", database, path});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("в журнале нет числа байт (поле sc-bytes в #Fields)")), qPrintable(r.err));
    r = runKelvora({"import", "--no-bytes", "--database", database, path});
    QCOMPARE(r.exitCode, 0);
    t.db().open(Location(database));
    const QList<Row> rows = storedRows(t.db());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(std::get<0>(rows[0]), "10.0.0.5");
}

QTEST_GUILESS_MAIN(tst_BadLines)
#include "tst_badlines.moc"

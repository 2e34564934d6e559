/*
 * Checks that a log's content counts once however it reaches the database: the same file again, a
 * renamed or gzip copy, a file that has grown, the start of a file already imported, or two
 * programs at work at once. Helpers build log bytes whose rows can be reckoned by hand, and a test
 * drives them through a Batch in this process or through the command line with runKelvora. The
 * stored rows are then compared with those of a database that took the whole log once, and
 * ledgerMismatches must come back empty. Tests that run the command line close their own
 * connection first where they begin with it, and open it again to look at the result.
 */
#include "Gzip.h"
#include "ImportFixture.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/UserDirectory.h"
#include "import/ContentDigest.h"
#include "import/ImportBatch.h"
#include "import/ImportLedger.h"
#include "maintenance/Maintenance.h"
#include "maintenance/Purge.h"
#include "support/CliRunner.h"
#include "support/LogWriter.h"
#include "support/TestDatabase.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// A WinGate log of sessions whose traffic line comes a few lines after their request, so a cut between
// lines leaves sessions open across it; the days change on the way.
QByteArray wingateLog(int sessions, const QString& login = QStringLiteral("ivan"), int firstSession = 1)
{
    LogWriter w;
    // Three extra turns let the last sessions finish: with 50 sessions the loop runs to s = 52,
    // where only the traffic of t = 49 is written. Without them the last three sessions would stay
    // open at the end of the log.
    for (int s = 0; s < sessions + 3; ++s) {
        // The day moves on every 400 sessions, so 1500 sessions cover 03/01 to 03/04 and 11000
        // reach 03/28. More than 12400 would run past the 31st and give a day that does not exist.
        // The 37 sites matter to the tests too: 50 sessions of one day make 37 rows, 30 make 30.
        const QString day = QStringLiteral("03/%1/24").arg(1 + s / 400, 2, 10, QLatin1Char('0'));
        if (s < sessions)
            w.request(day, login, firstSession + s, QStringLiteral("http://site%1.example/p").arg(s % 37));
        if (s >= 3) {
            // The traffic line takes the day of its own session, not of the request beside it. At
            // s = 400 the request is dated 03/02 while the traffic of t = 397 still says 03/01.
            const int t = s - 3;
            const QString tday = QStringLiteral("03/%1/24").arg(1 + t / 400, 2, 10, QLatin1Char('0'));
            w.traffic(tday, login, firstSession + t, 10 + t % 7, 1000 + t);
        }
    }
    return w.bytes();
}

// Builds a log in which a line is a whole request by itself, so it can be cut after any line
// without leaving something open. Lines are 97 seconds apart, so 1500 of them span about 40 hours,
// and the sites repeat every 11 lines.
QByteArray squidLog(int lines, const char* user = "petrov")
{
    QByteArray log;
    for (int i = 0; i < lines; ++i)
        log += QStringLiteral("%1.000 120 10.0.0.5 TCP_MISS/200 %2 GET http://s%3.example/x %4 DIRECT/1.2.3.4 "
                              "text/html\n")
                   .arg(1712016000 + i * 97)
                   .arg(500 + i)
                   .arg(i % 11)
                   .arg(QLatin1String(user))
                   .toLatin1();
    return log;
}

// The first bytes of the content up to the end of the line that holds byte at.
QByteArray cutAtLine(const QByteArray& content, qsizetype at)
{
    // Searching from at keeps the whole line that byte at falls in: for "ab\ncd\n" and at = 1 the
    // result is "ab\n". If no line end follows, indexOf gives -1 and the result is empty, so at
    // has to lie inside the content.
    return content.left(content.indexOf('\n', at) + 1);
}

QString shownTime(Database& db, std::int64_t id)
{
    // The entry is dereferenced straight away, so id must be that of a recorded import. Tests use
    // this to put the expected time into a note, since the time of the import is not known
    // beforehand.
    return ImportLedger::find(db, id)->shownTime();
}

// The files a report writes, by content (their names are made at random).
QStringList reportOf(const QString& database, const QString& out)
{
    // The folder should be a new one for each call, because whatever files it holds are read as
    // part of the report.
    QDir().mkpath(out);
    // The range takes in the whole of 2024, which covers the March days of wingateLog and the
    // April days of squidLog.
    const CliResult r = runKelvora(
        {"report", "--from", "2024-01-01", "--to", "2024-12-31", "--all-users", "--out", out, "--database", database});
    // The failure comes back as a list of one text, so that a comparison with a good report prints
    // the program's error instead of just an empty list.
    if (r.exitCode != 0)
        return {QStringLiteral("report failed: ") + r.err};
    QStringList files;
    for (const QString& name : QDir(out).entryList(QDir::Files)) {
        QFile f(out + QLatin1Char('/') + name);
        f.open(QIODevice::ReadOnly);
        files << QString::fromUtf8(f.readAll());
    }
    // With random names the folder's order means nothing. Sorting by content makes two reports of
    // equal data equal lists.
    files.sort();
    return files;
}

// Used before and after a command to show that it left the bytes of a write-protected database as
// they were.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A copy that nobody may write, as a file on a read-only share or with the read-only attribute.
QString readOnlyCopy(const QString& path, const QString& copy)
{
    // QFile::copy does not overwrite, so the copy needs a name not yet taken. Callers close the
    // database before this, so that the file is complete when it is copied.
    QFile::copy(path, copy);
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return copy;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data fills the table of rows for the slot it is named after. Tests share no members: whatever
// needs a database makes its own, so one can be run alone.
class tst_Ledger : public QObject
{
    Q_OBJECT
private slots:
    void digestAtMarks_data();
    void digestAtMarks();
    void sameContentIsSkipped_data();
    void sameContentIsSkipped();
    void changedFileIsNew();
    void importedMeanwhileIsSkipped();
    void questionTimeIsNotImportTime();
    void lockWaitIsNotImportTime();
    void underEarlierName_data();
    void underEarlierName();
    void grownFileReplacesItsImport_data();
    void grownFileReplacesItsImport();
    void startOfAnImportedFileIsSkipped_data();
    void startOfAnImportedFileIsSkipped();
    void startIsImportedAgainOnRequest();
    void copiesImportedAtOnceCountOnce_data();
    void copiesImportedAtOnceCountOnce();
    void copiesFromTwoProgramsCountOnce();
    void commandLineSkipsAndImportsAgain();
    void undoOfTheSecondOfThree();
    void olderFileIsUpgraded();
    void olderLedgerGainsItsColumns();
    void readOnlyCopyListsAndReports_data();
    void readOnlyCopyListsAndReports();
    void clearingAndCompaction();
    void purgeSettlesTheRecords();
    void badInputLeavesNoRecord();
};

// Sizes and pieces are chosen around the two borders the digest keeps: the head of 65536 bytes and
// the whole blocks. Odd pieces such as 65537 and 300007 make a single add run across a border,
// which even ones would never do.
void tst_Ledger::digestAtMarks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("piece");
    QTest::newRow("short, one piece") << 1000 << 5000;
    QTest::newRow("short, small pieces") << 1000 << 7;
    QTest::newRow("head exactly") << 65536 << 4096;
    QTest::newRow("beyond the head, odd pieces") << 200001 << 65537;
    QTest::newRow("whole blocks and a part, odd pieces") << (5 << 19) + 3 << 300007;
    QTest::newRow("two blocks exactly") << (2 << 20) << (1 << 20);
}

// Feeds the same bytes in pieces and checks that the piece size leaves no trace: the full digest,
// the head, the marks and the blocks must equal digests taken in one go with ContentDigest::of.
void tst_Ledger::digestAtMarks()
{
    QFETCH(int, size);
    QFETCH(int, piece);
    QByteArray data(size, '\0');
    // The pattern repeats after 251 bytes, a prime, so it does not line up with lengths that are
    // powers of two. A digest taken a few bytes off would therefore differ, which a constant fill
    // might hide.
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 131 % 251);
    // The list is deliberately awkward. For size 1000 it is out of order (100000 stands before
    // 1000), for size 65536 it names 65536 twice, and size + 1 is a mark the content never
    // reaches.
    const std::vector<std::int64_t> marks{1, 999, 65536, 100000, size, size + 1};
    ContentDigest d;
    d.setMarks(marks);
    // The last piece is cut to what is left: 1000 bytes in pieces of 7 are 142 whole ones and a
    // last one of 6.
    for (int at = 0; at < size; at += piece)
        d.add(data.constData() + at, static_cast<std::size_t>(std::min(piece, size - at)));
    QCOMPARE(d.size(), size);
    QCOMPARE(d.digest(), ContentDigest::of(data.constData(), data.size()));
    // Content shorter than the head has a head digest all the same, that of everything it holds,
    // so for size 1000 it equals the full digest.
    QCOMPARE(d.head(), ContentDigest::of(data.constData(), std::min(size, 65536)));
    // A mark lying exactly at the end counts as reached. One beyond the end yields an empty string
    // and not the digest of what there was.
    for (const std::int64_t m : marks) {
        if (m <= size)
            QCOMPARE(d.at(m), ContentDigest::of(data.constData(), static_cast<std::size_t>(m)));
        else
            QCOMPARE(d.at(m), QString());
    }
    QCOMPARE(d.digest().size(), 32);
    QString blocks;
    // blocks() strings together digests of the content from its start to the end of each whole
    // block, not of the blocks on their own. A part block at the end adds nothing, so content
    // shorter than a block gives an empty string.
    for (qsizetype at = ContentDigest::kBlock; at <= size; at += ContentDigest::kBlock)
        blocks += ContentDigest::of(data.constData(), static_cast<std::size_t>(at));
    QCOMPARE(d.blocks(), blocks);
}

void tst_Ledger::sameContentIsSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("otherName");
    QTest::addColumn<bool>("again");
    QTest::newRow("wingate, same name") << "wingate" << false << false;
    QTest::newRow("wingate, another name") << "wingate" << true << false;
    QTest::newRow("wingate, same name, again") << "wingate" << false << true;
    QTest::newRow("squid, another name") << "squid" << true << false;
    QTest::newRow("squid, then its gzip copy") << "squid gz" << true << false;
    QTest::newRow("squid, then its gzip copy, again") << "squid gz" << true << true;
}

// Imports a file, then the same content again, and follows both answers to the question. The
// expected note is built from the ledger, so it also shows that the entry asked about is the first
// import.
void tst_Ledger::sameContentIsSkipped()
{
    QFETCH(QString, kind);
    QFETCH(bool, otherName);
    QFETCH(bool, again);
    TestDatabase t;
    const QByteArray content = kind == QLatin1String("wingate") ? wingateLog(300) : squidLog(300);
    const QString first = t.folder() + "/a.log";
    writeFile(first, content);
    QString second = first;
    // The packed file has other bytes and another size than the plain one, yet must be recognised:
    // what counts is the unpacked content.
    if (kind == QLatin1String("squid gz"))
        writeFile(second = t.folder() + "/b.log.gz", gzip(content));
    else if (otherName)
        QVERIFY(QFile::copy(first, second = t.folder() + "/b.log"));

    Batch b(t.db());
    QStringList asked;
    // Recording the path and the entry's id shows both that the question was put and what it was
    // about. The list is compared after both runs, so a question during the first import would
    // show up as well.
    b.batch.importAgain = [&](const QString& path, const LedgerEntry& e) {
        asked << path + QLatin1Char(' ') + QString::number(e.id);
        return again;
    };
    const BatchResult once = b.run({first});
    QVERIFY(!once.error);
    const QList<Row> rows = storedRows(t.db());
    const QString at = shownTime(t.db(), 1);
    const BatchResult r = b.run({second});
    QVERIFY(!r.error);
    QCOMPARE(asked, QStringList{second + " 1"});
    QCOMPARE(t.scalar("SELECT count(*) FROM Imports"), again ? "2" : "1");
    QCOMPARE(ledgerMismatches(t.db()), QString());
    if (again) {
        QCOMPARE(r.files.size(), 1);
        // A repeated import adds its own rows and does not add its figures into the rows already
        // there, so the count doubles as well as the sum of bytes.
        QCOMPARE(t.count("Traf"), 2 * rows.size());
        QCOMPARE(t.scalar("SELECT sum(recv) FROM Traf"),
                 QString::number(2 * t.scalar("SELECT rows_recv FROM Imports WHERE id = 1").toLongLong()));
        QCOMPARE(b.notes, QStringList());
    } else {
        QCOMPARE(r.files.size(), 0);
        QCOMPARE(storedRows(t.db()), rows);
        // Under another name it says which name the content came in under.
        const QString under = second == first ? QString() : " под именем " + QDir::toNativeSeparators(first);
        QCOMPARE(b.notes, QStringList{"Файл " + second + " уже импортирован " + at + under +
                                      " (записей: " + QString::number(rows.size()) + "), пропущен."});
        QCOMPARE(r.skippedText(), "Пропущены (уже импортированы): " + QFileInfo(second).fileName());
    }
}

void tst_Ledger::changedFileIsNew()
{
    TestDatabase t;
    QByteArray content = wingateLog(50);
    const QString path = t.folder() + "/a.log";
    writeFile(path, content);
    Batch b(t.db());
    // qFatal ends the whole test program, so a question cannot pass unnoticed. The return type is
    // spelled out because the body has no return from which it could be deduced.
    b.batch.importAgain = [](const QString&, const LedgerEntry&) -> bool { qFatal("asked about a new file"); };
    QVERIFY(!b.run({path}).error);
    // Same name and size, one figure of the last traffic line changed.
    content[content.size() - 3] = content[content.size() - 3] == '1' ? '2' : '1';
    writeFile(path, content);
    const BatchResult r = b.run({path});
    QVERIFY(!r.error);
    // With name and size unchanged, only the content tells the two files apart. The result is a
    // second import beside the first, not a replacement of it.
    QCOMPARE(r.files.size(), 1);
    QCOMPARE(t.scalar("SELECT count(*) FROM Imports"), "2");
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

void tst_Ledger::importedMeanwhileIsSkipped()
{
    TestDatabase t;
    const QString path = t.folder() + "/a.log";
    writeFile(path, wingateLog(50));
    Batch b(t.db());
    QVERIFY(!b.run({path}).error);
    // While the question stands open, another program imports the file once more.
    CliResult other;
    // The other program can finish its import from inside this callback only if the batch holds no
    // write lock while it asks.
    b.batch.importAgain = [&](const QString&, const LedgerEntry&) {
        other = runKelvora({"import", "--again", "--database", t.path(), path});
        return true;
    };
    const BatchResult r = b.run({path});
    QCOMPARE(other.exitCode, 0);
    QVERIFY(!r.error);
    QCOMPARE(r.files.size(), 0);
    QCOMPARE(r.skipped.size(), 1);
    // The yes was given about import 1, but by then the newest import of this content is number 2.
    // The batch looks again after the answer, skips the file and names import 2, so the content is
    // stored twice and not three times.
    QCOMPARE(r.skipped[0].earlier.id, 2);
    QCOMPARE(b.notes,
             QStringList{"Файл " + path + " уже импортирован " + shownTime(t.db(), 2) + " (записей: 37), пропущен."});
    QCOMPARE(t.scalar("SELECT count(*) FROM Imports"), "2");
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

// The elapsed time at the end of a batch is the import's: a question left open for an hour adds nothing.
void tst_Ledger::questionTimeIsNotImportTime()
{
    TestDatabase t;
    const QString path = t.folder() + "/a.log";
    writeFile(path, wingateLog(50));
    Batch b(t.db());
    double clock = 0;
    // With a clock that moves only when the test moves it, the time can be compared exactly: the
    // import itself takes 0 seconds, and only the question adds any.
    b.progress.clock = [&] { return clock; };
    QVERIFY(!b.run({path}).error);
    for (const bool again : {false, true}) {
        b.batch.importAgain = [&](const QString&, const LedgerEntry&) {
            // Were the question counted, the batch would report 3600 seconds. Both answers are
            // tried, because the skipping and the importing path each have to leave it out.
            clock += 3600;
            return again;
        };
        const BatchResult r = b.run({path});
        QVERIFY(!r.error);
        QCOMPARE(r.files.size(), again ? 1 : 0);
        QCOMPARE(r.seconds, 0.0);
    }
}

// Nor is the time another program held the database: the batch waits it out and leaves it out.
void tst_Ledger::lockWaitIsNotImportTime()
{
    TestDatabase t;
    const QString path = t.folder() + "/a.log";
    writeFile(path, wingateLog(50));
    // The second connection lives in the same thread as the batch, so nothing can release its lock
    // unless the batch hands control back while waiting.
    Database other;
    other.open(Location(t.path()));
    // BEGIN IMMEDIATE takes the write lock at once, not at the first change, so the lock is surely
    // held when the batch starts.
    other.Execute("BEGIN IMMEDIATE");
    QElapsedTimer held;
    held.start();
    Batch b(t.db());
    // The limit has to be well above the 2.5 seconds for which the lock is held, or the batch
    // would give up before it is released.
    b.batch.busyWaitMs = 20000;
    // The wait lets window events run; the other program lets go after 2.5 s of them.
    b.progress.processEvents = [&] {
        if (held.isValid() && held.elapsed() > 2500) {
            other.Execute("ROLLBACK");
            // Marks the lock as released. The callback is called again later, and a second
            // ROLLBACK would have no transaction to end.
            held.invalidate();
        }
    };
    QElapsedTimer whole;
    whole.start();
    const BatchResult r = b.run({path});
    QVERIFY(!r.error);
    QCOMPARE(r.files.size(), 1);
    // Both limits are needed: more than 2.5 seconds in all proves that the batch really waited,
    // and less than 1.5 reported proves that the wait was taken off.
    QVERIFY2(whole.elapsed() > 2500, qPrintable(QString::number(whole.elapsed())));
    QVERIFY2(r.seconds < 1.5, qPrintable(QString::number(r.seconds)));
}

void tst_Ledger::underEarlierName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QString>("said");
    QTest::newRow("same file") << "/var/log/a.log"
                               << "/var/log/a.log"
                               << "";
    QTest::newRow("same file, another spelling") << "/var/log/a.log"
                                                 << "/var/log/../log/a.log"
                                                 << "";
    QTest::newRow("a copy") << "/var/log/b.log"
                            << "/var/log/a.log"
                            << " под именем /var/log/a.log";
    QTest::newRow("moved") << "/srv/a.log"
                           << "/var/log/a.log"
                           << " под именем /var/log/a.log";
    // Recorded relative, as a command line gave it: the folder it meant is not known now.
    QTest::newRow("relative, same name") << "/srv/logs/a.log"
                                         << "logs/a.log"
                                         << "";
    QTest::newRow("relative, another name") << "/srv/logs/b.log"
                                            << "logs/a.log"
                                            << " под именем logs/a.log";
    QTest::newRow("nothing recorded") << "/srv/a.log"
                                      << ""
                                      << "";
}

// The function needs nothing but the recorded path. What it returns begins with a space because it
// is set into the middle of a note, and it is empty where the name would tell the reader nothing
// new.
void tst_Ledger::underEarlierName()
{
    QFETCH(QString, path);
    QFETCH(QString, earlier);
    QFETCH(QString, said);
    LedgerEntry entry;
    entry.path = earlier;
    QCOMPARE(ImportLedger::underEarlierName(path, entry), said);
}

// The cuts lie on both sides of the 65536 bytes of the head: 20000 and 30000 inside it, 70000 and
// 150000 beyond. A start shorter than the head cannot be recognised by the head's digest alone.
void tst_Ledger::grownFileReplacesItsImport_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("staged");
    QTest::newRow("wingate, inside the head") << "wingate" << 20000 << true << false;
    QTest::newRow("wingate, beyond the head") << "wingate" << 150000 << true << false;
    QTest::newRow("wingate, beyond the head, staging table") << "wingate" << 150000 << true << true;
    QTest::newRow("wingate, not replaced") << "wingate" << 150000 << false << false;
    QTest::newRow("squid, beyond the head") << "squid" << 70000 << true << false;
    QTest::newRow("squid gz, inside the head") << "squid gz" << 30000 << true << false;
}

// Imports the start of a log, lets the file grow under the same path and imports it again. Whether
// it is read on or replaced, the rows must be those of the whole file imported once.
void tst_Ledger::grownFileReplacesItsImport()
{
    QFETCH(QString, kind);
    QFETCH(int, cut);
    QFETCH(bool, replace);
    QFETCH(bool, staged);
    const bool gz = kind == QLatin1String("squid gz");
    const QByteArray whole = kind == QLatin1String("wingate") ? wingateLog(1500) : squidLog(1500);
    const QByteArray part = cutAtLine(whole, cut);
    QVERIFY(part.size() < whole.size());
    const auto write = [gz](const QString& path, const QByteArray& content) {
        writeFile(path, gz ? gzip(content) : content);
    };

    // This database gets the whole file in one import and supplies the rows to expect. Its folder
    // also holds the file used for the second database, so the path stays the same while the
    // content changes.
    TestDatabase single;
    const QString path = single.folder() + (gz ? "/day.log.gz" : "/day.log");
    write(path, whole);
    {
        Batch b(single.db());
        QVERIFY(!b.run({path}).error);
    }
    const QList<Row> expected = storedRows(single.db());

    TestDatabase t;
    write(path, part);
    Batch b(t.db());
    b.batch.options.staged = staged;
    QVERIFY(!b.run({path}).error);
    const QList<Row> before = storedRows(t.db());
    // Makes sure the start alone does not already give the expected rows, or the comparison after
    // the growth would prove nothing.
    QVERIFY(before != expected);
    const QString at = shownTime(t.db(), 1);
    write(path, whole);
    QStringList asked;
    b.batch.replaceGrown = [&](const QString& p, const LedgerEntry& e) {
        asked << p + QLatin1Char(' ') + QString::number(e.id);
        return replace;
    };
    const BatchResult r = b.run({path});
    QVERIFY(!r.error);
    // The question is put once, about import 1, whether the file is then read on, replaced or left
    // alone.
    QCOMPARE(asked, QStringList{path + " 1"});
    QCOMPARE(ledgerMismatches(t.db()), QString());
    QCOMPARE(t.scalar("SELECT count(*) FROM Imports"), "1");
    // A plain log of one request a line is read on from the record's end and added into it; a WinGate log (whose
    // sessions join over the whole file) and a compressed one are read whole and replace it.
    const bool onward = kind == QLatin1String("squid");
    if (replace && onward) {
        QCOMPARE(storedRows(t.db()), expected);
        // A continued import keeps its record and id. A replaced one, further down, gets id 2 and
        // the record with id 1 goes, so in both cases one record is left.
        QCOMPARE(t.scalar("SELECT id FROM Imports"), "1");
        QCOMPARE(r.files.size(), 1);
        QVERIFY(r.files[0].continued);
        QVERIFY(!r.files[0].replaced);
        QCOMPARE(b.notes, QStringList{ImportTexts::continuedNote(path, r.files[0].stats.lines)});
        // The record now covers the grown file, so a further run finds the same content and skips
        // it. Had it kept the digest of the start, the file would look grown again.
        QCOMPARE(b.run({path}).skipped.size(), 1);
    } else if (replace) {
        QCOMPARE(storedRows(t.db()), expected);
        QCOMPARE(t.scalar("SELECT id FROM Imports"), "2");
        QCOMPARE(r.files.size(), 1);
        QCOMPARE(r.files[0].replaced->id, 1);
        // The WinGate log says why it was read whole.
        QCOMPARE(b.notes.size(), gz ? 1 : 2);
        // takeFirst removes the extra note, so that the note about the growth stands at index 0
        // for plain and packed files alike.
        if (!gz)
            QCOMPARE(b.notes.takeFirst(), ImportTexts::readWholeNote(path, ImportTexts::kNoState));
        QVERIFY2(b.notes[0].startsWith("Файл " + path + " дополнен после импорта " + at), qPrintable(b.notes[0]));
        // The grown file once more is the same file.
        QCOMPARE(b.run({path}).skipped.size(), 1);
    } else {
        QCOMPARE(storedRows(t.db()), before);
        QCOMPARE(r.skipped.size(), 1);
    }
}

// The night's copy of a log and a noon copy of its start, of at least that many bytes.
struct Copies
{
    QByteArray night;
    QByteArray noon;
};

// The noon copy is an exact beginning of the night's one. The logs are long enough for cuts past a
// whole block, and "squid gz" gives plain bytes here too: packing is left to whoever writes the
// file.
Copies copiesOf(const QString& kind, int cut)
{
    const QByteArray night = kind.startsWith(QLatin1String("wingate")) ? wingateLog(11000) : squidLog(16000);
    return {night, cutAtLine(night, cut)};
}

// The cuts fall inside the head (20000), between head and first block (100000, 300000) and past a
// block (1100000, 1200000). Between head and block a packed copy is imported as a file of its own,
// while a plain one is skipped.
void tst_Ledger::startOfAnImportedFileIsSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("cut");
    // "gone": the night's file is not where it was imported from; "changed": the noon copy's last line
    // differs from the night's.
    QTest::addColumn<QString>("night");
    QTest::addColumn<bool>("skipped");
    QTest::newRow("wingate, inside the head") << "wingate" << 20000 << "" << true;
    QTest::newRow("wingate, beyond the head") << "wingate" << 300000 << "" << true;
    QTest::newRow("wingate, past a block") << "wingate" << 1200000 << "" << true;
    QTest::newRow("wingate, past a block, night gone") << "wingate" << 1200000 << "gone" << true;
    QTest::newRow("wingate, past a block, last line differs") << "wingate" << 1200000 << "changed" << false;
    QTest::newRow("wingate, inside the head, last line differs") << "wingate" << 20000 << "changed" << false;
    QTest::newRow("squid, past a block") << "squid" << 1100000 << "" << true;
    QTest::newRow("squid gz, past a block") << "squid gz" << 1100000 << "" << true;
    QTest::newRow("squid gz, beyond the head") << "squid gz" << 100000 << "" << false;
}

// Imports the night's file first and then the copy of its start. A copy that matches adds nothing;
// one whose last line differs is a log of its own and is imported beside the night's.
void tst_Ledger::startOfAnImportedFileIsSkipped()
{
    QFETCH(QString, kind);
    QFETCH(int, cut);
    QFETCH(QString, night);
    QFETCH(bool, skipped);
    const bool gz = kind.endsWith(QLatin1String(" gz"));
    Copies copies = copiesOf(kind, cut);
    if (night == QLatin1String("changed")) {
        // The search starts before the final line end, so it finds the end of the line before the
        // last, and last + 2 is the last line's second character. In a line opening with 03/ the
        // month becomes 01, so the line keeps its length and a possible date.
        const qsizetype last = copies.noon.lastIndexOf('\n', copies.noon.size() - 2);
        copies.noon[last + 2] = copies.noon[last + 2] == '1' ? '2' : '1';
    }
    const auto write = [gz](const QString& path, const QByteArray& content) {
        writeFile(path, gz ? gzip(content) : content);
    };

    TestDatabase single;
    const QString nightPath = single.folder() + (gz ? "/night.log.gz" : "/night.log");
    write(nightPath, copies.night);
    {
        Batch b(single.db());
        QVERIFY(!b.run({nightPath}).error);
    }
    const QList<Row> nightOnly = storedRows(single.db());

    TestDatabase t;
    // The copy lies in another folder under another name, so nothing but its content can link it
    // to the night's file.
    QVERIFY(QDir(t.folder()).mkdir("share"));
    const QString noonPath = t.folder() + (gz ? "/share/noon.log.gz" : "/share/noon.log");
    write(noonPath, copies.noon);
    Batch b(t.db());
    QVERIFY(!b.run({nightPath}).error);
    // Removed only after its import. From here on the night's file cannot be read for a
    // comparison, and the copy must still be recognised from what the ledger holds.
    if (night == QLatin1String("gone"))
        QVERIFY(QFile::remove(nightPath));
    QStringList asked;
    const BatchResult r = b.run({noonPath});
    QVERIFY(!r.error);
    QCOMPARE(ledgerMismatches(t.db()), QString());
    if (skipped) {
        QCOMPARE(r.files.size(), 0);
        QCOMPARE(r.skipped.size(), 1);
        QCOMPARE(b.notes,
                 QStringList{"Файл " + noonPath + " совпадает с началом файла " + QFileInfo(nightPath).fileName() +
                             ", импортированного " + shownTime(t.db(), 1) + ", пропущен."});
        QCOMPARE(r.skippedText(), "Пропущены (уже импортированы): " + QFileInfo(noonPath).fileName());
        QCOMPARE(storedRows(t.db()), nightOnly);
    } else {
        // An imported copy gets no note at all, since nothing was skipped or replaced, and the
        // night's record stays beside the new one.
        QCOMPARE(r.files.size(), 1);
        QCOMPARE(b.notes, QStringList());
        QCOMPARE(t.scalar("SELECT count(*) FROM Imports"), "2");
    }
}

// Follows one noon copy through three ways of deciding: a callback that says no, the command line
// without a flag, which skips, and the command line with --again, which imports.
void tst_Ledger::startIsImportedAgainOnRequest()
{
    TestDatabase t;
    t.db().Close();
    const Copies copies = copiesOf("wingate", 1200000);
    const QString night = t.folder() + "/night.log";
    const QString noon = t.folder() + "/noon.log";
    writeFile(night, copies.night);
    writeFile(noon, copies.noon);
    const QStringList db{"--database", t.path()};
    QCOMPARE(runKelvora(QStringList{"import"} + db + QStringList{night}).exitCode, 0);

    // The dialog's question, asked with no lock held; "no" skips it.
    {
        Database opened;
        opened.open(Location(t.path()));
        Batch b(opened);
        QStringList asked;
        b.batch.importStart = [&](const QString& path, const LedgerEntry& earlier) {
            asked << ImportTexts::startQuestion(QFileInfo(path).fileName(), earlier);
            return false;
        };
        QCOMPARE(b.run({noon}).skipped.size(), 1);
        QCOMPARE(asked, QStringList{"Файл noon.log совпадает с началом файла night.log, импортированного " +
                                    shownTime(opened, 1) + ". Импортировать его еще раз?"});
    }
    // Skipping is not a failure, so the exit code is 0. The reason goes to the error stream, the
    // closing summary to the output.
    const CliResult skipped = runKelvora(QStringList{"import"} + db + QStringList{noon});
    QCOMPARE(skipped.exitCode, 0);
    QVERIFY2(skipped.err.contains("Файл " + noon + " совпадает с началом файла night.log, импортированного "),
             qPrintable(skipped.err));
    QVERIFY2(skipped.out.endsWith("Пропущены (уже импортированы): noon.log\n"), qPrintable(skipped.out));

    const CliResult again = runKelvora(QStringList{"import", "--again"} + db + QStringList{noon});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(!again.out.contains("Пропущены"), qPrintable(again.out));
    t.db().open(Location(t.path()));
    // group_concat promises no order by itself, so the names are sorted by id in an inner query
    // first.
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM (SELECT name FROM Imports ORDER BY id)"), "night.log,noon.log");
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

void tst_Ledger::copiesImportedAtOnceCountOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("cut");
    // Which copy the other program imports while this one reads its own.
    QTest::addColumn<bool>("nightMeanwhile");
    QTest::newRow("wingate, night meanwhile") << "wingate" << 1200000 << true;
    QTest::newRow("wingate, noon meanwhile") << "wingate" << 1200000 << false;
    QTest::newRow("wingate, small noon meanwhile") << "wingate" << 30000 << false;
    QTest::newRow("squid, night meanwhile") << "squid" << 1100000 << true;
    QTest::newRow("squid, noon meanwhile") << "squid" << 1100000 << false;
    QTest::newRow("squid, noon exactly a block meanwhile") << "squid" << -1 << false;
}

// Runs a second import from within the first one's reading, so the ledger changes after the batch
// began its file. Whichever copy arrives first, only the night's rows and the night's record may
// remain.
void tst_Ledger::copiesImportedAtOnceCountOnce()
{
    QFETCH(QString, kind);
    QFETCH(int, cut);
    QFETCH(bool, nightMeanwhile);
    // The cut of -1 stands for the padded copy built below. It is raised to 0 because indexOf
    // takes a negative start as counted from the end; the copy made here is replaced anyway.
    Copies copies = copiesOf(kind, std::max(cut, 0));
    if (cut < 0) {
        // A noon copy of exactly one block, its last line padded to end there.
        const qsizetype end = copies.night.lastIndexOf('\n', ContentDigest::kBlock - 300);
        const QByteArray prefix = "1712016000.000 120 10.0.0.5 TCP_MISS/200 500 GET http://pad.example/";
        const QByteArray suffix = " petrov DIRECT/1.2.3.4 text/html\n";
        const qsizetype pad = ContentDigest::kBlock - (end + 1) - prefix.size() - suffix.size();
        copies.noon = copies.night.left(end + 1) + prefix + QByteArray(pad, 'x') + suffix;
        QCOMPARE(copies.noon.size(), ContentDigest::kBlock);
        // The night's log is rebuilt around the padded line, or the noon copy would no longer be
        // its beginning.
        copies.night = copies.noon + copies.night.mid(end + 1);
    }
    TestDatabase single;
    const QString nightPath = single.folder() + "/night.log";
    const QString noonPath = single.folder() + "/noon.log";
    writeFile(nightPath, copies.night);
    writeFile(noonPath, copies.noon);
    {
        Batch b(single.db());
        QVERIFY(!b.run({nightPath}).error);
    }
    const QList<Row> nightOnly = storedRows(single.db());

    // While this batch reads its copy, another program imports the other one whole.
    TestDatabase t;
    Batch b(t.db());
    CliResult other;
    bool started = false;
    b.batch.options.bytesRead = [&](std::int64_t, std::int64_t) {
        // The hook is called again as reading goes on. exchange returns the old value, so only the
        // first call starts the other program.
        if (std::exchange(started, true))
            return;
        other = runKelvora({"import", "--database", t.path(), nightMeanwhile ? nightPath : noonPath});
    };
    const BatchResult r = b.run({nightMeanwhile ? noonPath : nightPath});
    QVERIFY(started);
    QCOMPARE(other.exitCode, 0);
    QVERIFY2(!r.error, r.error ? qPrintable(r.error->message()) : "");
    QCOMPARE(ledgerMismatches(t.db()), QString());
    QCOMPARE(storedRows(t.db()), nightOnly);
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Imports"), "night.log");
    // If the night's file came in meanwhile, the noon copy has nothing to add and is skipped. If
    // the noon copy did, the night's file holds more and replaces it.
    if (nightMeanwhile) {
        QCOMPARE(r.skipped.size(), 1);
        // value(0) gives an empty text when there are no notes, so the check fails with a message,
        // where an index would be out of range.
        QVERIFY2(b.notes.value(0).startsWith("Файл " + noonPath + " совпадает с началом файла night.log"),
                 qPrintable(b.notes.join('\n')));
    } else {
        QCOMPARE(r.files.size(), 1);
        QVERIFY(r.files[0].replaced);
        QVERIFY2(b.notes.value(0).startsWith("Файл " + nightPath + " дополнен после импорта "),
                 qPrintable(b.notes.join('\n')));
    }
    // One after the other, in either order, the same.
    for (const bool nightFirst : {true, false}) {
        TestDatabase after;
        Batch a(after.db());
        QVERIFY(!a.run({nightFirst ? nightPath : noonPath}).error);
        QVERIFY(!a.run({nightFirst ? noonPath : nightPath}).error);
        QCOMPARE(storedRows(after.db()), nightOnly);
        QCOMPARE(ledgerMismatches(after.db()), QString());
    }
}

// Here the two programs really run side by side, so unlike the test before it the moment at which
// they meet is left to chance. That is why it takes several rounds.
void tst_Ledger::copiesFromTwoProgramsCountOnce()
{
    const Copies copies = copiesOf("wingate", 1200000);
    TestDatabase single;
    const QString night = single.folder() + "/night.log";
    const QString noon = single.folder() + "/noon.log";
    writeFile(night, copies.night);
    writeFile(noon, copies.noon);
    {
        Batch b(single.db());
        QVERIFY(!b.run({night}).error);
    }
    const QList<Row> nightOnly = storedRows(single.db());
    // A cron job and a person, started together; whichever commits first, the other sees it.
    for (int round = 0; round < 6; ++round) {
        TestDatabase t;
        t.db().Close();
        QProcess first;
        QProcess second;
        // The starting order changes from round to round: in round 0 the noon copy goes first, in
        // round 1 the night's.
        first.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", t.path(), round % 2 ? night : noon});
        second.start(QStringLiteral(KELVORA_BINARY), {"import", "--database", t.path(), round % 2 ? noon : night});
        // Both are started before either is waited for, or they would run one after the other. The
        // two minutes replace Qt's default of 30 seconds.
        QVERIFY(first.waitForFinished(120000));
        QVERIFY(second.waitForFinished(120000));
        // Coming second is no error: that program has to wait or skip, and still ends with 0.
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        t.db().open(Location(t.path()));
        QCOMPARE(storedRows(t.db()), nightOnly);
        QCOMPARE(ledgerMismatches(t.db()), QString());
    }
}

void tst_Ledger::commandLineSkipsAndImportsAgain()
{
    TestDatabase t;
    t.db().Close();
    const QString a = t.folder() + "/a.log";
    const QString b = t.folder() + "/b.log";
    writeFile(a, wingateLog(40, "ivan"));
    writeFile(b, wingateLog(40, "petr"));
    const QStringList db{"--database", t.path()};
    QCOMPARE(runKelvora(QStringList{"import"} + db + QStringList{a}).exitCode, 0);

    // The file that is skipped stands first, to show that the batch goes on to the next one.
    const CliResult twice = runKelvora(QStringList{"import"} + db + QStringList{a, b});
    QCOMPARE(twice.exitCode, 0);
    t.db().open(Location(t.path()));
    const QString note = "Файл " + a + " уже импортирован " + shownTime(t.db(), 1) + " (записей: 37), пропущен.\n";
    // The connection was opened only to read the time of import 1 for the expected note, and is
    // closed again before the next command runs.
    t.db().Close();
    QVERIFY2(twice.err.contains(note), qPrintable(twice.err));
    QVERIFY2(twice.out.endsWith(" секунд\nПропущены (уже импортированы): a.log\n"), qPrintable(twice.out));

    const CliResult again = runKelvora(QStringList{"import", "--again"} + db + QStringList{a});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(!again.out.contains("Пропущены"), qPrintable(again.out));
    t.db().open(Location(t.path()));
    // The 40 sessions go to 37 sites on one day, so an import gives 37 rows and two give 74.
    // Petr's rows are counted under his own name and stay out of this.
    QCOMPARE(t.scalar("SELECT count(*) FROM Traf t JOIN Users u ON u.id = t.user_id WHERE u.name = 'IVAN'"), "74");
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM (SELECT name FROM Imports ORDER BY id)"), "a.log,b.log,a.log");
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

// Takes back the middle one of three imports and compares the result with a database that never
// had it, by reports as well as by rows.
void tst_Ledger::undoOfTheSecondOfThree()
{
    TestDatabase t;
    TestDatabase only;
    t.db().Close();
    only.db().Close();
    QStringList logs;
    for (const char* login : {"ivan", "petr", "ivan"}) {
        logs << t.folder() + QStringLiteral("/%1.log").arg(logs.size() + 1);
        // The same user and sites in the first and the third, and days shared by all.
        writeFile(logs.back(), wingateLog(500 + 100 * static_cast<int>(logs.size()), login, 1 + 1000 * logs.size()));
    }
    QCOMPARE(runKelvora({"import", "--database", t.path(), logs[0], logs[1], logs[2]}).exitCode, 0);
    QCOMPARE(runKelvora({"import", "--database", only.path(), logs[0], logs[2]}).exitCode, 0);

    const CliResult list = runKelvora({"imports", "--database", t.path()});
    QCOMPARE(list.exitCode, 0);
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList f = lines[i].split('\t');
        // ... then lines left out, their bytes, the unended last line's bytes, the bad lines skipped and their
        // bytes...
        QCOMPARE(f.size(), 24);
        // ... the last continuation's time and their number, the proxy's refusals (lines, bytes), the refusals'
        // and the cache's rows (requests, bytes; bytes), and the rules the lines were read by.
        QCOMPARE(f.mid(11), (QStringList{"0", "0", "0", "0", "0", "-", "0", "0", "0", "0", "0", "0", "2"}));
        QCOMPARE(f[0], QString::number(i + 1));
        QCOMPARE(f[1], "Traf");
        QVERIFY2(QDateTime::fromString(f[2], "dd.MM.yyyy HH:mm").isValid(), qPrintable(f[2]));
        QCOMPARE(f[3], QStringLiteral("%1.log").arg(i + 1));
        QCOMPARE(f[4], QString::number(QFileInfo(logs[i]).size()));
    }

    // An unknown id among known ones: nothing goes.
    const qint64 rows = [&] {
        Database db;
        db.open(Location(t.path()));
        Statement s = db.prepare("SELECT count(*) FROM Traf");
        s.step();
        return s.int64(0);
    }();
    // Number 2 exists and 9 does not. The command has to check all the ids before it removes
    // anything, so even import 2 stays and the list afterwards is the same text.
    const CliResult unknown = runKelvora({"undo-import", "--database", t.path(), "2", "9"});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains("9"), qPrintable(unknown.err));
    QCOMPARE(runKelvora({"imports", "--database", t.path()}).out, list.out);

    const CliResult undo = runKelvora({"undo-import", "--database", t.path(), "2"});
    QCOMPARE(undo.exitCode, 0);
    QVERIFY2(undo.out.contains("2.log") && undo.out.contains(lines[1].split('\t')[6]), qPrintable(undo.out));
    QCOMPARE(reportOf(t.path(), t.folder() + "/r1"), reportOf(only.path(), only.folder() + "/r1"));
    {
        Database a;
        a.open(Location(t.path()));
        Database b;
        b.open(Location(only.path()));
        QCOMPARE(storedRows(a), storedRows(b));
        QCOMPARE(ledgerMismatches(a), QString());
        // A check on the check: if the undo had removed nothing, the number of rows would still be
        // what it was before.
        Statement s = a.prepare("SELECT count(*) FROM Traf");
        s.step();
        QVERIFY(s.int64(0) < rows);
    }
    // Undone, the file is imported again without a word.
    const CliResult back = runKelvora({"import", "--database", t.path(), logs[1]});
    QCOMPARE(back.exitCode, 0);
    QVERIFY2(!back.err.contains("пропущен"), qPrintable(back.err));
    QCOMPARE(runKelvora({"imports", "--database", t.path()}).out.count('\n'), 3);
}

// A ledger of before the left-out and unended counts: read as it is where the file is read-only, given the
// columns (0 for the rows it has) where it is not.
void tst_Ledger::olderLedgerGainsItsColumns()
{
    if (TestDatabase::onServer())
        QSKIP("a file made by an earlier version");
    TestDatabase t;
    const QString log = t.folder() + "/a.log";
    writeFile(log, wingateLog(30));
    t.db().Close();
    QCOMPARE(runKelvora({"import", "--database", t.path(), log}).exitCode, 0);
    t.db().open(Location(t.path()));
    for (const char* column :
         {"left_out_lines", "left_out_bytes", "unended_bytes", "bad_lines", "bad_bytes", "bad_sample", "digest_state",
          "tail_digest", "layout", "time_zone", "continued_at", "continuations", "denied_lines", "denied_bytes",
          "denials", "denial_bytes", "cache_bytes", "rules"})
        t.db().Execute(QStringLiteral("ALTER TABLE Imports DROP COLUMN %1").arg(QLatin1String(column)));
    // These two tables go as well, so the opening of the writable file has to make them again, and
    // not just the columns.
    t.db().Execute(QStringLiteral("DROP TABLE Denials"));
    t.db().Execute(QStringLiteral("DROP TABLE CacheHits"));
    t.db().Close();
    const QString ro = readOnlyCopy(t.path(), t.folder() + "/ro.mdb");
    const CliResult roList = runKelvora({"imports", "--database", ro});
    QCOMPARE(roList.exitCode, 0);
    // The dropped columns are listed as 0 and "-", and the rules as 1, where a fresh import of the
    // same log lists 2. The read-only file cannot be changed, so these values have to be supplied
    // while listing.
    QVERIFY2(roList.out.trimmed().endsWith("\t0\t0\t0\t0\t0\t-\t0\t0\t0\t0\t0\t0\t1"), qPrintable(roList.out));
    QCOMPARE(runKelvora({"imports", "--bad", "1", "--database", ro}).out, QString());

    // Opening the writable file is what adds the columns and tables; no command is needed for it.
    t.db().open(Location(t.path()));
    // In SQL, joining anything with NULL gives NULL, so the one text also proves that none of the
    // new columns was left without a value.
    QCOMPARE(t.scalar("SELECT left_out_lines || ',' || left_out_bytes || ',' || unended_bytes || ',' || bad_lines || "
                      "',' || bad_bytes || ',[' || bad_sample || ']' || ',' || denied_lines || ',' || cache_bytes || "
                      "',' || rules FROM Imports"),
             "0,0,0,0,0,[],0,0,1");
    QCOMPARE(t.count(QStringLiteral("Denials")), 0);
    QCOMPARE(t.count(QStringLiteral("CacheHits")), 0);
}

// Strips a new database down to the older layout, then checks it in turn as a read-only copy,
// after the upgrade, and after an import into it.
void tst_Ledger::olderFileIsUpgraded()
{
    if (TestDatabase::onServer())
        QSKIP("a file made by an earlier version");
    TestDatabase t;
    Database& db = t.db();
    // A file as the version before the ledger made it.
    db.Execute("DROP TABLE Imports");
    // SQLite does not let this table be dropped, only emptied.
    db.Execute("DELETE FROM sqlite_sequence");
    db.Execute("ALTER TABLE Traf DROP COLUMN import_id");
    db.Execute("ALTER TABLE Tmp DROP COLUMN import_id");
    const std::int32_t ivan = t.addUser("IVAN");
    t.addTraffic("Traf", ivan, "a.example", 10, 2000, "03/01/24");
    t.addTraffic("Traf", ivan, "b.example", 20, 4000, "03/02/24");
    t.addTraffic("Tmp", ivan, "c.example", 30, 6000, "03/02/24");
    db.Close();

    // Read-only, it is left as it is and still reports.
    const QString ro = readOnlyCopy(t.path(), t.folder() + "/ro.mdb");
    const QByteArray roHash = fileHash(ro);
    const QStringList reportBefore = reportOf(ro, t.folder() + "/before");
    // Two files are expected for this data. A failed report would be a list of one text, so the
    // number also shows that the report was made.
    QVERIFY2(reportBefore.size() == 2, qPrintable(reportBefore.join('\n')));
    const CliResult roList = runKelvora({"imports", "--database", ro});
    QCOMPARE(roList.exitCode, 0);
    QCOMPARE(roList.out, QString());
    // Neither the report nor the listing may have upgraded the copy on the way: the same hash
    // means not a byte was written.
    QCOMPARE(fileHash(ro), roHash);

    db.open(Location(t.path()));
    QVERIFY(!db.readOnly());
    QCOMPARE(t.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('Imports', 'Imports_content')"), "2");
    // import_id stands last because SQLite appends an added column at the end. Code that reads
    // these tables by position therefore finds the older columns where they were.
    for (const char* table : {"Traf", "Tmp"})
        QCOMPARE(t.scalar("SELECT group_concat(name) FROM pragma_table_info(?1)", {table}),
                 "user_id,url,send,recv,dt,import_id");
    // count(*) counts rows and count(import_id) only those with a value, so "2:0" says that both
    // old rows were kept and belong to no import.
    QCOMPARE(t.scalar("SELECT count(*) || ':' || count(import_id) FROM Traf"), "2:0");
    QCOMPARE(t.scalar("SELECT group_concat(url) FROM (SELECT url FROM Traf ORDER BY url)"), "a.example,b.example");
    db.Close();
    QCOMPARE(reportOf(t.path(), t.folder() + "/after"), reportBefore);

    const QString log = t.folder() + "/a.log";
    writeFile(log, wingateLog(30));
    QCOMPARE(runKelvora({"import", "--database", t.path(), log}).exitCode, 0);
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // The tool is not installed everywhere, so without it this part is left out and the test still
    // passes. The 30 sessions go to 30 different sites on one day, hence the 30 rows, and the
    // first import gets id 1.
    if (!shell.isEmpty()) {
        QProcess p;
        p.start(shell, {t.path(), "PRAGMA integrity_check; SELECT id, target, name, rows FROM Imports;"});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), "ok\n1|Traf|a.log|30\n");
    }
}

void tst_Ledger::readOnlyCopyListsAndReports_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("import") << QStringList{"import", "LOG"};
    QTest::newRow("undo-import") << QStringList{"undo-import", "1"};
    QTest::newRow("clear-temp") << QStringList{"clear-temp"};
    QTest::newRow("compact") << QStringList{"compact"};
}

// Reading commands must work on a write-protected file and give what the writable one gives.
// Commands that write must refuse it with exit code 1 and leave the file as it was.
void tst_Ledger::readOnlyCopyListsAndReports()
{
    if (TestDatabase::onServer())
        QSKIP("a write-protected copy of the database file");
    QFETCH(QStringList, args);
    TestDatabase t;
    const QString log = t.folder() + "/a.log";
    writeFile(log, wingateLog(30));
    {
        Batch b(t.db());
        QVERIFY(!b.run({log}).error);
    }
    t.db().Close();
    const QString ro = readOnlyCopy(t.path(), t.folder() + "/ro.mdb");
    const QByteArray hash = fileHash(ro);

    const CliResult list = runKelvora({"imports", "--database", ro});
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.startsWith("1\tTraf\t") && list.out.count('\n') == 1, qPrintable(list.out));
    QCOMPARE(reportOf(ro, t.folder() + "/ro"), reportOf(t.path(), t.folder() + "/rw"));

    // The rows of data are made before the test has a folder, so they carry LOG in the place of
    // the path, which is known only here.
    args.replaceInStrings("LOG", log);
    const CliResult refused = runKelvora(args + QStringList{"--database", ro});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("Файл " + ro + " открыт только для чтения."), qPrintable(refused.err));
    QCOMPARE(fileHash(ro), hash);
    // Nor was a compacted copy begun beside it.
    QVERIFY(!QFile::exists(t.folder() + "/ro1.mdb"));
}

void tst_Ledger::clearingAndCompaction()
{
    TestDatabase t;
    const QString a = t.folder() + "/a.log";
    const QString b = t.folder() + "/b.log";
    writeFile(a, wingateLog(60, "ivan"));
    writeFile(b, wingateLog(60, "petr"));
    {
        Batch batch(t.db());
        QVERIFY(!batch.run({a}).error);
        batch.target = TargetTable::Tmp;
        // a.log is in Traf already but goes into Tmp all the same: content counts as imported only
        // for the table it went into.
        QVERIFY(!batch.run({b, a}).error);
    }
    QCOMPARE(t.scalar("SELECT group_concat(target || name) FROM (SELECT * FROM Imports ORDER BY id)"),
             "Trafa.log,Tmpb.log,Tmpa.log");
    // Clearing has to remove the Tmp records together with the rows. A record left behind would
    // make b.log count as imported further down.
    Maintenance::clearTemp(t.db());
    QCOMPARE(t.count("Tmp"), 0);
    QCOMPARE(t.scalar("SELECT group_concat(target || name) FROM Imports"), "Trafa.log");
    QCOMPARE(ledgerMismatches(t.db()), QString());

    // Puts the records and the number of rows per import into one text. Compaction must preserve
    // the ids exactly, because the rows of Traf refer to their import by them.
    const auto ledger = [&] {
        return t.scalar(
                   "SELECT group_concat(id || name || rows || rows_recv || log_recv || digest, '|') FROM Imports") +
               t.scalar("SELECT group_concat(import_id || ':' || n) FROM (SELECT import_id, count(*) AS n FROM Traf "
                        "GROUP BY import_id)");
    };
    const QString before = ledger();
    t.db().Close();
    const Maintenance::CompactResult compacted = Maintenance::compactDatabase(Location(t.path()), Progress());
    QVERIFY2(compacted.compacted, qPrintable(compacted.message()));
    t.db().open(Location(t.path()));
    QCOMPARE(ledger(), before);

    // Cleared, the file goes into Tmp again without a question.
    Batch batch(t.db());
    batch.target = TargetTable::Tmp;
    batch.batch.importAgain = [](const QString&, const LedgerEntry&) -> bool { qFatal("asked about a cleared file"); };
    QCOMPARE(batch.run({b}).files.size(), 1);
    // A new id, never one handed out before.
    QCOMPARE(t.scalar("SELECT max(id) FROM Imports"), "4");
}

void tst_Ledger::purgeSettlesTheRecords()
{
    TestDatabase t;
    const QString a = t.folder() + "/a.log";
    // Sessions over four days.
    writeFile(a, wingateLog(1500));
    Batch b(t.db());
    QVERIFY(!b.run({a}).error);
    const QString days = t.scalar("SELECT count(DISTINCT dt) FROM Traf");
    QCOMPARE(days, "4");
    const QString logSums = t.scalar("SELECT lines || ':' || log_send || ':' || log_recv FROM Imports");
    // The date itself is kept: of 03/01 to 03/04 the first two days go, and 03/03 and 03/04
    // remain. The record's own row count and sums must shrink with them, which ledgerMismatches
    // checks.
    Maintenance::purgeBefore(t.db(), TargetTable::Traf, QDate(2024, 3, 3), false);
    QCOMPARE(t.scalar("SELECT count(DISTINCT dt) FROM Traf"), "2");
    QCOMPARE(ledgerMismatches(t.db()), QString());
    // What the log held stays as it was; the file is still known.
    QCOMPARE(t.scalar("SELECT lines || ':' || log_send || ':' || log_recv FROM Imports"), logSums);
    // Now every row is gone, but the record stays with its sums at 0. It is what lets the last
    // line recognise the file, so purged days do not come back when the old log is imported again.
    Maintenance::purgeBefore(t.db(), TargetTable::Traf, QDate(2024, 4, 1), false);
    QCOMPARE(t.scalar("SELECT rows || ':' || rows_send || ':' || rows_recv FROM Imports"), "0:0:0");
    QCOMPARE(b.run({a}).skipped.size(), 1);
}

void tst_Ledger::badInputLeavesNoRecord()
{
    TestDatabase t;
    const QString good = t.folder() + "/good.log";
    const QString bad = t.folder() + "/bad.log";
    writeFile(good, wingateLog(40));
    QByteArray broken = wingateLog(40, "petr");
    // The faulty line comes last, after 40 good sessions, so by the time the import fails there is
    // work to be undone.
    broken += "03/01/24 10:00:00\tWWW Proxy\tpetr\t7\tTraffic\t-\t-\tx\t1\r\n";
    writeFile(bad, broken);
    Batch b(t.db());
    const BatchResult r = b.run({good, bad});
    QVERIFY(r.error);
    // The batch stops with an error, but the file before it keeps its import: a failure takes back
    // only the file in which it happened.
    QCOMPARE(t.scalar("SELECT group_concat(name) FROM Imports"), "good.log");
    QCOMPARE(ledgerMismatches(t.db()), QString());
    // Petr was seen for the first time in the broken file, so his user entry has to vanish with it
    // and not stay behind without traffic.
    QCOMPARE(t.scalar("SELECT count(*) FROM Users WHERE name = 'PETR'"), "0");
}

QTEST_GUILESS_MAIN(tst_Ledger)
#include "tst_ledger.moc"

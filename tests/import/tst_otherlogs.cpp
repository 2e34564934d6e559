#include "Gzip.h"
#include "ImportFixture.h"

#include "data/Database.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"
#include "import/Cp1251.h"
#include "import/ImportBatch.h"
#include "import/formats/FormatTable.h"
#include "import/formats/LogFormat.h"
#include "import/formats/SquidLog.h"
#include "import/formats/W3cLog.h"
#include "import/LogImport.h"
#include "common/Progress.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <tuple>

namespace {

using Sums = QMap<std::tuple<QString, QString, QString>, QPair<qint64, qint64>>;

// A login as the logs write it: escapes undone, UTF-8 where that is valid, else Windows-1251.
QString login(const QString& raw)
{
    // QByteArray::fromPercentEncoding makes something of "%ZZ" too; the logs' escapes leave it as it is.
    QByteArray bytes;
    static const QRegularExpression escape(QStringLiteral("^%[0-9A-Fa-f]{2}"));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (escape.match(QStringView(raw).mid(i)).hasMatch()) {
            bytes.append(static_cast<char>(raw.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(raw[i].toLatin1());
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return (utf8.hasError() ? Cp1251::decode(std::string_view(bytes.constData(), bytes.size())) : text).toUpper();
}

QString site(QString url)
{
    if (const auto at = url.indexOf(QLatin1String("://")); at >= 0)
        url = url.mid(at + 3);
    return url.section(QLatin1Char('/'), 0, 0).section(QLatin1Char('@'), -1);
}

QList<Row> rowsOf(const Sums& sums)
{
    QList<Row> rows;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        rows.append({std::get<0>(it.key()), std::get<1>(it.key()), it->first, it->second, std::get<2>(it.key())});
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The whole lines of a fixture: a last line without its end is no line yet.
QStringList wholeLines(const QByteArray& content)
{
    QStringList lines = QString::fromLatin1(content).split(QLatin1Char('\n'));
    lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

// What the import must store for a Squid log, worked out without any of its code.
QList<Row> expectedSquid(const QByteArray& content)
{
    Sums sums;
    for (const QString& line : wholeLines(content)) {
        const QStringList f = line.split(QRegularExpression(QStringLiteral(" +")), Qt::SkipEmptyParts);
        if (f.isEmpty())
            continue;
        // Nobody's traffic: the proxy asking for a login, and its own failed transactions.
        if (f[3].endsWith(QLatin1String("/407")) || f[6].startsWith(QLatin1String("error:")))
            continue;
        // The proxy's own refusal: no traffic either.
        if (f[3].startsWith(QLatin1String("TCP_DENIED/")))
            continue;
        const QString day =
            QDateTime::fromSecsSinceEpoch(f[0].section(QLatin1Char('.'), 0, 0).toLongLong()).toString(u"MM/dd/yy");
        auto& s = sums[{login(f[7] == QLatin1String("-") ? f[2] : f[7]), site(f[6]), day}];
        s.second += f[4].toLongLong();
    }
    return rowsOf(sums);
}

QList<Row> expectedW3c(const QByteArray& content)
{
    Sums sums;
    QStringList names;
    for (const QString& line : wholeLines(content)) {
        if (line.startsWith(QLatin1String("#Fields:"))) {
            names = line.mid(8).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            continue;
        }
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        const QStringList values = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QMap<QString, QString> v;
        for (int i = 0; i < names.size(); ++i)
            if (values[i] != QLatin1String("-"))
                v[names[i]] = values[i];
        const QDateTime utc(QDate::fromString(v[QStringLiteral("date")], u"yyyy-MM-dd"),
                            QTime::fromString(v[QStringLiteral("time")], u"HH:mm:ss"), QTimeZone::utc());
        const QString user = v.value(QStringLiteral("cs-username"), v.value(QStringLiteral("c-ip")));
        const QString host = v.value(QStringLiteral("r-dns"),
                                     v.value(QStringLiteral("cs-host"), site(v.value(QStringLiteral("cs-uri")))));
        auto& s = sums[{login(user), host, utc.toLocalTime().toString(u"MM/dd/yy")}];
        s.first += v.value(QStringLiteral("cs-bytes")).toLongLong();
        s.second += v.value(QStringLiteral("sc-bytes")).toLongLong();
    }
    return rowsOf(sums);
}

QByteArray squidLine(qint64 time, const char* client, const char* action, qint64 bytes, const char* method,
                     const char* url, const char* user)
{
    return QStringLiteral("%1.%2 %3 %4 %5 %6 %7 %8 %9 DIRECT/93.184.216.34 text/html\n")
        .arg(time)
        .arg(time % 1000, 3, 10, QLatin1Char('0'))
        .arg(time % 7 * 100, 6)
        .arg(QLatin1String(client), QLatin1String(action))
        .arg(bytes)
        .arg(QLatin1String(method), QLatin1String(url), QLatin1String(user))
        .toLatin1();
}

// Times around a local midnight, the start of summer time and a UTC midnight of the test's zone.
QByteArray squidLog()
{
    const qint64 midnight = QDateTime(QDate(2024, 3, 10), QTime(0, 0)).toSecsSinceEpoch();
    QByteArray log;
    log += squidLine(midnight - 1, "10.0.0.5", "TCP_MISS/200", 5120, "GET", "http://www.example.com/a.html", "-");
    log += squidLine(midnight, "10.0.0.5", "TCP_MISS/200", 700, "GET", "http://www.example.com/b.html", "-");
    log += "\n";
    log += squidLine(midnight + 3 * 3600, "10.0.0.7", "TCP_TUNNEL/200", 88000, "CONNECT", "mail.example.net:443",
                     "%D0%98%D0%B2%D0%B0%D0%BD");
    log += squidLine(midnight + 3 * 3600 + 5, "10.0.0.7", "TCP_MISS/200", 1000, "GET",
                     "https://user:secret@files.example.org:8443/x/y", "%C8%E2%E0%ED");
    log += squidLine(midnight + 86400 - 2, "10.0.0.8", "TCP_DENIED/403", 3900, "GET", "http://blocked.example.com/",
                     "petrov");
    log += squidLine(midnight + 86400 - 1, "10.0.0.8", "NONE/400", 1200, "NONE", "error:invalid-request", "petrov");
    log += squidLine(midnight + 86400 + 60, "10.0.0.8", "TCP_MISS/200", 10, "GET", "http://WWW.Example.com/", "Petrov");
    log += squidLine(midnight + 86400 + 61, "10.0.0.9", "TCP_HIT/200", 20, "GET", "http://www.example.com/c", "%ZZ%C8");
    // Still being written: not counted.
    log += squidLine(midnight + 90000, "10.0.0.5", "TCP_MISS/200", 999999, "GET", "http://late.example.com/", "-")
               .chopped(1);
    return log;
}

QByteArray w3cLog()
{
    return "#Software: WinGate 9.4\r\n"
           "#Version: 1.0\r\n"
           "#Date: 2024-04-01 00:00:00\r\n"
           "#Fields: date time c-ip cs-username cs-method cs-uri sc-status sc-bytes cs-bytes\r\n"
           "2024-04-01 03:59:59 10.0.0.5 - GET http://www.example.com/a.html 200 5000 300\r\n"
           "2024-04-01 04:00:00 10.0.0.5 - GET http://www.example.com/a.html 200 6000 400\r\n"
           "2024-04-01 12:00:00 10.0.0.7 %D0%98%D0%B2%D0%B0%D0%BD CONNECT mail.example.net:443 200 7000 500\r\n"
           "\r\n"
           "#Fields: date time cs-username c-ip r-dns cs-host sc-bytes\r\n"
           "2024-04-01 13:00:00 %C8%E2%E0%ED 10.0.0.7 dns.example.com www.example.com 800\r\n"
           "2024-04-01 13:00:01 - 10.0.0.8 - www.example.com 900\r\n"
           "#Remark: a comment\r\n"
           "#Fields: time date cs-username cs-uri sc-bytes cs-bytes\r\n"
           "00:30:00 2024-04-02 petrov http://u:p@files.example.org:8443/x 100 -\r\n"
           "00:30:00 2024-04-02 petrov http://u:p@files.example.org:8443/x 111111 2222";
}

// Line ends of every kind, in turn.
QByteArray withEnd(QByteArray line, int i)
{
    static const char* const kEnds[] = {"\n", "\r\n", "\r"};
    if (line.endsWith('\n'))
        line.chop(1);
    return line + kEnds[i % 3];
}

// A longer Squid log, its lines out of time order over three days, each line with its end.
QList<QByteArray> squidLines(int count)
{
    const qint64 start = QDateTime(QDate(2024, 3, 9), QTime(0, 0)).toSecsSinceEpoch();
    static const char* const kUsers[] = {"-", "ivan", "%D0%98%D0%B2%D0%B0%D0%BD", "Petrov", "petrov", "%C8%E2%E0%ED"};
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i) {
        // Blank lines hold a blank, so that no CR before them makes a CR LF of their end.
        if (i % 97 == 50) {
            lines << withEnd(" ", i);
            continue;
        }
        const QByteArray client = "10.0.0." + QByteArray::number(i % 7);
        const QByteArray url = "http://s" + QByteArray::number(i * 13 % 41) + ".example/p";
        lines << withEnd(squidLine(start + (i * 7919) % (3 * 86400), client.constData(), "TCP_MISS/200", i % 1000 + 1,
                                   "GET", url.constData(), kUsers[i % 6]),
                         i);
    }
    return lines;
}

// A longer W3C log whose "#Fields:" (and "#Date:", for a layout without a date) change every few hundred lines.
QList<QByteArray> w3cLines(int count)
{
    QList<QByteArray> lines{"#Software: test\r\n", "#Version: 1.0\r\n"};
    static const char* const kUsers[] = {"-", "ivan", "%D0%98%D0%B2%D0%B0%D0%BD", "Petrov", "petrov"};
    for (int i = 0; i < count; ++i) {
        const int layout = i / 300 % 3;
        const QByteArray day = "2024-04-0" + QByteArray::number(1 + i / 300 % 4);
        if (i % 300 == 0) {
            if (layout == 0)
                lines << withEnd("#Fields: date time c-ip cs-username cs-uri sc-bytes cs-bytes", i);
            else if (layout == 1)
                lines << withEnd("#Fields: time date cs-username c-ip r-dns sc-bytes", i);
            else
                lines << withEnd("#Date: " + day + " 00:00:00", i)
                      << withEnd("#Fields: time c-ip cs-username cs-host sc-bytes cs-bytes", i);
        }
        const QByteArray time = QTime(0, 0).addSecs(i * 7 % 86400).toString(u"HH:mm:ss").toLatin1();
        const QByteArray client = "10.0.0." + QByteArray::number(i % 7);
        const QByteArray site = "s" + QByteArray::number(i * 13 % 41) + ".example";
        const QByteArray user = kUsers[i % 5];
        const QByteArray bytes = QByteArray::number(i % 1000 + 1);
        if (layout == 0)
            lines << withEnd(day + " " + time + " " + client + " " + user + " http://" + site + "/x " + bytes + " 7",
                             i);
        else if (layout == 1)
            lines << withEnd(time + " " + day + " " + user + " " + client + " " + site + " " + bytes, i);
        else
            lines << withEnd(time + " " + client + " " + user + " " + site + " " + bytes + " -", i);
        if (i % 151 == 20)
            lines << withEnd(i % 2 ? "#Remark: x" : " \t", i);
    }
    return lines;
}

// The bytes of the lines before the index-th (from 0) line that begins with the prefix, and of that line too.
QPair<int, int> offsetsOf(const QList<QByteArray>& lines, const QByteArray& prefix, int index)
{
    int at = 0;
    for (const QByteArray& line : lines) {
        if (line.startsWith(prefix) && index-- == 0)
            return {at, at + int(line.size())};
        at += int(line.size());
    }
    return {-1, -1};
}

// Gzip members, one per part, one after another in the file.
void writeGzip(const QString& path, const QList<QByteArray>& parts)
{
    QByteArray all;
    for (const QByteArray& part : parts) {
        const QByteArray member = gzip(part);
        QVERIFY(!member.isEmpty());
        all += member;
    }
    writeFile(path, all);
}

struct Imported
{
    BatchResult result;
    QList<Row> rows;
};

Imported import(TestDatabase& t, const QStringList& paths, bool temp = false)
{
    Batch b(t.db());
    b.target = targetTable(temp);
    Imported out;
    out.result = b.run(paths);
    out.rows = storedRows(t.db(), temp ? QStringLiteral("Tmp") : QStringLiteral("Traf"));
    return out;
}

} // namespace

class tst_OtherLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void detection_data();
    void detection();
    void squid_data();
    void squid();
    void w3c_data();
    void w3c();
    void badInput_data();
    void badInput();
    void acrossBlocks_data();
    void acrossBlocks();
    void overTheBudgetSameRows_data();
    void overTheBudgetSameRows();
    void overTheBudgetChangedFileIsRefused();
    void badLineInLaterBlock_data();
    void badLineInLaterBlock();
};

void tst_OtherLogs::initTestCase()
{
    // A zone with summer time and an offset of whole hours behind UTC, so local and UTC days differ.
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    QCOMPARE(QDateTime(QDate(2024, 1, 15), QTime(12, 0)).offsetFromUtc(), -5 * 3600);
    QCOMPARE(QDateTime(QDate(2024, 7, 15), QTime(12, 0)).offsetFromUtc(), -4 * 3600);
}

void tst_OtherLogs::detection_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<QString>("kind");
    const QByteArray squid = "1712016000.123    120 10.0.0.5 TCP_MISS/200 5120 GET http://a.example/ - "
                             "DIRECT/1.2.3.4 text/html\n";
    QTest::newRow("squid") << squid << false << "Squid";
    QTest::newRow("squid after empty lines") << "\n\r\n" + squid << false << "Squid";
    QTest::newRow("squid, gzip") << squid << true << "Squid";
    QTest::newRow("squid without content type") << squid.left(squid.lastIndexOf(' ')) + "\n" << false << "unrecognised";
    QTest::newRow("squid without milliseconds") << squid.mid(0, 10) + squid.mid(14) << false << "unrecognised";
    QTest::newRow("software") << QByteArray("#Software: WinGate\n") << false << "W3C";
    QTest::newRow("version") << QByteArray("#Version: 1.0\n") << false << "W3C";
    QTest::newRow("fields, gzip") << QByteArray("#Fields: date time\n") << true << "W3C";
    QTest::newRow("date, no line end") << QByteArray("#Date: 2024-01-01 00:00:00") << false << "W3C";
    QTest::newRow("remark") << QByteArray("#Remark: x\n") << false << "unrecognised";
    QTest::newRow("wingate") << QByteArray("04/01/24 10:00:00\tWWW Proxy\tIVAN\t1\tTraffic\n") << false << "WinGate";
    QTest::newRow("wingate, gzip") << QByteArray("04/01/24 10:00:00\tWWW Proxy\tIVAN\t1\tTraffic\n") << true
                                   << "unknown";
    QTest::newRow("empty") << QByteArray() << false << "empty";
}

void tst_OtherLogs::detection()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, gzip);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.log"));
    if (gzip)
        writeGzip(path, {content});
    else
        writeFile(path, content);
    QCOMPARE(QString::fromLatin1(FormatTable::detect(path).name), kind);
}

void tst_OtherLogs::squid_data()
{
    QTest::addColumn<int>("members"); // 0: plain
    QTest::addColumn<bool>("temp");
    QTest::newRow("plain") << 0 << false;
    QTest::newRow("plain, into Tmp") << 0 << true;
    QTest::newRow("gzip") << 1 << false;
    QTest::newRow("gzip of two members") << 2 << false;
}

void tst_OtherLogs::squid()
{
    QFETCH(int, members);
    QFETCH(bool, temp);
    TestDatabase t;
    const QByteArray log = squidLog();
    const QString path = t.folder() + (members ? QStringLiteral("/access.log.2.gz") : QStringLiteral("/access.log"));
    if (members == 0) {
        writeFile(path, log);
    } else {
        const qsizetype half = log.indexOf("TCP_DENIED");
        writeGzip(path, members == 1 ? QList<QByteArray>{log} : QList<QByteArray>{log.left(half), log.mid(half)});
    }
    const Imported r = import(t, {path}, temp);
    QVERIFY2(!r.result.error, qPrintable(r.result.error ? r.result.error->message() : QString()));
    const QList<Row> expected = expectedSquid(log);
    QCOMPARE(r.rows, expected);
    // The second before the local midnight and the midnight itself fall on two days; the two "Иван" logins
    // (UTF-8 and Windows-1251) are one user; the "error:" transaction is nobody's, the refusal no traffic.
    QCOMPARE(r.rows.size(), 6);
    QCOMPARE(r.rows.at(0), Row("%ZZ\u0418", "www.example.com", 0, 20, "03/11/24"));
    QCOMPARE(r.rows.at(1), Row("10.0.0.5", "www.example.com", 0, 700, "03/10/24"));
    QCOMPARE(r.rows.at(2), Row("10.0.0.5", "www.example.com", 0, 5120, "03/09/24"));
    QVERIFY(std::any_of(r.rows.begin(), r.rows.end(), [](const Row& row) {
        return std::get<0>(row) == QStringLiteral("ИВАН") && std::get<1>(row) == QLatin1String("mail.example.net:443");
    }));
    QVERIFY(t.count(temp ? QStringLiteral("Traf") : QStringLiteral("Tmp")) == 0);

    const ImportStats& s = r.result.files.at(0).stats;
    QCOMPARE(s.lines, wholeLines(log).size());
    QCOMPARE(s.wholeBytes, log.lastIndexOf('\n') + 1);
    QCOMPARE(s.sentBytes, 0);
    qint64 received = 0;
    for (const Row& row : expected)
        received += std::get<3>(row);
    QCOMPARE(s.receivedBytes, received);
}

void tst_OtherLogs::w3c_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

void tst_OtherLogs::w3c()
{
    QFETCH(bool, gzip);
    TestDatabase t;
    const QByteArray log = w3cLog();
    const QString path = t.folder() + QStringLiteral("/u.log");
    if (gzip)
        writeGzip(path, {log});
    else
        writeFile(path, log);
    const Imported r = import(t, {path});
    QVERIFY2(!r.result.error, qPrintable(r.result.error ? r.result.error->message() : QString()));
    QCOMPARE(r.rows, expectedW3c(log));
    // 03:59:59 UTC is still the last day of March in the zone; the two "Иван" logins are one user.
    QCOMPARE(r.rows, (QList<Row>{{"10.0.0.5", "www.example.com", 300, 5000, "03/31/24"},
                                 {"10.0.0.5", "www.example.com", 400, 6000, "04/01/24"},
                                 {"10.0.0.8", "www.example.com", 0, 900, "04/01/24"},
                                 {"PETROV", "files.example.org:8443", 0, 100, "04/01/24"},
                                 {"ИВАН", "dns.example.com", 0, 800, "04/01/24"},
                                 {"ИВАН", "mail.example.net:443", 500, 7000, "04/01/24"}}));
    const ImportStats& s = r.result.files.at(0).stats;
    QCOMPARE(s.wholeBytes, log.lastIndexOf('\n') + 1);
    QCOMPARE(s.sentBytes, 1200);
    QCOMPARE(s.receivedBytes, 19800);
}

void tst_OtherLogs::badInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("form"); // 0 plain, 1 gzip, 2 gzip cut off
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("what");
    const QByteArray squid = "1712016000.123    120 10.0.0.5 TCP_MISS/200 5120 GET http://a.example/ - "
                             "DIRECT/1.2.3.4 text/html\n";
    const QByteArray fields = "#Fields: date time c-ip cs-username cs-uri sc-bytes\n";
    const QByteArray data = "2024-04-01 10:00:00 10.0.0.5 - http://a.example/ 10\n";
    QTest::newRow("squid, then a WinGate line") << squid + squid + "04/01/24 10:00:00\tWWW Proxy\tIVAN\t1\tTraffic\n"
                                                << 0 << 3 << SquidLog::kNotSquid;
    QTest::newRow("squid, bytes no number")
        << squid + QByteArray(squid).replace("5120", "51x0") << 0 << 2 << SquidLog::kNotSquid;
    QTest::newRow("squid, a directive") << squid + "#Fields: date\n" << 1 << 2 << SquidLog::kNotSquid;
    QTest::newRow("w3c, data before fields") << "#Version: 1.0\n" + data << 0 << 2 << W3cLog::kNoFields;
    QTest::newRow("w3c, a field fewer") << fields + data + "2024-04-01 10:00:00 10.0.0.5 - 10\n"
                                        << 0 << 3 << ImportTexts::kTooFewFields;
    QTest::newRow("w3c, a field more") << fields + "2024-04-01 10:00:00 10.0.0.5 - http://a.example/ 10 20\n"
                                       << 0 << 2 << W3cLog::kMoreFields;
    QTest::newRow("w3c, bad date") << fields + data + "2024-02-30 10:00:00 10.0.0.5 - http://a.example/ 10\n"
                                   << 0 << 3 << W3cLog::kBadDate;
    QTest::newRow("w3c, bad time") << fields + "2024-04-01 24:00:00 10.0.0.5 - http://a.example/ 10\n"
                                   << 1 << 2 << W3cLog::kBadDate;
    QTest::newRow("squid, bytes past 64 bits")
        << squid + QByteArray(squid).replace("5120", "9223372036854775808") << 0 << 2 << SquidLog::kNotSquid;
    QTest::newRow("w3c, bytes past 64 bits") << fields + "2024-04-01 10:00:00 10.0.0.5 - http://a.example/ "
                                                         "9223372036854775808\n"
                                             << 0 << 2 << ImportTexts::kBadBytes;
    QTest::newRow("w3c, bad bytes") << fields + "2024-04-01 10:00:00 10.0.0.5 - http://a.example/ 1e3\n"
                                    << 0 << 2 << ImportTexts::kBadBytes;
    QTest::newRow("unrecognised first line")
        << QByteArray("\n   \nhello world\n") << 0 << 3 << FormatTable::unrecognisedText();
    QTest::newRow("wingate without its Tabs")
        << QByteArray("04/01/24 10:00:00 WWW Proxy IVAN 1 Traffic\n") << 0 << 1 << FormatTable::unrecognisedText();
    QTest::newRow("w3c, fields without time") << fields + data + "#Fields: date c-ip cs-uri\n"
                                              << 0 << 3 << W3cLog::missingField(QStringLiteral("time"));
    QTest::newRow("w3c, fields without site") << "#Fields: date time c-ip\n" + data << 0 << 1
                                              << W3cLog::missingField(QStringLiteral("r-dns, cs-host или cs-uri"));
    QTest::newRow("w3c, no date") << QByteArray(
                                         "#Fields: time c-ip cs-uri sc-bytes\n10:00:00 10.0.0.5 http://a.example/ 1\n")
                                  << 0 << 2 << W3cLog::kNoDate;
    QTest::newRow("gzip of a WinGate log") << QByteArray("\n04/01/24 10:00:00\tWWW Proxy\tIVAN\t1\tTraffic\n") << 1 << 2
                                           << FormatTable::compressedUnknownText();
    // Eleven requests of 999999999999999999 bytes: the tenth takes the sum past 64 bits.
    const QByteArray huge = "1712016000.123    120 10.0.0.5 TCP_MISS/200 999999999999999999 GET http://a.example/ - "
                            "DIRECT/1.2.3.4 text/html\n";
    QTest::newRow("squid, sum past 64 bits") << squid + huge.repeated(11) << 0 << 11 << ImportTexts::kSumTooBig;
    QTest::newRow("w3c, sum past 64 bits")
        << fields + data +
               QByteArray("2024-04-01 10:00:00 10.0.0.5 - http://a.example/ 999999999999999999\n").repeated(11)
        << 1 << 12 << ImportTexts::kSumTooBig;
    QTest::newRow("squid, 2100-01-01") << squid + QByteArray(squid).replace("1712016000", "4102444800") << 0 << 2
                                       << ImportTexts::kDayOutOfWindow;
    QTest::newRow("w3c, 1900-06-01") << fields + data + "1900-06-01 10:00:00 10.0.0.5 - http://a.example/ 10\n"
                                     << 0 << 3 << ImportTexts::kDayOutOfWindow;
    QTest::newRow("w3c, 2069-01-02") << fields + "2069-01-02 10:00:00 10.0.0.5 - http://a.example/ 10\n"
                                     << 1 << 2 << ImportTexts::kDayOutOfWindow;
    QTest::newRow("gzip cut off") << squid.repeated(2000) << 2 << 0
                                  << ImportTexts::readFailure(QStringLiteral("сжатый файл обрезан"));
}

void tst_OtherLogs::badInput()
{
    QFETCH(QByteArray, content);
    QFETCH(int, form);
    QFETCH(int, line);
    QFETCH(QString, what);
    TestDatabase t;
    const QString good = t.folder() + QStringLiteral("/good.log");
    writeFile(good, squidLog());
    const QString path = t.folder() + QStringLiteral("/bad.log");
    if (form == 0) {
        writeFile(path, content);
    } else {
        writeGzip(path, {content});
        if (form == 2) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(f.size() - 10));
        }
    }
    const Imported r = import(t, {good, path});
    QVERIFY(r.result.error);
    if (form == 2) {
        // Where the content breaks off depends on the compression; the message names the line after the last read.
        QVERIFY2(r.result.error->message().startsWith(QStringLiteral("Ошибка в файле ") + path +
                                                      QStringLiteral(", строка ")),
                 qPrintable(r.result.error->message()));
        QVERIFY2(r.result.error->message().contains(what), qPrintable(r.result.error->message()));
    } else {
        QCOMPARE(r.result.error->message(), ImportError(path, line, what).message());
    }
    // The good file before it stays whole; nothing of the bad one is stored.
    QCOMPARE(r.result.files.size(), 1);
    QCOMPARE(r.rows, expectedSquid(squidLog()));
}

void tst_OtherLogs::acrossBlocks_data()
{
    QTest::addColumn<bool>("w3c");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("blockBytes"); // -1: up to the second "#Fields:", -2: up to the line after it
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("lines");
    QTest::newRow("squid, one line a block") << false << false << 1 << 3 << 3000;
    QTest::newRow("squid, 300 bytes a block, gzip") << false << true << 300 << 8 << 3000;
    QTest::newRow("squid, 4 KB a block") << false << false << 4096 << 2 << 3000;
    // More than one piece of the reading's buffer: the progress of a compressed file moves on between them.
    QTest::newRow("squid, 64 KB a block, gzip of 1.6 MB") << false << true << 65536 << 4 << 16000;
    QTest::newRow("w3c, one line a block") << true << false << 1 << 3 << 3000;
    QTest::newRow("w3c, a block begins with a new #Fields:") << true << false << -1 << 4 << 3000;
    QTest::newRow("w3c, a block ends with a new #Fields:") << true << false << -2 << 2 << 3000;
    QTest::newRow("w3c, 500 bytes a block, gzip") << true << true << 500 << 8 << 3000;
}

// Read in blocks of any size on any number of threads, a log gives the rows (in their order), the users (ids
// in the order first met), the ledger row and the progress texts of the log read in one block.
void tst_OtherLogs::acrossBlocks()
{
    QFETCH(bool, w3c);
    QFETCH(bool, gzip);
    QFETCH(int, blockBytes);
    QFETCH(int, threads);
    QFETCH(int, lines);
    const QList<QByteArray> content = w3c ? w3cLines(lines) : squidLines(lines);
    const QByteArray log = content.join() + "2024-04-01 00:00:00 unended";
    if (blockBytes < 0) {
        const QPair<int, int> at = offsetsOf(content, "#Fields:", 1);
        blockBytes = blockBytes == -1 ? at.first : at.second;
    }
    struct Outcome
    {
        QStringList rows;
        QString users;
        QString ledger;
        QStringList shown;
        int events = 0;
    };
    const auto run = [&](std::size_t bytes, int threadCount) {
        TestDatabase t;
        const QString path = t.folder() + QStringLiteral("/x.log");
        if (gzip)
            writeGzip(path, {log});
        else
            writeFile(path, log);
        Outcome o;
        double clock = 0;
        Progress progress{[&](const QString& s) { o.shown << QString(s).remove(path); }, [&] { ++o.events; },
                          [&] { return clock += 0.125; }};
        UserDirectory users(t.db());
        ImportBatch batch{t.db(), users, progress, {}, {}, {}};
        batch.options.blockBytes = bytes;
        batch.options.threads = threadCount;
        const BatchResult r = batch.run({path});
        if (r.error)
            qWarning("%s", qPrintable(r.error->message()));
        Statement rs =
            t.db().prepare(QStringLiteral("SELECT user_id, url, send, recv, dt, import_id FROM Traf ORDER BY %1")
                               .arg(TestDatabase::onServer() ? "ctid" : "rowid"));
        while (rs.step())
            o.rows << QStringLiteral("%1 %2 %3 %4 %5 %6")
                          .arg(rs.int64(0))
                          .arg(rs.text(1))
                          .arg(rs.int64(2))
                          .arg(rs.int64(3))
                          .arg(rs.text(4))
                          .arg(rs.int64(5));
        o.users =
            t.scalar(QStringLiteral("SELECT group_concat(id || '=' || name) FROM (SELECT * FROM Users ORDER BY id)"));
        o.ledger =
            t.scalar(QStringLiteral("SELECT group_concat(file_size || ' ' || content_size || ' ' || digest || ' ' "
                                    "|| head_digest || ' ' || lines || ' ' || rows || ' ' || rows_send || ' ' || "
                                    "rows_recv || ' ' || log_send || ' ' || log_recv) FROM Imports"));
        return o;
    };
    const Outcome whole = run(std::size_t(1) << 20, 1);
    const Outcome blocks = run(static_cast<std::size_t>(blockBytes), threads);
    QVERIFY(!whole.rows.isEmpty());
    QCOMPARE(blocks.rows, whole.rows);
    QCOMPARE(blocks.users, whole.users);
    QVERIFY(!whole.ledger.isEmpty());
    QCOMPARE(blocks.ledger, whole.ledger);
    QVERIFY(whole.shown.size() > 20);
    QCOMPARE(blocks.shown, whole.shown);
    QCOMPARE(blocks.events, whole.events);
}

void tst_OtherLogs::badLineInLaterBlock_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("what");
    QList<QByteArray> squid = squidLines(2000);
    // A second bad line after the first must not be the one named.
    squid.insert(1500, "garbage\n");
    squid.insert(1200, "1712016000.123 120 10.0.0.5 TCP_MISS/200 51x0 GET http://a/ - DIRECT/1.2.3.4 text/html\r\n");
    const QPair<int, int> badAt = offsetsOf(squid, "1712016000.123", 0);
    QTest::newRow("squid, one line a block") << squid.join() << 1 << 3 << 1201 << SquidLog::kNotSquid;
    QTest::newRow("squid, first of a block") << squid.join() << badAt.first << 4 << 1201 << SquidLog::kNotSquid;
    QTest::newRow("squid, last of a block") << squid.join() << badAt.second << 2 << 1201 << SquidLog::kNotSquid;

    QList<QByteArray> w3c = w3cLines(2000);
    // After a new "#Fields:" with fewer columns, a line of the layout before it has one field too many.
    QList<QByteArray> moreFields = w3c;
    int at = 0;
    for (int seen = 0; at < moreFields.size(); ++at)
        if (moreFields[at].startsWith("#Fields:") && seen++ == 1)
            break;
    moreFields.insert(at + 1, "2024-04-01 00:00:01 10.0.0.1 ivan http://a.example/ 10 20\n");
    const int edge = offsetsOf(moreFields, "#Fields:", 1).first;
    QTest::newRow("w3c, one line too many after a new #Fields: at a block's start")
        << moreFields.join() << edge << 3 << at + 2 << W3cLog::kMoreFields;
    QTest::newRow("w3c, the same, one line a block") << moreFields.join() << 1 << 5 << at + 2 << W3cLog::kMoreFields;
    QList<QByteArray> badFields = w3c;
    badFields.insert(1700, "#Fields: date c-ip cs-uri\r\n");
    badFields.insert(1800, "garbage\r\n");
    QTest::newRow("w3c, a #Fields: without time in a later block")
        << badFields.join() << 700 << 4 << 1701 << W3cLog::missingField(QStringLiteral("time"));
    QList<QByteArray> sums = squidLines(2000);
    for (int i = 0; i < 11; ++i)
        sums.insert(1300, "1712016000.123 1 10.0.0.9 TCP_MISS/200 999999999999999999 GET http://b/ - DIRECT/- -\n");
    QTest::newRow("squid, sum past 64 bits in a later block")
        << sums.join() << 700 << 4 << 1310 << ImportTexts::kSumTooBig;
    QList<QByteArray> fewer = w3c;
    fewer.insert(1900, "2024-04-01 10:00:00 10.0.0.5\n");
    QTest::newRow("w3c, a field fewer in a later block")
        << fewer.join() << 4096 << 8 << 1901 << ImportTexts::kTooFewFields;
}

// The first bad line in file order stops the file with its own number and reason, wherever the blocks end
// and whatever the lines after it hold; nothing of the file is stored.
void tst_OtherLogs::badLineInLaterBlock()
{
    QFETCH(QByteArray, content);
    QFETCH(int, blockBytes);
    QFETCH(int, threads);
    QFETCH(int, line);
    QFETCH(QString, what);
    for (const bool gzip : {false, true}) {
        TestDatabase t;
        const QString path = t.folder() + QStringLiteral("/bad.log");
        if (gzip)
            writeGzip(path, {content});
        else
            writeFile(path, content);
        Batch b(t.db());
        b.batch.options.blockBytes = static_cast<std::size_t>(blockBytes);
        b.batch.options.threads = threads;
        const BatchResult r = b.run({path});
        QVERIFY(r.error);
        QCOMPARE(r.error->message(), ImportError(path, line, what).message());
        QCOMPARE(t.count(QStringLiteral("Traf")), 0);
        QCOMPARE(t.count(QStringLiteral("Users")), 0);
    }
}

void tst_OtherLogs::overTheBudgetSameRows_data()
{
    QTest::addColumn<bool>("w3c");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("complete");
    QTest::newRow("squid") << false << false << false;
    QTest::newRow("squid, gzip") << false << true << false;
    QTest::newRow("w3c, its #Fields: changing") << true << false << false;
    QTest::newRow("w3c, the last line taken") << true << false << true;
}

// Sums that outgrow the memory budget are made by the database from the file read once more: the same rows, the
// same users, the same ledger row, into the temporary table as into the main one.
void tst_OtherLogs::overTheBudgetSameRows()
{
    QFETCH(bool, w3c);
    QFETCH(bool, gzip);
    QFETCH(bool, complete);
    const QList<QByteArray> content = w3c ? w3cLines(3000) : squidLines(3000);
    // A record past 32 bits of bytes, which the staging table keeps as it is too.
    const QByteArray big = w3c ? "2024-04-01 00:00:00 10.0.0.1 big http://big.example/ 5000000000 5000000000\n"
                               : "1710000000.000 1 10.0.0.1 TCP_MISS/200 5000000000 GET http://big.example/ big "
                                 "DIRECT/1.2.3.4 text/html\n";
    const QByteArray log = content.join() + big +
                           (w3c ? "2024-04-01 00:00:00 10.0.0.1 late http://late.example/ 5 5"
                                : "1710000000.000 1 10.0.0.1 TCP_MISS/200 5 GET "
                                  "http://late.example/ late DIRECT/1.2.3.4 text/html");
    const auto run = [&](std::size_t budget, TargetTable table, QString& ledger, QString& users, bool& staged) {
        TestDatabase t;
        const QString path = t.folder() + QStringLiteral("/x.log");
        if (gzip)
            writeGzip(path, {log});
        else
            writeFile(path, log);
        Batch b(t.db());
        b.target = table;
        b.batch.options.memoryBudget = budget;
        b.batch.options.blockBytes = 2000;
        b.batch.options.complete = complete;
        const BatchResult r = b.run({path});
        if (r.error)
            qWarning("%s", qPrintable(r.error->message()));
        staged = !r.files.isEmpty() && r.files[0].stats.staged;
        ledger = t.scalar(QStringLiteral("SELECT group_concat(lines || ' ' || rows || ' ' || rows_send || ' ' || "
                                         "rows_recv || ' ' || log_send || ' ' || log_recv) FROM Imports"));
        users =
            t.scalar(QStringLiteral("SELECT group_concat(id || '=' || name) FROM (SELECT * FROM Users ORDER BY id)"));
        if (!ledgerMismatches(t.db()).isEmpty())
            ledger += QStringLiteral(" mismatch ") + ledgerMismatches(t.db());
        return storedRows(t.db(), tableName(table));
    };
    QString ledger;
    QString users;
    bool staged = true;
    const QList<Row> inMemory = run(std::size_t(112) << 20, TargetTable::Traf, ledger, users, staged);
    QVERIFY(!staged);
    QVERIFY(inMemory.size() > 100);
    for (const TargetTable table : {TargetTable::Traf, TargetTable::Tmp}) {
        QString ledgerStaged;
        QString usersStaged;
        QCOMPARE(run(4096, table, ledgerStaged, usersStaged, staged), inMemory);
        QVERIFY(staged);
        QCOMPARE(ledgerStaged, ledger);
        QCOMPARE(usersStaged, users);
    }
}

// The file read again must be the file read first: one that changed in between is refused and adds nothing.
void tst_OtherLogs::overTheBudgetChangedFileIsRefused()
{
    TestDatabase t;
    const QString path = t.folder() + QStringLiteral("/x.log");
    const QByteArray log = squidLines(2000).join();
    writeFile(path, log);
    ImportOptions options;
    options.memoryBudget = 1;
    options.blockBytes = 2000;
    const Progress progress;
    const std::unique_ptr<PreparedLog> read = ReadLogFile(path, TargetTable::Traf, t.folder(), progress, options);
    QByteArray changed = log;
    changed.replace("ivan", "olga");
    writeFile(path, changed);
    UserDirectory users(t.db());
    users.LoadUserCacheForImport();
    {
        Transaction tx(t.db());
        try {
            read->write(t.db(), users, 0);
            QFAIL("the changed file was written");
        } catch (const ImportError& e) {
            QCOMPARE(e.reason(), ImportTexts::kChanged);
        }
    }
    QCOMPARE(t.count(QStringLiteral("Traf")), 0);
}

QTEST_GUILESS_MAIN(tst_OtherLogs)
#include "tst_otherlogs.moc"

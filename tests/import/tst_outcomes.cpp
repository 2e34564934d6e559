/*
 * Checks what the import makes of proxy log lines that were refused, answered from the cache or
 * left out, first in the parsers alone and then in the database after a whole run. A hand-written
 * list of lines for each log family is used twice: it is rendered into log text for the import to
 * read, and it is summed by the test into the totals the tables must hold. The kind given with a
 * line is the test's own verdict, so the totals do not lean on the parsers. The database is read
 * back into the same shape as those totals and the maps are compared directly, after a run and
 * again after a purge, a merge or a second run on a grown file.
 */
#include "ImportFixture.h"

#include "data/Database.h"
#include "import/ImportLedger.h"
#include "import/formats/LogFormat.h"
#include "import/formats/LogParser.h"
#include "import/formats/SquidCommonLog.h"
#include "import/formats/SquidLog.h"
#include "import/formats/W3cLog.h"
#include "maintenance/Purge.h"
#include "support/TestDatabase.h"
#include "users/UserMerge.h"

#include <QDateTime>
#include <QMap>
#include <QTest>
#include <QTimeZone>

#include <string>

namespace {

// What the import is to make of a line, told by the test from the line's code and status alone.
enum class Kind
{
    Traffic,
    // Answered from the cache. It is still traffic, so its bytes go into both the traffic and the
    // cached sums.
    Hit,
    Denied,      // the proxy's refusal: no traffic
    DeniedReply, // traffic, and a refusal too
    // Counts towards the left-out total and nothing else: no traffic, no denial, no cached bytes.
    LeftOut,
};

// One log line before it is given a format. The strings are plain pointers, which works because
// the lists fill them with literals that live as long as the program.
struct Line
{
    qint64 time;
    const char* client;
    const char* user;
    // For Squid the result code without its status, for ISA the action and the object source
    // joined by a slash.
    const char* code;
    int status;
    // Bytes sent to the client. This is the figure that traffic, denials and cached sums are built
    // from.
    qint64 bytes;
    const char* url;
    // The expected outcome. It is never written into the log text, so the import has to reach it
    // from the other fields.
    Kind kind;
};

// Two days in UTC (the test's zone), three people, every kind of line.
const qint64 kDay1 = QDateTime(QDate(2024, 5, 6), QTime(9, 0), QTimeZone::utc()).toSecsSinceEpoch();
// Exactly 24 hours on, 2024-05-07 09:00 UTC. The offsets added to either day are a few seconds, so
// no line slips over midnight into another day's key.
const qint64 kDay2 = kDay1 + 86400;

// The list is built on the first call and returned by reference, so callers share one copy. A test
// that wants to change lines has to take its own.
const QList<Line>& squidLines()
{
    // IVANOV's first day on news.example shows how the sums overlap: the hits come to 4760 bytes,
    // and with the two misses of 5000 and 3000 the traffic is 12760. His three refusals on
    // games.example that day make one denial entry of 3 requests and 7900 bytes.
    static const QList<Line> lines{
        {kDay1, "10.0.0.5", "ivanov", "TCP_MISS", 200, 5000, "http://news.example/a", Kind::Traffic},
        {kDay1 + 1, "10.0.0.5", "ivanov", "TCP_HIT", 200, 1200, "http://news.example/b", Kind::Hit},
        {kDay1 + 2, "10.0.0.5", "ivanov", "TCP_MEM_HIT", 200, 300, "http://news.example/c", Kind::Hit},
        {kDay1 + 3, "10.0.0.5", "ivanov", "TCP_IMS_HIT", 304, 250, "http://news.example/d", Kind::Hit},
        {kDay1 + 4, "10.0.0.5", "ivanov", "TCP_NEGATIVE_HIT", 404, 400, "http://news.example/e", Kind::Hit},
        {kDay1 + 5, "10.0.0.5", "ivanov", "TCP_OFFLINE_HIT", 200, 700, "http://news.example/f", Kind::Hit},
        {kDay1 + 6, "10.0.0.5", "ivanov", "TCP_REFRESH_UNMODIFIED", 200, 900, "http://news.example/g", Kind::Hit},
        {kDay1 + 7, "10.0.0.5", "ivanov", "TCP_REFRESH_FAIL_OLD", 200, 950, "http://news.example/h", Kind::Hit},
        {kDay1 + 8, "10.0.0.5", "ivanov", "TCP_MEM_HIT_ABORTED", 200, 60, "http://news.example/i", Kind::Hit},
        {kDay1 + 9, "10.0.0.5", "ivanov", "TCP_REFRESH_MODIFIED", 200, 3000, "http://news.example/j", Kind::Traffic},
        {kDay1 + 10, "10.0.0.5", "ivanov", "TCP_DENIED", 403, 3900, "http://games.example/", Kind::Denied},
        {kDay1 + 11, "10.0.0.5", "ivanov", "TCP_DENIED", 403, 3900, "http://games.example/x", Kind::Denied},
        {kDay1 + 12, "10.0.0.5", "ivanov", "TCP_DENIED_ABORTED", 403, 100, "http://games.example/y", Kind::Denied},
        {kDay1 + 13, "10.0.0.5", "ivanov", "TCP_DENIED", 407, 3900, "http://games.example/", Kind::LeftOut},
        {kDay1 + 14, "10.0.0.5", "-", "TCP_DENIED", 407, 3900, "http://news.example/", Kind::LeftOut},
        {kDay1 + 15, "10.0.0.6", "petrov", "TCP_DENIED_REPLY", 403, 1800, "http://video.example/v", Kind::DeniedReply},
        {kDay1 + 16, "10.0.0.6", "petrov", "TCP_MISS", 403, 1500, "http://closed.example/", Kind::Traffic},
        {kDay1 + 17, "10.0.0.6", "petrov", "TCP_TUNNEL", 200, 88000, "mail.example:443", Kind::Traffic},
        {kDay1 + 18, "10.0.0.6", "petrov", "TCP_TUNNEL_ABORTED", 200, 4000, "mail.example:443", Kind::Traffic},
        {kDay1 + 19, "10.0.0.6", "petrov", "NONE_NONE", 0, 0, "error:transaction-end-before-headers", Kind::LeftOut},
        {kDay1 + 20, "10.0.0.6", "petrov", "TCP_DENIED", 403, 3900, "http://games.example/", Kind::Denied},
        {kDay2, "10.0.0.7", "-", "TCP_DENIED", 403, 3900, "http://games.example/", Kind::Denied},
        {kDay2 + 1, "10.0.0.7", "-", "TCP_HIT", 200, 2222, "http://news.example/a", Kind::Hit},
        {kDay2 + 2, "10.0.0.5", "ivanov", "TCP_HIT", 200, 111, "http://news.example/a", Kind::Hit},
        {kDay2 + 3, "10.0.0.5", "ivanov", "TCP_MISS", 200, 999, "http://news.example/z", Kind::Traffic},
        {kDay2 + 4, "10.0.0.5", "ivanov", "TCP_DENIED", 403, 3900, "http://games.example/", Kind::Denied},
    };
    return lines;
}

// Renders the lines in Squid's native format. The 120 here is the elapsed time in milliseconds,
// not a byte count, so it has no part in the expected sums.
QByteArray squidLog()
{
    QByteArray log;
    // Each arg() call fills the lowest numbered places still open, so the order of the calls has
    // to follow the numbers. The status is padded to three digits, which turns the 0 of the
    // NONE_NONE line into 000.
    for (const Line& l : squidLines())
        log += QStringLiteral("%1.000    120 %2 %3/%4 %5 GET %6 %7 HIER_DIRECT/1.2.3.4 text/html\n")
                   .arg(l.time)
                   .arg(QLatin1String(l.client), QLatin1String(l.code))
                   .arg(l.status, 3, 10, QLatin1Char('0'))
                   .arg(l.bytes)
                   .arg(QLatin1String(l.url), QLatin1String(l.user))
                   .toLatin1();
    return log;
}

// ISA Server / TMG lines: action and s-object-source. The code field holds the action, the status ISA's own.
const QList<Line>& isaLines()
{
    // A status of 403 with an allowed action is the origin's answer and stays traffic, and a
    // failed request is traffic as well. Code 12209 is a refusal for a named user but is left out
    // for anonymous.
    static const QList<Line> lines{
        {kDay1, "10.0.1.5", "ACME\\sidorov", "Allowed/Inet", 200, 7000, "http://news.example/a", Kind::Traffic},
        {kDay1 + 1, "10.0.1.5", "ACME\\sidorov", "Allowed/Cache", 200, 1300, "http://news.example/b", Kind::Hit},
        {kDay1 + 2, "10.0.1.5", "ACME\\sidorov", "Allowed/CacheVerified", 304, 200, "http://news.example/c", Kind::Hit},
        {kDay1 + 3, "10.0.1.5", "ACME\\sidorov", "Denied/-", 12202, 2100, "http://games.example/", Kind::Denied},
        {kDay1 + 4, "10.0.1.5", "ACME\\sidorov", "Denied/-", 12209, 2100, "http://games.example/x", Kind::Denied},
        {kDay1 + 5, "10.0.1.5", "anonymous", "Denied/-", 12209, 2100, "http://news.example/", Kind::LeftOut},
        {kDay1 + 6, "10.0.1.5", "ACME\\sidorov", "Allowed/Inet", 403, 900, "http://closed.example/", Kind::Traffic},
        {kDay1 + 7, "10.0.1.5", "ACME\\sidorov", "Failed/-", 10060, 1500, "http://down.example/", Kind::Traffic},
        {kDay2, "10.0.1.6", "ACME\\kozlov", "Denied/-", 12202, 2100, "http://games.example/", Kind::Denied},
        {kDay2 + 1, "10.0.1.6", "ACME\\kozlov", "Allowed/Cache", 200, 555, "http://news.example/a", Kind::Hit},
    };
    return lines;
}

// Renders the lines as a tab-separated W3C log. The order of values below must match the names in
// the #Fields directive, since that is what gives each column its meaning.
QByteArray isaLog()
{
    // These three directives are lines of the file too. The ledger check on the line count adds 3
    // for them, so a directive added here has to be added there.
    QByteArray log = "#Software: Microsoft Internet Security and Acceleration Server 2004\n"
                     "#Version: 1.0\n"
                     "#Fields: c-ip\tcs-username\tdate\ttime\tcs-uri\tsc-bytes\tcs-bytes\tsc-status\taction\t"
                     "s-object-source\n";
    for (const Line& l : isaLines()) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(l.time, QTimeZone::utc());
        const QString code = QLatin1String(l.code);
        // The fixed 120 is cs-bytes, the bytes the client sent, and expectedOf() adds the same
        // figure to the refused bytes. The URL goes in before the later arg() calls, so a URL
        // holding a percent sign and a digit would be filled in by them.
        log += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t120\t%7\t%8\t%9\n")
                   .arg(QLatin1String(l.client), QLatin1String(l.user), at.toString(u"yyyy-MM-dd"),
                        at.toString(u"HH:mm:ss"), QLatin1String(l.url))
                   .arg(l.bytes)
                   .arg(l.status)
                   .arg(code.section(QLatin1Char('/'), 0, 0), code.section(QLatin1Char('/'), 1))
                   .toUtf8();
    }
    return log;
}

// Writes the day the way the tables' dt text is compared, so the first day becomes 05/06/24. It
// has to stay in UTC, like the times in the lists.
QString dayOf(qint64 time)
{
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).toString(u"MM/dd/yy");
}

QString siteOf(const char* url)
{
    QString u = QLatin1String(url);
    if (const auto at = u.indexOf(QLatin1String("://")); at >= 0)
        u = u.mid(at + 3);
    return u.section(QLatin1Char('/'), 0, 0);
}

// A line with no login counts for the client's address, so the second day's lines with a dash
// belong to 10.0.0.7. Names are upper-cased to match the stored ones: ivanov becomes IVANOV.
QString personOf(const Line& l)
{
    const QString user = QLatin1String(l.user);
    return (user == QLatin1String("-") || user == QLatin1String("anonymous") ? QLatin1String(l.client) : user)
        .toUpper();
}

// What the tables are to hold, summed by the test from the lines.
struct Expected
{
    QMap<QString, qint64> traffic;                // person|site|day: received
    QMap<QString, QPair<qint64, qint64>> denials; // person|site|day: requests, bytes
    QMap<QString, qint64> cached;                 // person|day
    // These three are compared with the import's ledger entry, not with the tables. stored()
    // leaves them at 0.
    qint64 deniedLines = 0;
    // May be larger than the bytes in the denials map, because for ISA it takes in the sent bytes
    // as well.
    qint64 deniedBytes = 0;
    qint64 leftOut = 0;
};

// Sums the lines by the rules of their kinds. The flag says whether the format logs the bytes a
// client sent: true for the ISA log, false for Squid's.
Expected expectedOf(const QList<Line>& lines, bool sentBytes)
{
    Expected e;
    for (const Line& l : lines) {
        const QString person = personOf(l);
        const QString day = dayOf(l.time);
        const QString key = person + QLatin1Char('|') + siteOf(l.url) + QLatin1Char('|') + day;
        switch (l.kind) {
        case Kind::LeftOut:
            ++e.leftOut;
            // In this switch continue goes to the next line and skips the traffic sum below, while
            // break falls through to it. That is the whole difference between a refusal and a
            // refusal that is traffic too.
            continue;
        case Kind::Denied:
            ++e.deniedLines;
            // The ledger's figure counts both directions, the denials entry only the received
            // bytes. An ISA refusal of 2100 bytes adds 2220 here and 2100 to the entry, so the
            // three in the list give 6660.
            e.deniedBytes += l.bytes + (sentBytes ? 120 : 0);
            ++e.denials[key].first;
            e.denials[key].second += l.bytes;
            continue;
        case Kind::DeniedReply:
            ++e.denials[key].first;
            e.denials[key].second += l.bytes;
            break;
        // A hit is added to its person and day without the site, then goes on to the traffic sum
        // under the full key.
        case Kind::Hit:
            e.cached[person + QLatin1Char('|') + day] += l.bytes;
            break;
        case Kind::Traffic:
            break;
        }
        e.traffic[key] += l.bytes;
    }
    return e;
}

// Reads the database into the same keys as expectedOf(). Only traffic depends on the table asked
// for; denials and cached bytes come from the same two tables for Traf and Tmp.
Expected stored(Database& db, const QString& table)
{
    Expected e;
    // Adding instead of assigning lets several rows share a person, site and day, so the
    // comparison is about totals and not about how they are split into rows.
    for (const Row& r : storedRows(db, table))
        e.traffic[std::get<0>(r) + QLatin1Char('|') + std::get<1>(r) + QLatin1Char('|') + std::get<4>(r)] +=
            std::get<3>(r);
    Statement d = db.prepare(QStringLiteral(
        "SELECT u.name, d.url, d.dt, d.requests, d.bytes FROM Denials d JOIN Users u ON u.id = d.user_id"));
    while (d.step()) {
        // The reference points at the map's own entry, created as zeros on first use, so both
        // additions below land in it.
        auto& s = e.denials[d.text(0) + QLatin1Char('|') + d.text(1) + QLatin1Char('|') + d.text(2)];
        s.first += d.int64(3);
        s.second += d.int64(4);
    }
    Statement c =
        db.prepare(QStringLiteral("SELECT u.name, c.dt, c.bytes FROM CacheHits c JOIN Users u ON u.id = c.user_id"));
    while (c.step())
        e.cached[c.text(0) + QLatin1Char('|') + c.text(1)] += c.int64(2);
    return e;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each row
// set up there. The slots must keep those names to be paired.
class tst_Outcomes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void squidCodes_data();
    void squidCodes();
    void squidCommonCodes_data();
    void squidCommonCodes();
    void isaActions_data();
    void isaActions();
    void importKeepsRefusalsAndCache_data();
    void importKeepsRefusalsAndCache();
    void mergeCarriesRefusalsAndCache();
    void grownFileAddsIntoItsRows_data();
    void grownFileAddsIntoItsRows();
};

void tst_Outcomes::initTestCase()
{
    // Qt Test calls this before the other tests. A day worked out in local time then agrees with
    // dayOf(), which works in UTC.
    qputenv("TZ", "UTC");
}

void tst_Outcomes::squidCodes_data()
{
    // The column types must match the streamed values exactly. A bare string literal would go in
    // as a QString, hence the explicit QByteArray in the rows.
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<bool>("deniedReply");
    const int record = int(LineResult::Record);
    // Includes hits without HIT in their name, such as TCP_REFRESH_UNMODIFIED, and hits with
    // endings such as _ABORTED, which must not change the verdict.
    for (const char* hit :
         {"TCP_HIT/200", "TCP_MEM_HIT/200", "TCP_IMS_HIT/304", "TCP_INM_HIT/304", "TCP_NEGATIVE_HIT/404",
          "TCP_OFFLINE_HIT/200", "TCP_STALE_HIT/200", "TCP_REFRESH_UNMODIFIED/304", "TCP_REFRESH_FAIL_OLD/200",
          "TCP_REFRESH_HIT/200", "TCP_REF_FAIL_HIT/200", "UDP_HIT/000", "TCP_HIT_ABORTED/200",
          "TCP_MEM_HIT_TIMEDOUT_ABORTED/200", "TCP_REFRESH_UNMODIFIED_IGNORED/304"})
        QTest::newRow(hit) << QByteArray(hit) << record << true << false;
    // Near misses of the list above: TCP_REFRESH_FAIL_ERR is no hit though TCP_REFRESH_FAIL_OLD
    // is, and TCP_HITX shows that starting with TCP_HIT is not enough. TCP_MISS/403 is a refusal
    // by the origin, so it stays an ordinary record.
    for (const char* miss :
         {"TCP_MISS/200", "TCP_MISS_ABORTED/200", "TCP_REFRESH_MODIFIED/200", "TCP_REFRESH_FAIL_ERR/500",
          "TCP_CLIENT_REFRESH_MISS/200", "TCP_SWAPFAIL_MISS/200", "TCP_TUNNEL/200", "TCP_TUNNEL_ABORTED/200",
          "TCP_REDIRECT/302", "TCP_MISS/403", "TCP_HITX/200", "NONE/400"})
        QTest::newRow(miss) << QByteArray(miss) << record << false << false;
    QTest::newRow("TCP_DENIED/403") << QByteArray("TCP_DENIED/403") << int(LineResult::Denied) << false << false;
    QTest::newRow("TCP_DENIED/000") << QByteArray("TCP_DENIED/000") << int(LineResult::Denied) << false << false;
    QTest::newRow("TCP_DENIED_ABORTED/403")
        << QByteArray("TCP_DENIED_ABORTED/403") << int(LineResult::Denied) << false << false;
    // The same code as the refusals above, but 407 is the proxy asking for a login, so the line is
    // left out instead of counted as denied.
    QTest::newRow("TCP_DENIED/407") << QByteArray("TCP_DENIED/407") << int(LineResult::LeftOut) << false << false;
    QTest::newRow("TCP_DENIED_REPLY/403") << QByteArray("TCP_DENIED_REPLY/403") << record << false << true;
}

void tst_Outcomes::squidCodes()
{
    QFETCH(QByteArray, code);
    QFETCH(int, result);
    QFETCH(bool, cached);
    QFETCH(bool, deniedReply);
    const QByteArray line = "1715000000.000    120 10.0.0.5 " + code +
                            " 4321 GET http://a.example/ ivanov HIER_NONE/- "
                            "text/html";
    SquidLog parser;
    LogRecord r;
    QString what;
    QCOMPARE(int(parser.parse(std::string_view(line.constData(), line.size()), r, what)), result);
    // The record's fields are checked only when the line gives a record. For a refusal or a
    // left-out line the result alone is compared.
    if (result != int(LineResult::Record))
        return;
    QCOMPARE(r.received, 4321);
    // A hit counts in full: all 4321 bytes are cached, or none.
    QCOMPARE(r.cached, cached ? 4321 : 0);
    QCOMPARE(r.deniedReply, deniedReply);
}

void tst_Outcomes::squidCommonCodes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("cached");
    // The common part of each line, up to the request. The rows add status, bytes and, where there
    // is one, the code at the end.
    const QByteArray head = "10.0.0.5 - ivanov [06/May/2024:09:00:00 +0000] \"GET http://a.example/ HTTP/1.1\" ";
    const int record = int(LineResult::Record);
    QTest::newRow("common, refusal") << head + "403 3900 TCP_DENIED:HIER_NONE" << int(LineResult::Denied) << 0LL;
    // Without Squid's code nothing tells the proxy's refusal from the origin's, so a bare 403 is
    // expected to be traffic.
    QTest::newRow("common, 403 without the code") << head + "403 3900" << record << 0LL;
    QTest::newRow("common, hit") << head + "200 1200 TCP_MEM_HIT:HIER_NONE" << record << 1200LL;
    QTest::newRow("common, miss") << head + "200 1200 TCP_MISS:HIER_DIRECT" << record << 0LL;
    QTest::newRow("combined, refusal") << head + "403 3900 \"-\" \"Mozilla/5.0 (X11; Linux)\" TCP_DENIED:HIER_NONE"
                                       << int(LineResult::Denied) << 0LL;
    QTest::newRow("combined, hit") << head + "200 800 \"http://r.example/\" \"Mozilla/5.0\" TCP_HIT:HIER_NONE" << record
                                   << 800LL;
    // The code stands inside the quoted agent, which the client chooses. It must not be taken for
    // Squid's own field after the quotes.
    QTest::newRow("combined, 403 without the code")
        << head + "403 3900 \"-\" \"Agent TCP_DENIED:HIER_NONE\"" << record << 0LL;
    QTest::newRow("common, 407") << head + "407 3900 TCP_DENIED:HIER_NONE" << int(LineResult::LeftOut) << 0LL;
}

void tst_Outcomes::squidCommonCodes()
{
    QFETCH(QByteArray, line);
    QFETCH(int, result);
    QFETCH(qint64, cached);
    SquidCommonLog parser;
    LogRecord r;
    QString what;
    QCOMPARE(int(parser.parse(std::string_view(line.constData(), line.size()), r, what)), result);
    if (result == int(LineResult::Record))
        QCOMPARE(r.cached, cached);
}

void tst_Outcomes::isaActions_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("cached");
    const int record = int(LineResult::Record);
    QTest::newRow("allowed, internet") << QByteArray("ACME\\ivanov 200 Allowed Inet") << record << 0LL;
    QTest::newRow("allowed, cache") << QByteArray("ACME\\ivanov 200 Allowed Cache") << record << 500LL;
    QTest::newRow("allowed, verified cache") << QByteArray("ACME\\ivanov 304 Allowed CacheVerified") << record << 500LL;
    QTest::newRow("denied by a rule") << QByteArray("ACME\\ivanov 12202 Denied -") << int(LineResult::Denied) << 0LL;
    QTest::newRow("denied, a login's 12209")
        << QByteArray("ACME\\ivanov 12209 Denied -") << int(LineResult::Denied) << 0LL;
    // This row and the next differ only in the code: anonymous with 12209 is left out, anonymous
    // with 12202 is a refusal.
    QTest::newRow("anonymous login round") << QByteArray("anonymous 12209 Denied -") << int(LineResult::LeftOut) << 0LL;
    QTest::newRow("anonymous denied by a rule")
        << QByteArray("anonymous 12202 Denied -") << int(LineResult::Denied) << 0LL;
    QTest::newRow("failed") << QByteArray("ACME\\ivanov 10060 Failed -") << record << 0LL;
    QTest::newRow("origin 403") << QByteArray("ACME\\ivanov 403 Allowed Inet") << record << 0LL;
}

void tst_Outcomes::isaActions()
{
    QFETCH(QByteArray, values);
    QFETCH(int, result);
    QFETCH(qint64, cached);
    W3cLog parser;
    LogRecord r;
    QString what;
    const std::string fields = "#Fields: date time c-ip cs-uri sc-bytes cs-username sc-status action s-object-source";
    // The directive has to go through the same parser first, because the line below makes sense
    // only with its field order. It gives no record itself, hence Skip.
    QCOMPARE(int(parser.parse(fields, r, what)), int(LineResult::Skip));
    // The 500 is sc-bytes, which is why the rows expect 500 cached bytes for a hit. The values
    // from the row fill the last four fields, from cs-username on.
    const QByteArray line = "2024-05-06 09:00:00 10.0.0.5 http://a.example/ 500 " + values;
    QCOMPARE(int(parser.parse(std::string_view(line.constData(), line.size()), r, what)), result);
    if (result == int(LineResult::Record))
        QCOMPARE(r.cached, cached);
}

void tst_Outcomes::importKeepsRefusalsAndCache_data()
{
    QTest::addColumn<bool>("isa");
    QTest::addColumn<bool>("temp");
    QTest::newRow("squid") << false << false;
    QTest::newRow("squid, into Tmp") << false << true;
    QTest::newRow("isa") << true << false;
}

void tst_Outcomes::importKeepsRefusalsAndCache()
{
    QFETCH(bool, isa);
    QFETCH(bool, temp);
    TestDatabase t;
    const QString table = temp ? QStringLiteral("Tmp") : QStringLiteral("Traf");
    const QList<Line>& lines = isa ? isaLines() : squidLines();
    const QByteArray log = isa ? isaLog() : squidLog();
    const QString path = t.folder() + QStringLiteral("/access.log");
    writeFile(path, log);
    // The ISA log is the one with a sent-bytes column, so the same flag that picks the format also
    // switches on the 120 bytes a refusal.
    const Expected expected = expectedOf(lines, isa);
    {
        Batch b(t.db());
        b.target = temp ? TargetTable::Tmp : TargetTable::Traf;
        const BatchResult r = b.run({path});
        QVERIFY2(!r.error, qPrintable(r.error ? r.error->message() : QString()));
    }
    const Expected got = stored(t.db(), table);
    QCOMPARE(got.traffic, expected.traffic);
    QCOMPARE(got.denials, expected.denials);
    QCOMPARE(got.cached, expected.cached);
    // A hit of zero bytes added to the lists would put a zero in both maps and still compare
    // equal. This keeps such rows out of the table.
    for (auto it = got.cached.begin(); it != got.cached.end(); ++it)
        QVERIFY(it.value() > 0);
    QCOMPARE(ledgerMismatches(t.db()), QString());

    const QVector<LedgerEntry> entries = ImportLedger::all(t.db());
    QCOMPARE(entries.size(), 1);
    const LedgerEntry& e = entries[0];
    QCOMPARE(e.rules, ImportLedger::kRules);
    QCOMPARE(e.deniedLines, expected.deniedLines);
    QCOMPARE(e.deniedBytes, expected.deniedBytes);
    QCOMPARE(e.leftOutLines, expected.leftOut);
    // The ISA log's three # lines count as lines read, though they are neither records nor
    // refusals.
    const qint64 directives = isa ? 3 : 0;
    qint64 records = 0;
    // A refusal that is also traffic counts as a record here. For Squid that gives 17 records, 3
    // left out and 6 denied, the 26 lines of the list; for ISA 6, 1 and 3 with 3 directives, 13 in
    // all.
    for (const Line& l : lines)
        records += l.kind != Kind::Denied && l.kind != Kind::LeftOut;
    QCOMPARE(e.lines, records + e.leftOutLines + e.deniedLines + e.badLines + directives);

    // The first day purged: its refusals and cache bytes go too, and the ledger follows the rows.
    Maintenance::purgeBefore(t.db(), temp ? TargetTable::Tmp : TargetTable::Traf, QDate(2024, 5, 7), false);
    QList<Line> later;
    for (const Line& l : lines)
        if (l.time >= kDay2)
            later << l;
    const Expected left = expectedOf(later, isa);
    const Expected kept = stored(t.db(), table);
    QCOMPARE(kept.traffic, left.traffic);
    QCOMPARE(kept.denials, left.denials);
    QCOMPARE(kept.cached, left.cached);
    QCOMPARE(ledgerMismatches(t.db()), QString());

    // Undone, nothing of the import is left in any table.
    const ImportLedger::UndoResult undone = ImportLedger::undo(t.db(), {e.id});
    QCOMPARE(undone.undone.size(), 1);
    for (const char* name : {"Traf", "Tmp", "Denials", "CacheHits", "Imports"})
        QCOMPARE(t.count(QLatin1String(name)), 0);
}

// A merged login's refusals and cache bytes count for the person merged into, as its traffic does.
void tst_Outcomes::mergeCarriesRefusalsAndCache()
{
    TestDatabase t;
    const QString path = t.folder() + QStringLiteral("/access.log");
    writeFile(path, squidLog());
    {
        Batch b(t.db());
        const BatchResult r = b.run({path});
        QVERIFY2(!r.error, qPrintable(r.error ? r.error->message() : QString()));
    }
    // A copy: the loop below changes it and leaves the shared list as it was for the other tests.
    QList<Line> merged = squidLines();
    for (Line& l : merged)
        if (QLatin1String(l.user) == QLatin1String("petrov"))
            l.user = "ivanov";
    // Both people have refusals on games.example on the first day, so the merge must add them up:
    // IVANOV's 3 requests and 7900 bytes become 4 and 11800.
    UserMerge::merge(t.db(), QStringLiteral("IVANOV"), {QStringLiteral("PETROV")});
    const Expected expected = expectedOf(merged, false);
    const Expected got = stored(t.db(), QStringLiteral("Traf"));
    QCOMPARE(got.traffic, expected.traffic);
    QCOMPARE(got.denials, expected.denials);
    QCOMPARE(got.cached, expected.cached);
    QCOMPARE(ledgerMismatches(t.db()), QString());
}

void tst_Outcomes::grownFileAddsIntoItsRows_data()
{
    QTest::addColumn<bool>("isa");
    QTest::newRow("squid") << false;
    QTest::newRow("isa") << true;
}

// Read on from where its record ends, a grown log's refusals and cache bytes add into the record's rows.
void tst_Outcomes::grownFileAddsIntoItsRows()
{
    QFETCH(bool, isa);
    TestDatabase t;
    const QList<Line>& lines = isa ? isaLines() : squidLines();
    const QByteArray log = isa ? isaLog() : squidLog();
    const QString path = t.folder() + QStringLiteral("/access.log");
    bool continued = false;
    // The first cut falls just after the line break that ends the line in the middle of the log,
    // so the first run sees whole lines only. The second round writes the full log, whose
    // beginning is unchanged. For ISA the directives lie in the first part, and the lines read
    // later still depend on them.
    for (const qsizetype cut : {log.indexOf('\n', log.size() / 2) + 1, log.size()}) {
        writeFile(path, log.left(cut));
        Batch b(t.db());
        const BatchResult r = b.run({path});
        QVERIFY2(!r.error, qPrintable(r.error ? r.error->message() : QString()));
        for (const ImportedFile& f : r.files)
            continued = continued || f.continued;
        QCOMPARE(ledgerMismatches(t.db()), QString());
    }
    // Without this the totals could also come out right if the second run had read the whole file
    // anew and replaced the first result.
    QVERIFY(continued);
    const Expected expected = expectedOf(lines, isa);
    const Expected got = stored(t.db(), QStringLiteral("Traf"));
    QCOMPARE(got.traffic, expected.traffic);
    QCOMPARE(got.denials, expected.denials);
    QCOMPARE(got.cached, expected.cached);
    const QVector<LedgerEntry> entries = ImportLedger::all(t.db());
    // Two runs, one entry: the second must extend the first run's record, and its denied counts
    // must cover both parts.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].deniedLines, expected.deniedLines);
    QCOMPARE(entries[0].deniedBytes, expected.deniedBytes);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Outcomes)
#include "tst_outcomes.moc"

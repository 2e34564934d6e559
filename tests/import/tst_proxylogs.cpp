/*
 * Feeds small hand-built proxy logs through detection and import into fresh databases, then
 * compares the stored rows with values fixed in advance or summed separately. Log text is made as
 * bytes, written to a file beside the test database and run through a Batch; storedRows reads back
 * tuples of user, site, bytes sent, bytes received and local day. The expected days rest on the
 * time zone set once before the tests, so that step has to come first. Later tests cut a log at
 * successive lengths to check repeated imports, read the ledger's counts, and run the command-line
 * program from import to report.
 */
#include "ImportFixture.h"

#include "import/ImportBatch.h"
#include "import/formats/FormatTable.h"
#include "import/formats/LogFormat.h"
#include "support/CliRunner.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QTemporaryDir>

#include <QDateTime>
#include <QMap>
#include <QTest>
#include <QTimeZone>

// What real proxies write: each variant of their logs imported and compared with rows worked out here.
class tst_ProxyLogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase before the other slots and calls a slot ending in _data to fill
    // the table for the test of the same name. A renamed pair has to keep matching names, or the
    // test loses its rows.
    void initTestCase();
    void variants_data();
    void variants();
    void oneLoginAcrossFormats();
    void sameTrafficInEveryFormat();
    void stillBeingWritten_data();
    void stillBeingWritten();
    void leftOutCounted();
    void requestWithoutSite();
};

namespace {

// 2024-04-02 00:00:00 UTC: 20:00 of April 1 in the test's zone (EDT).
constexpr qint64 kEvening = 1712016000;

// Builds one line of Squid's native log. The milliseconds, elapsed time, method, peer and content
// type are fixed, so a test varies just what it is about. The tail goes after the content type,
// before the line end, for logs that carry extra bracketed headers.
QByteArray native(qint64 time, const char* client, const char* action, qint64 bytes, const char* url, const char* user,
                  const char* tail = "")
{
    return QByteArray::number(time) + ".123      5 " + client + ' ' + action + ' ' + QByteArray::number(bytes) +
           " GET " + url + ' ' + user + " DIRECT/93.184.216.34 text/html" + tail + '\n';
}

} // namespace

void tst_ProxyLogs::initTestCase()
{
    // Local and UTC days differ by the evening hours.
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    // Proves that the zone took effect: April 1 is daylight time, four hours behind UTC. Without
    // this check a platform ignoring TZ would show up as wrong days in many later rows.
    QCOMPARE(QDateTime(QDate(2024, 4, 1), QTime(12, 0)).offsetFromUtc(), -4 * 3600);
}

void tst_ProxyLogs::variants_data()
{
    // The format column is the name that detection must give, and rows are in the order storedRows
    // returns them. In a Row the third value is bytes sent by the client and the fourth bytes
    // received.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QList<Row>>("rows");
    const QString day = QStringLiteral("04/01/24");
    const QString next = QStringLiteral("04/02/24");

    // The bracketed headers add text with spaces after the content type, so the line has more
    // words than a plain one; none of it may reach the user or the site.
    QTest::newRow("squid, log_mime_hdrs")
        << native(kEvening, "10.0.0.5", "TCP_MISS/200", 500, "http://a.example/x", "ivan",
                  " [Host: a.example%0D%0AUser-Agent: x y%5B1%5D%0D%0A] [HTTP/1.1 200 OK%0D%0A]")
        << "Squid" << QList<Row>{{"IVAN", "a.example", 0, 500, day}};
    // The C++ literal's four backslashes are two in the log, where Squid escapes a backslash by
    // doubling it; one is stored. The two spaces inside the login must both survive, so the user
    // does not end at the first space.
    QTest::newRow("squid, a user with spaces")
        << native(kEvening, "10.0.0.5", "TCP_MISS/200", 700, "http://a.example/", "ACME\\\\john  smith") << "Squid"
        << QList<Row>{{"ACME\\JOHN  SMITH", "a.example", 0, 700, day}};
    // Five logins, five rules. Escaped percent and brackets become characters; escaped control
    // bytes keep their percent form; a backslash before r, n or y stays a backslash. The last two
    // spell one name in UTF-8 and in Windows-1251, so they fall together as one user with 4 + 5 =
    // 9 bytes.
    QTest::newRow("squid, escapes undone in one pass")
        << native(kEvening, "10.0.0.5", "TCP_MISS/200", 1, "http://a.example/", "a%25b%5Bc%5D") +
               native(kEvening, "10.0.0.5", "TCP_MISS/200", 2, "http://a.example/", "ctl%0Ax%7F") +
               native(kEvening, "10.0.0.5", "TCP_MISS/200", 3, "http://a.example/", "x\\r\\n\\y") +
               native(kEvening, "10.0.0.5", "TCP_MISS/200", 4, "http://a.example/", "%D0%98%D0%B2%D0%B0%D0%BD") +
               native(kEvening, "10.0.0.5", "TCP_MISS/200", 5, "http://a.example/", "%C8%E2%E0%ED")
        << "Squid"
        << QList<Row>{{"A%B[C]", "a.example", 0, 1, day},
                      {"CTL%0AX%7F", "a.example", 0, 2, day},
                      {"X\\R\\N\\Y", "a.example", 0, 3, day},
                      {QStringLiteral("ИВАН"), "a.example", 0, 9, day}};
    // Raw control bytes are stored in the percent form that an escaped one keeps: byte 0x1F in a
    // login becomes %1F. Both spellings thus end up alike, and no control byte reaches a stored
    // name.
    QTest::newRow("squid, control bytes as themselves")
        << native(kEvening, "10.0.0.5", "TCP_MISS/200", 6, "http://bad\x01host\x7F.example/", "raw\x1Fx") +
               native(kEvening, "10.0.0.5", "TCP_MISS/200", 7, "http://a%09b.example/", "a%09b")
        << "Squid"
        << QList<Row>{{"A%09B", "a%09b.example", 0, 7, day}, {"RAW%1FX", "bad%01host%7F.example", 0, 6, day}};
    // The count is 2^63 - 1, the top of a signed 64-bit integer. It must come through exactly,
    // without a wrap to a negative number or rounding through a double.
    QTest::newRow("squid, the largest byte count")
        << native(kEvening, "10.0.0.5", "TCP_MISS/200", 9223372036854775807LL, "http://a.example/", "ivan") << "Squid"
        << QList<Row>{{"IVAN", "a.example", 0, 9223372036854775807LL, day}};
    QTest::newRow("squid combined, the largest byte count")
        << QByteArray("10.0.0.5 - ivan [01/Apr/2024:20:00:00 -0400] \"GET http://a.example/ HTTP/1.1\" 200 "
                      "9223372036854775807 \"-\" \"-\"\n")
        << "Squid common" << QList<Row>{{"IVAN", "a.example", 0, 9223372036854775807LL, day}};
    // The second count has three leading zeros, 22 digits in all, yet its value still fits.
    // Overflow therefore has to be judged by value and not by the number of digits.
    QTest::newRow("w3c, the largest byte counts")
        << QByteArray(
               "#Fields: date time c-ip cs-username cs-uri sc-bytes cs-bytes\n"
               "2024-04-02 00:00:00 10.0.0.5 ivan http://a.example/ 9223372036854775807 0009223372036854775807\n")
        << "W3C" << QList<Row>{{"IVAN", "a.example", 9223372036854775807LL, 9223372036854775807LL, day}};
    // The request line gives the site and the traffic line the bytes, joined by the same login and
    // session 1. The control byte in the login is in both lines, so both must be treated alike for
    // the join to hold.
    QTest::newRow("wingate, control bytes as themselves")
        << QByteArray("04/01/24 10:00:00\tWWW Proxy\tra\x01w\t1\tRequested:\thttp://h\x7Fst.example/p\tGET\r\n"
                      "04/01/24 10:00:01\tWWW Proxy\tra\x01w\t1\tTraffic\t-\t-\t1\t2\r\n")
        << "WinGate" << QList<Row>{{"RA%01W", "h%7Fst.example", 1, 2, day}};
    // A dash, the word anonymous in either case and a name ending in a question mark all mean that
    // no user is known, and the client's address stands in. An IPv4 address written in its
    // IPv6-mapped form is the same client as the plain one, hence 10 + 20 + 40 = 70 in one row.
    QTest::newRow("squid, nobody is the client")
        << native(kEvening, "::ffff:10.0.0.8", "TCP_MISS/200", 10, "http://a.example/", "-") +
               native(kEvening, "10.0.0.8", "TCP_MISS/200", 20, "http://a.example/", "ANONYMOUS") +
               native(kEvening, "10.0.0.8", "TCP_MISS/200", 40, "http://a.example/", "guest?") +
               native(kEvening, "2001:db8::1", "TCP_MISS/200", 80, "http://a.example/", "-")
        << "Squid" << QList<Row>{{"10.0.0.8", "a.example", 0, 70, day}, {"2001:DB8::1", "a.example", 0, 80, day}};
    // A 407 answer is left out even when a login was given, since that login was not accepted.
    // Lines whose URL is an error: marker are left out too, so just the 9 bytes of the last line
    // remain.
    QTest::newRow("squid, nobody's traffic left out")
        << native(kEvening, "10.0.0.5", "TCP_DENIED/407", 3900, "http://a.example/", "-") +
               native(kEvening, "10.0.0.5", "TCP_DENIED/407", 3900, "http://a.example/", "mistyped") +
               native(kEvening, "10.0.0.5", "NONE/400", 3500, "error:invalid-request", "-") +
               native(kEvening, "10.0.0.5", "NONE_NONE/000", 0, "error:transaction-end-before-headers", "-") +
               native(kEvening, "10.0.0.5", "TCP_MISS/200", 9, "http://b.example/", "ivan")
        << "Squid" << QList<Row>{{"IVAN", "b.example", 0, 9, day}};

    // The offset in each stamp counts: 03:59:59 +0000 is still 23:59:59 of April 1 locally, and
    // one second later April 2 begins. A dash for the size is 0 bytes but still makes a row, a
    // CONNECT target keeps its port in the site, and the 407 line is dropped.
    QTest::newRow("squid combined")
        << QByteArray(
               "10.0.0.5 - ivan petrov [01/Apr/2024:20:00:00 -0400] \"GET http://a.example/x HTTP/1.1\" 200 "
               "2326 \"http://ref.example/\" \"Mozilla/5.0 (X11; Linux)\" TCP_MISS:HIER_DIRECT\n"
               "10.0.0.5 - ivan petrov [02/Apr/2024:03:59:59 +0000] \"CONNECT b.example:443 HTTP/1.1\" 200 "
               "100 \"-\" \"-\"\n"
               "10.0.0.6 - - [02/Apr/2024:04:00:00 +0000] \"GET http://a.example/ HTTP/1.1\" 304 - \"-\" \"-\"\n"
               "10.0.0.6 - - [02/Apr/2024:04:00:01 +0000] \"GET http://a.example/ HTTP/1.1\" 407 3900 \"-\" \"-\"\n")
        << "Squid common"
        << QList<Row>{{"10.0.0.6", "a.example", 0, 0, next},
                      {"IVAN PETROV", "a.example", 0, 2326, day},
                      {"IVAN PETROV", "b.example:443", 0, 100, day}};
    // Here the cache status follows the size directly, with no quoted referrer or agent between.
    // The stamp is already April 2 in UTC, yet the row belongs to April 1.
    QTest::newRow("squid common, with its status")
        << QByteArray("10.0.0.5 - - [01/Apr/2024:22:00:00 -0400] \"GET http://a.example/ HTTP/1.0\" 200 77 "
                      "TCP_MISS:HIER_DIRECT\n")
        << "Squid common" << QList<Row>{{"10.0.0.5", "a.example", 0, 77, day}};

    // Columns are found by the #Fields line, not by a fixed order, and Tabs let the agent hold
    // spaces. The 407 line is left out, as is the last one, whose 99999 bytes have neither user
    // nor client to go to. Times are UTC, so midnight of April 2 falls on April 1.
    QTest::newRow("w3c, Tab-separated")
        << QByteArray("#Software: Microsoft Internet Security and Acceleration Server 2004\r\n"
                      "#Version: 1.0\r\n"
                      "#Fields: c-ip cs-username c-agent date time cs-uri sc-status sc-bytes cs-bytes\r\n"
                      "10.0.0.5\tACME\\ivan\tMozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\t2024-04-02\t00:00:00"
                      "\thttp://a.example/x\t200\t1000\t100\r\n"
                      "10.0.0.5\tanonymous\tMozilla/4.0 (compatible; MSIE 6.0)\t2024-04-02\t00:00:01"
                      "\thttp://a.example/x\t407\t3900\t300\r\n"
                      "10.0.0.7\tanonymous\tMozilla/4.0 (compatible; MSIE 6.0)\t2024-04-02\t00:00:02"
                      "\thttp://a.example/y\t200\t50\t5\r\n"
                      "-\t-\t-\t2024-04-02\t00:00:03\thttp://cache.example/\t200\t99999\t9\r\n")
        << "W3C" << QList<Row>{{"10.0.0.7", "a.example", 5, 50, day}, {"ACME\\IVAN", "a.example", 100, 1000, day}};
    // The mark stands before the first directive and must not hide it. An empty quoted login falls
    // back to the client, and an empty quoted count is 0.
    QTest::newRow("w3c, a byte order mark and empty quoted fields")
        << QByteArray("\xEF\xBB\xBF#Version: 1.0\n"
                      "#Fields: date time c-ip cs-username cs-uri sc-bytes cs-bytes\n"
                      "2024-04-02 00:00:00 10.0.0.5 \"\" http://a.example/ 10 \"\"\n")
        << "W3C" << QList<Row>{{"10.0.0.5", "a.example", 0, 10, day}};
    // These two columns are already local time, so no shift applies. Taken as UTC, 01:30 would
    // become 21:30 of the day before and the row would land on April 1.
    QTest::newRow("w3c, local date and time as written")
        << QByteArray("#Fields: date-local time-local c-ip cs-username cs-uri sc-bytes\n"
                      "2024-04-02 01:30:00 10.0.0.5 ivan http://a.example/ 10\n")
        << "W3C" << QList<Row>{{"IVAN", "a.example", 0, 10, next}};

    // The literal is split after the mark because a hex escape in C++ takes as many hex digits as
    // follow; joined to the date, the last escape would swallow its first digits.
    QTest::newRow("wingate, a byte order mark")
        << QByteArray("\xEF\xBB\xBF"
                      "04/01/24 10:00:00\tWWW Proxy\tivan\t1\tRequested:\thttp://a.example/x\r\n"
                      "04/01/24 10:00:05\tWWW Proxy\tivan\t1\tTraffic\t10.0.0.5\t-\t300\t46600\r\n")
        << "WinGate" << QList<Row>{{"IVAN", "a.example", 300, 46600, day}};
    // A bare path gives an empty site and not a made-up one. A column called just bytes is counted
    // as received.
    QTest::newRow("w3c, a path without host and bytes so named")
        << QByteArray("#Fields: date time c-ip cs-username cs-method cs-uri-stem sc-status bytes\n"
                      "2024-04-02 00:00:00 10.0.0.5 - GET /index.html 200 640\n")
        << "W3C" << QList<Row>{{"10.0.0.5", "", 0, 640, day}};
    // With a dash for the URL the site comes from r-host, so the traffic is not left without a
    // site. The header is split by spaces while the row is split by Tabs.
    QTest::newRow("w3c, the remote host where there is no URL")
        << QByteArray("#Fields: c-ip cs-username date time r-host cs-uri sc-bytes\n"
                      "10.0.0.5\tACME\\ivan\t2024-04-02\t00:00:00\tmail.example.net\t-\t77\n")
        << "W3C" << QList<Row>{{"ACME\\IVAN", "mail.example.net", 0, 77, day}};
    // An empty file is a format of its own and not an error: the import succeeds and stores
    // nothing.
    QTest::newRow("empty") << QByteArray() << "empty" << QList<Row>{};
    // Lines holding just a space, a Tab or a carriage return count as blank, so such a file is
    // treated like an empty one.
    QTest::newRow("blank lines only") << QByteArray("\n \r\n\t\n") << "empty" << QList<Row>{};
}

void tst_ProxyLogs::variants()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    QFETCH(QList<Row>, rows);
    TestDatabase t;
    const QString path = t.folder() + QStringLiteral("/access.log");
    writeFile(path, content);
    // Detection is checked apart from the import, so a row that fails here points to recognition
    // and not to parsing.
    QCOMPARE(QString::fromLatin1(FormatTable::detect(path).name), format);
    Batch b(t.db());
    const BatchResult r = b.run({path});
    // The message is read only when there is an error, since the optional may not be dereferenced
    // when empty.
    QVERIFY2(!r.error, r.error ? qPrintable(r.error->message()) : "");
    QCOMPARE(storedRows(t.db()), rows);
}

// "ACME\\ivanov" of a Squid log and "ACME\ivanov" of a W3C log are one user.
void tst_ProxyLogs::oneLoginAcrossFormats()
{
    TestDatabase t;
    const QString squid = t.folder() + QStringLiteral("/access.log");
    const QString w3c = t.folder() + QStringLiteral("/ex.log");
    // Four backslashes in the source are two in the Squid log; the W3C log below has a single one.
    // The spellings have to be brought to one form before the user is looked up.
    writeFile(squid, native(kEvening, "10.0.0.5", "TCP_MISS/200", 100, "http://a.example/", "ACME\\\\ivanov"));
    writeFile(w3c, "#Fields: date time c-ip cs-username cs-uri sc-bytes\n"
                   "2024-04-02 00:00:00 10.0.0.5 ACME\\ivanov http://a.example/ 20\n");
    Batch b(t.db());
    QVERIFY(!b.run({squid, w3c}).error);
    // Each file adds its own row, both of the one user.
    QCOMPARE(storedRows(t.db()), (QList<Row>{{"ACME\\IVANOV", "a.example", 0, 20, "04/01/24"},
                                             {"ACME\\IVANOV", "a.example", 0, 100, "04/01/24"}}));
    // Had the two spellings made two users, the concatenation would list both names, even if the
    // rows above looked alike.
    QCOMPARE(t.scalar(QStringLiteral("SELECT group_concat(name) FROM Users")), QStringLiteral("ACME\\IVANOV"));
}

// One day's traffic written as Squid's native log, as its combined log and as a W3C log: the same received bytes
// per user, site and day, summed here from the requests themselves.
void tst_ProxyLogs::sameTrafficInEveryFormat()
{
    struct Request
    {
        qint64 time;
        QByteArray client;
        QByteArray user; // "-" for none
        QByteArray host;
        qint64 bytes;
        int status;
    };
    QList<Request> requests;
    // Three of the five stand for no known user, each in its own spelling, so their traffic must
    // go to the client.
    const char* const users[] = {"-", "ivan", "petrov", "anonymous", "sidorov?"};
    // The cycles of 4 clients, 5 users and 3 sites have no common factor, so the 60 requests meet
    // each combination once. The times run from 14:00 local on April 1 to 06:20 on April 2, across
    // both UTC and local midnight. Each eleventh request, beginning with the first, is a 407.
    for (int i = 0; i < 60; ++i)
        requests.append({kEvening - 6 * 3600 + i * 997, "10.0.0." + QByteArray::number(i % 4), users[i % 5],
                         "s" + QByteArray::number(i % 3) + ".example", 100 + i * 37, i % 11 == 0 ? 407 : 200});
    QByteArray nativeLog;
    QByteArray combined;
    QByteArray w3c = "#Version: 1.0\n#Fields: date time c-ip cs-username cs-method cs-uri sc-status sc-bytes\n";
    // Keyed by user, site and local day.
    QMap<std::tuple<QString, QString, QString>, qint64> expected;
    for (const Request& q : requests) {
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(q.time, QTimeZone::utc());
        const QByteArray url = "http://" + q.host + "/page";
        const QByteArray status = QByteArray::number(q.status);
        nativeLog +=
            native(q.time, q.client, (q.status == 407 ? "TCP_DENIED/" : "TCP_MISS/") + status, q.bytes, url, q.user);
        combined += q.client + " - " + q.user + " [" + utc.toString(u"dd/MMM/yyyy:HH:mm:ss").toLatin1() +
                    " +0000] \"GET " + url + " HTTP/1.1\" " + status + ' ' + QByteArray::number(q.bytes) +
                    " \"-\" \"Mozilla/5.0 (X11)\"\n";
        // W3C date and time are written in UTC, matching the plain date and time columns named in
        // the header.
        w3c += utc.toString(u"yyyy-MM-dd HH:mm:ss").toLatin1() + ' ' + q.client + ' ' + q.user + " GET " + url + ' ' +
               status + ' ' + QByteArray::number(q.bytes) + '\n';
        // Skipped only after its lines went into all three logs, so the importer has to leave it
        // out by itself to match the sums.
        if (q.status == 407)
            continue;
        const bool nobody = q.user == "-" || q.user == "anonymous" || q.user.endsWith('?');
        const QString who = QString::fromLatin1(nobody ? q.client : q.user).toUpper();
        // Without a zone argument the time is local, so this day depends on the TZ set in
        // initTestCase.
        const QString day = QDateTime::fromSecsSinceEpoch(q.time).toString(u"MM/dd/yy");
        expected[{who, QString::fromLatin1(q.host), day}] += q.bytes;
    }
    for (const QByteArray& content : {nativeLog, combined, w3c}) {
        TestDatabase t;
        const QString path = t.folder() + QStringLiteral("/log");
        writeFile(path, content);
        Batch b(t.db());
        QVERIFY(!b.run({path}).error);
        QMap<std::tuple<QString, QString, QString>, qint64> got;
        // Summing makes the comparison independent of how many rows the importer keeps per key.
        // The sent bytes are not compared, as these logs carry received bytes alone.
        for (const Row& row : storedRows(t.db()))
            got[{std::get<0>(row), std::get<1>(row), std::get<4>(row)}] += std::get<3>(row);
        QCOMPARE(got, expected);
    }
}

void tst_ProxyLogs::stillBeingWritten_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<bool>("staged");
    // Both lines belong to one session, and the last carries the bytes. Cutting it leaves a
    // request whose traffic has not arrived, which a later import must still join to its site.
    const QByteArray wingate = "04/01/24 10:00:00\tWWW Proxy\tivan\t1\tRequested:\thttp://a.example/x\r\n"
                               "04/01/24 10:00:05\tWWW Proxy\tivan\t1\tTraffic\t10.0.0.5\t-\t300\t46600\r\n";
    QTest::newRow("wingate") << wingate << false;
    QTest::newRow("wingate, staged") << wingate << true;
    QTest::newRow("squid") << native(kEvening, "10.0.0.5", "TCP_MISS/200", 500, "http://a.example/", "ivan") +
                                  native(kEvening + 9, "10.0.0.5", "TCP_MISS/200", 46600, "http://b.example/", "ivan")
                           << false;
    QTest::newRow("w3c") << QByteArray("#Fields: date time c-ip cs-username cs-uri sc-bytes cs-bytes\n"
                                       "2024-04-02 00:00:00 10.0.0.5 ivan http://a.example/ 500 10\n"
                                       "2024-04-02 00:00:09 10.0.0.5 ivan http://b.example/ 46600 300\n")
                         << false;
}

// A log imported at noon, its last line cut anywhere, and again at night equals one import of the finished
// file; the noon import says the line is not in yet and keeps its length in the ledger.
void tst_ProxyLogs::stillBeingWritten()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, staged);
    TestDatabase whole;
    const QString finished = whole.folder() + QStringLiteral("/finished.log");
    writeFile(finished, log);
    Batch once(whole.db());
    once.batch.options.staged = staged;
    QVERIFY(!once.run({finished}).error);
    const QList<Row> expected = storedRows(whole.db());
    // Guards against an empty result matching another empty result in the comparisons below.
    QVERIFY(!expected.isEmpty());

    // The search begins before the final newline, so it finds the end of the line before the last;
    // one past it is where the last line starts.
    const qsizetype lastStart = log.lastIndexOf('\n', log.size() - 2) + 1;
    // At least one byte of the last line is present and its newline never is. Some cuts still look
    // whole: the W3C line's final 300 cut to 30 is a valid number, so only the line end can tell
    // that a line is finished.
    for (qsizetype cut = lastStart + 1; cut < log.size() - 1; ++cut) {
        TestDatabase t;
        const QString path = t.folder() + QStringLiteral("/access.log");
        writeFile(path, log.left(cut));
        Batch noon(t.db());
        noon.batch.options.staged = staged;
        const BatchResult atNoon = noon.run({path});
        QVERIFY2(!atNoon.error, atNoon.error ? qPrintable(atNoon.error->message()) : "");
        QCOMPARE(atNoon.unended, QStringList{path});
        QVERIFY(noon.notes.contains(ImportTexts::unendedNote(path)));
        // The length counts from the start of the unfinished line: a cut seven bytes into it must
        // give 7.
        QCOMPARE(t.scalar(QStringLiteral("SELECT unended_bytes FROM Imports")), QString::number(cut - lastStart));

        // Written further, but still unended: already imported, nothing grown.
        if (cut + 1 < log.size() - 1) {
            // One more byte changes the file's size but completes no line, so the run has to skip
            // the file and leave the ledger as the noon import made it for the night import below.
            writeFile(path, log.left(cut + 1));
            Batch again(t.db());
            const BatchResult r = again.run({path});
            QVERIFY(!r.error);
            QCOMPARE(r.files.size(), 0);
            QCOMPARE(r.skipped.size(), 1);
        }

        writeFile(path, log);
        Batch night(t.db());
        night.batch.options.staged = staged;
        const BatchResult atNight = night.run({path});
        QVERIFY(!atNight.error);
        QVERIFY(atNight.unended.isEmpty());
        QCOMPARE(atNight.files.size(), 1);
        // Read on from where the noon's import ended (a WinGate log: read whole, in place of it).
        QVERIFY(atNight.files[0].continued != atNight.files[0].replaced.has_value());
        QCOMPARE(storedRows(t.db()), expected);
    }

    // A finished file that merely lacks its last line end: --complete takes the line, in place of the import
    // that left it out.
    TestDatabase t;
    const QString path = t.folder() + QStringLiteral("/access.log");
    // Takes off the whole line end, two bytes for CRLF and one for LF, so the text of the last
    // line is complete.
    writeFile(path, log.chopped(log.endsWith("\r\n") ? 2 : 1));
    Batch noon(t.db());
    QVERIFY(!noon.run({path}).error);
    Batch complete(t.db());
    complete.batch.options.complete = true;
    complete.batch.options.staged = staged;
    const BatchResult r = complete.run({path});
    QVERIFY(!r.error);
    QVERIFY(r.unended.isEmpty());
    QCOMPARE(r.files.size(), 1);
    // The file did not grow, so the earlier import has to give way to a new one; adding to it
    // would count the first line twice.
    QVERIFY(r.files[0].replaced.has_value());
    QCOMPARE(storedRows(t.db()), expected);
}

// Lines of nobody's traffic are counted in the ledger with their bytes.
void tst_ProxyLogs::leftOutCounted()
{
    TestDatabase t;
    const QString path = t.folder() + QStringLiteral("/access.log");
    writeFile(path, native(kEvening, "10.0.0.5", "TCP_DENIED/407", 3900, "http://a.example/", "-") +
                        native(kEvening, "10.0.0.5", "NONE/400", 1200, "error:invalid-request", "-") +
                        native(kEvening, "10.0.0.5", "TCP_MISS/200", 9, "http://b.example/", "ivan"));
    Batch b(t.db());
    QVERIFY(!b.run({path}).error);
    // The five numbers are joined into one string: 2 lines left out, 3900 + 1200 = 5100 bytes in
    // them, 0 unended, 3 lines read in total and 9 bytes received. The line total includes those
    // left out. In SQL a NULL in any column would make the whole string NULL and fail the
    // comparison.
    QCOMPARE(t.scalar(QStringLiteral("SELECT left_out_lines || ' ' || left_out_bytes || ' ' || unended_bytes || ' ' || "
                                     "lines || ' ' || log_recv FROM Imports")),
             QStringLiteral("2 5100 0 3 9"));
}

// A request whose URL names no host is stored with an empty site, and the reports name it "(без адреса)".
void tst_ProxyLogs::requestWithoutSite()
{
    TestDatabase t;
    const QString path = t.folder() + QStringLiteral("/ex.log");
    writeFile(path, "#Fields: date time c-ip cs-username cs-uri sc-bytes\n"
                    "2024-04-01 12:00:00 10.0.0.5 ivan /index.html 4096\n"
                    "2024-04-01 12:00:01 10.0.0.5 ivan http://a.example/ 2048\n");
    // The test's own connection is closed before the program opens the same database, and opened
    // again below to read what it stored.
    t.db().Close();
    QCOMPARE(runKelvora({"import", "--database", t.path(), path}).exitCode, 0);
    t.db().open(Location(t.path()));
    QCOMPARE(storedRows(t.db()),
             (QList<Row>{{"IVAN", "", 0, 4096, "04/01/24"}, {"IVAN", "a.example", 0, 2048, "04/01/24"}}));
    t.db().Close();
    QTemporaryDir out;
    const CliResult r = runKelvora({"report", "--database", t.path(), "--from", "2024-04-01", "--to", "2024-04-01",
                                    "--all-users", "--summary", "--csv", "--out", out.path()});
    QCOMPARE(r.exitCode, 0);
    QByteArray html;
    QByteArray csv;
    // CSV files go into one buffer and everything else into the other, so the checks do not depend
    // on the names the report gives its files.
    for (const QString& name : QDir(out.path()).entryList(QDir::Files)) {
        QFile f(out.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        (name.endsWith(QLatin1String(".csv")) ? csv : html) += f.readAll();
    }
    const QByteArray shown = QStringLiteral("(без адреса)").toUtf8();
    // The user's report, the summary's chart of sites, and the sites' CSV.
    QVERIFY2(html.count(shown) >= 2, html.constData());
    QVERIFY2(csv.contains(shown), csv.constData());
    QVERIFY2(html.contains("<td>" + shown + "</td>"), html.constData());
    // An empty site has nothing to link to: neither the placeholder text nor an empty host may end
    // up in a link.
    QVERIFY(!html.contains("http://(") && !html.contains("href=\"http://\""));
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it;
// without that the meta-object code would not be linked in.
QTEST_GUILESS_MAIN(tst_ProxyLogs)
#include "tst_proxylogs.moc"

// Every row of the table of formats, line by line through its own parser: what a line becomes (a record, a
// line skipped or left out, bad input with its reason), beside the file-level tests of the import.

#include "import/formats/FormatTable.h"
#include "import/formats/LogParser.h"

#include <QSet>
#include <QTest>

#include <string>

// Feeds single log lines to the parser of the format they name and compares the outcome, then
// checks that no row of the table went without a line. Qt Test calls the private slots in
// declaration order, with parse_data first filling the table that parse runs through once per row.
// parse leaves the format names it has met in m_covered, and everyRowHasLines reads them, so it
// must stay declared after parse and fails when run on its own. A format added to the table
// therefore needs at least one line in parse_data.
class tst_FormatRows : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void everyRowHasLines();
    void knownFormatsFromTheTable();

private:
    // Outlives a single data row because Qt Test runs all the slots on one object.
    QSet<QString> m_covered;
};

namespace {

// Exact, case-sensitive match; the first row with the name wins. The pointer refers into the
// table's own storage and nothing is copied, so the caller does not own it.
const LogFormatRow* rowNamed(const QString& name)
{
    for (const LogFormatRow& row : FormatTable::rows())
        if (QString::fromLatin1(row.name) == name)
            return &row;
    // A misspelt format name in the data ends here, and parse turns the null into a failure that
    // prints the name.
    return nullptr;
}

} // namespace

void tst_FormatRows::parse_data()
{
    // Columns are looked up by name and type: each must agree with its QFETCH or QTEST in parse,
    // and each row must give its values in this order.
    QTest::addColumn<QString>("format");
    // Directives noted before the line, in file order (W3C's "#Fields:").
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QByteArray>("line");
    // The LineResult travels as a plain int, so both sides are cast before they are compared.
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("sent");
    // For bad input: the reason.
    QTest::addColumn<QString>("what");
    const int record = int(LineResult::Record);
    const int skip = int(LineResult::Skip);
    const int bad = int(LineResult::Bad);

    // Nine names, matched by position with the values of a line: in the first row sc-bytes is 5000
    // and becomes received, cs-bytes is 300 and becomes sent.
    const QByteArray fields = "#Fields: date time c-ip cs-username cs-method cs-uri sc-status sc-bytes cs-bytes";
    QTest::newRow("W3C request") << "W3C" << fields
                                 << QByteArray("2024-04-01 10:00:00 10.0.0.5 ivanov GET http://www.example.com/a.html "
                                               "200 5000 300")
                                 << record << QByteArray("ivanov") << QByteArray("www.example.com") << qint64(5000)
                                 << qint64(300) << QString();
    QTest::newRow("W3C directive") << "W3C" << fields << QByteArray("#Software: a proxy") << skip << QByteArray()
                                   << QByteArray() << qint64(0) << qint64(0) << QString();
    // The empty layout makes parse skip noteLayout, so the parser meets data with no field names
    // known.
    QTest::newRow("W3C line before its fields")
        << "W3C" << QByteArray() << QByteArray("2024-04-01 10:00:00 10.0.0.5 - GET http://a.example/ 200 1 2") << bad
        << QByteArray() << QByteArray() << qint64(0) << qint64(0)
        << QStringLiteral("строка данных до директивы #Fields:");
    // Ten values against the nine names; the word "extra" is the one too many.
    QTest::newRow("W3C more fields than named")
        << "W3C" << fields << QByteArray("2024-04-01 10:00:00 10.0.0.5 - GET http://a.example/ 200 1 2 extra") << bad
        << QByteArray() << QByteArray() << qint64(0) << qint64(0)
        << QStringLiteral("полей больше, чем названо в директиве #Fields:");
    // Month 13 fits the shape of a date but is not one.
    QTest::newRow("W3C bad date") << "W3C" << fields
                                  << QByteArray("2024-13-01 10:00:00 10.0.0.5 - GET http://a.example/ 200 1 2") << bad
                                  << QByteArray() << QByteArray() << qint64(0) << qint64(0)
                                  << QStringLiteral("дата или время не распознаны");

    // Only one byte count is expected from this form: 5120 goes to received and sent stays 0.
    const QByteArray squid = "1712016000.123    120 10.0.0.5 TCP_MISS/200 5120 GET http://a.example/x ivanov "
                             "DIRECT/1.2.3.4 text/html";
    QTest::newRow("Squid request") << "Squid" << QByteArray() << squid << record << QByteArray("ivanov")
                                   << QByteArray("a.example") << qint64(5120) << qint64(0) << QString();
    QTest::newRow("Squid not its form") << "Squid" << QByteArray() << QByteArray("hello world") << bad << QByteArray()
                                        << QByteArray() << qint64(0) << qint64(0)
                                        << QStringLiteral("строка не в формате журнала Squid");

    QTest::newRow("Squid common request")
        << "Squid common" << QByteArray()
        << QByteArray("10.0.0.5 - ivanov [01/Apr/2024:10:00:00 +0000] \"GET http://a.example/x HTTP/1.1\" 200 5120")
        << record << QByteArray("ivanov") << QByteArray("a.example") << qint64(5120) << qint64(0) << QString();
    QTest::newRow("Squid common not its form")
        << "Squid common" << QByteArray() << QByteArray("hello world") << bad << QByteArray() << QByteArray()
        << qint64(0) << qint64(0) << QStringLiteral("строка не в формате common или combined журнала Squid");

    // The last two columns are sent, then received: 10 and 20 in the line give received 20 and
    // sent 10.
    QTest::newRow("WinGate traffic") << "WinGate" << QByteArray()
                                     << QByteArray("03/01/24 12:00:02\tWWW Proxy\tivanov\t1\tTraffic\t-\t-\t10\t20")
                                     << record << QByteArray("ivanov") << QByteArray() << qint64(20) << qint64(10)
                                     << QString();
    // A request gives a record with a site but no bytes, the reverse of the traffic line above,
    // which has bytes and an empty site.
    QTest::newRow("WinGate request") << "WinGate" << QByteArray()
                                     << QByteArray(
                                            "03/01/24 12:00:01\tWWW Proxy\tivanov\t1\tRequested:\thttp://a.example/x")
                                     << record << QByteArray("ivanov") << QByteArray("a.example") << qint64(0)
                                     << qint64(0) << QString();
    QTest::newRow("WinGate configuration")
        << "WinGate" << QByteArray() << QByteArray("03/01/24 12:00:00\tConfiguration\tx\ty") << skip << QByteArray()
        << QByteArray() << qint64(0) << qint64(0) << QString();
    // The session is the fourth tab-separated column, here "x1" where the other lines have 1.
    QTest::newRow("WinGate session not a number")
        << "WinGate" << QByteArray() << QByteArray("03/01/24\tWWW Proxy\tivanov\tx1\tOther") << bad << QByteArray()
        << QByteArray() << qint64(0) << qint64(0) << QStringLiteral("номер сессии не является целым числом");
}

void tst_FormatRows::parse()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, layout);
    QFETCH(QByteArray, line);
    QFETCH(int, result);
    const LogFormatRow* row = rowNamed(format);
    // Leaves the function on failure, so the null row is never dereferenced and an unknown name is
    // not counted as covered.
    QVERIFY2(row, qPrintable(format));
    m_covered << format;
    // A new parser for every line, so a layout noted for one row cannot help the next one pass.
    const std::unique_ptr<LogParser> parser = row->makeParser();
    if (!layout.isEmpty())
        parser->noteLayout(std::string_view(layout.constData(), std::size_t(layout.size())));
    LogRecord r;
    QString what;
    const LineResult got = parser->parse(std::string_view(line.constData(), std::size_t(line.size())), r, what);
    QCOMPARE(int(got), result);
    // A bad line is judged by its reason alone; the empty login and site and the zeros in its row
    // only fill the columns.
    if (got == LineResult::Bad) {
        QTEST(what, "what");
        return;
    }
    if (got != LineResult::Record)
        return;
    // Built from pointer and length, so the text needs no terminating zero.
    QTEST(QByteArray(r.login.data(), qsizetype(r.login.size())), "login");
    QTEST(QByteArray(r.site.data(), qsizetype(r.site.size())), "site");
    QTEST(qint64(r.received), "received");
    QTEST(qint64(r.sent), "sent");
}

void tst_FormatRows::everyRowHasLines()
{
    // Stops at the first row without a line and prints its name.
    for (const LogFormatRow& row : FormatTable::rows())
        QVERIFY2(m_covered.contains(QString::fromLatin1(row.name)), row.name);
}

// Whole texts are compared, so any change of wording or of the formats listed must be repeated
// here. The lines above use four format names but the first text lists three, with Squid given
// once; the text for compressed files leaves WinGate out.
void tst_FormatRows::knownFormatsFromTheTable()
{
    // The system's own texts, made from the table's rows.
    QCOMPARE(FormatTable::unrecognisedText(),
             QStringLiteral("формат журнала не распознан (ожидается журнал WinGate, Squid или W3C)"));
    QCOMPARE(FormatTable::compressedUnknownText(), QStringLiteral("сжатый файл не является журналом Squid или W3C"));
}

// Runs with a core application only, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FormatRows)
#include "tst_formatrows.moc"

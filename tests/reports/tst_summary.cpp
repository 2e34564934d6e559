/*
 * Runs the report generator over a small fixture database and compares the files it writes with
 * figures that a separate model computes from the same rows. Smaller tests pin the building blocks
 * first: CSV quoting, the byte unit of a chart and the split of a period into columns. The larger
 * ones call runReport into a temporary directory, read the files back and check contents, names,
 * permissions and clean-up after a failure. The last two hand the output to Python's csv module
 * and to Chromium, so the result does not rest on this file's own parser alone.
 */
#include "Chromium.h"
#include "ReportFixture.h"
#include "SummaryModel.h"

#include "data/UserDirectory.h"
#include "reports/CsvWriter.h"
#include "reports/ReportFiles.h"
#include "common/DayText.h"
#include "reports/ReportRun.h"
#include "reports/SummaryReport.h"
#include "reports/SvgChart.h"
#include "common/Progress.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Table = QList<QStringList>;

// Reads a CSV file as a spreadsheet would: a byte order mark, ";" fields, quoted fields with
// doubled quotes, CR LF after every line. A file breaking the form gives one row saying how.
Table readCsv(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {{"<cannot open>"}};
    QByteArray bytes = f.readAll();
    // Each broken rule returns a one-row table with a marker text, so the caller's comparison
    // fails and prints the reason instead of a list of garbled fields.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return {{"<no byte order mark>"}};
    // The three bytes of the mark are cut off before decoding; left in, they would become an
    // invisible first character of the first header and break its comparison.
    const QString text = QString::fromUtf8(bytes.mid(3));
    Table rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote has to be tried before a closing one. In "a""b" the second quote is
            // followed by a third, so one quote joins the field and the extra step skips its twin;
            // only a quote with no twin ends the quoting.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.isEmpty()) {
            // A quote opens a quoted field only while the field is still empty; further in, it
            // falls through to the last branch and stays an ordinary character.
            quoted = true;
        } else if (c == ';') {
            row << field;
            field.clear();
        } else if (c == '\r') {
            // Line ends inside quotes were taken by the quoted branch above, so a CR here can only
            // end a row and its LF must follow at once.
            if (i + 1 >= text.size() || text[i + 1] != '\n')
                return {{"<CR without LF>"}};
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else if (c == '\n') {
            return {{"<LF without CR>"}};
        } else {
            field += c;
        }
    }
    // Each proper line end empties both row and field, so anything left over is text after the
    // last CR LF.
    if (!row.isEmpty() || !field.isEmpty())
        return {{"<last line without CR LF>"}};
    return rows;
}

QString num(std::int64_t v)
{
    return QString::number(v);
}

// The fixture's groups: overlapping memberships, a member without traffic, an empty group,
// names that are markup and a formula.
QList<model::Membership> addGroups(ReportFixture& f)
{
    QList<model::Membership> members;
    auto id = [&](const QString& login) {
        for (const auto& u : f.users)
            if (u.login == login)
                return u.id;
        // No user has this login. The result goes straight into the membership table and the
        // model's list, so a misspelt name below would make a membership of user -1 rather than
        // stop the test.
        return -1;
    };
    // GEN1 stands in three groups and IDLE in two, so the groups' sums add up to more than the
    // period's total. The comparison at the end of summaryEqualsTheModel counts on this.
    const QList<QPair<QString, QStringList>> groups = {
        {"Отдел <продаж> & \"склад\"", {"TWELVE", "GEN0", "GEN1", "IDLE"}},
        {"=SUM(A1);бухгалтерия", {"GEN1", "GEN2", "ODD", "ONE"}},
        {"Только без траффика", {"IDLE"}},
        {"Пустая", {}},
        {"Директор", {"GEN1"}},
    };
    // Each membership goes both to the database, which the report reads, and to the returned list,
    // which the model reads. The two must stay in step. The empty group reaches only the database,
    // since it has no membership to return.
    for (const auto& [name, logins] : groups) {
        const int g = f.t.addGroup(name);
        for (const QString& login : logins) {
            f.t.addMember(id(login), g);
            members.append({name, g, id(login)});
        }
    }
    // A login a spreadsheet would run as a formula.
    const int formula = f.add("=1+1", "-Формула; \"кавычки\"");
    // A row without a site first: its empty text takes no room of its own before the next site's.
    f.traffic("Traf", formula, "", 3, 5000, "01/02/05");
    // The site name begins with "@", so site names need the same guard against formulas as logins
    // and group names.
    f.traffic("Traf", formula, "@evil.example", 5, 777777, "01/02/05");
    return members;
}

// Gives an empty string for an unknown id, as does loginOf below.
QString displayOf(const ReportFixture& f, int id)
{
    for (const auto& u : f.users)
        if (u.id == id)
            return u.display;
    return {};
}

QString loginOf(const ReportFixture& f, int id)
{
    for (const auto& u : f.users)
        if (u.id == id)
            return u.login;
    return {};
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    // An unreadable file gives a marker instead of no bytes, so it cannot pass for an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot open>");
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot named with _data
// supplies the rows for its namesake. The tests share no members: each one that needs a database
// builds its own ReportFixture, so one may change its data without touching the rest.
class tst_Summary : public QObject
{
    Q_OBJECT
private slots:
    void csvText_data();
    void csvText();
    void byteUnits_data();
    void byteUnits();
    void columnSteps_data();
    void columnSteps();
    void summaryEqualsTheModel_data();
    void summaryEqualsTheModel();
    void withoutTheOptionsTheRunIsAsBefore();
    void csvNamesAreNewAndPrivate();
    void failuresLeaveNoExtraFile();
    void csvOpensInPython();
    void renderedInChromium();
};

// Two independent rules are covered. A separator, quote, CR or LF puts the field in quotes and
// doubles the quotes inside; a leading "=", "+", "-", "@" or tab gets an apostrophe in front so
// that a spreadsheet shows text.
void tst_Summary::csvText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Иванов"
                           << "Иванов";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("separator") << "a;b"
                               << "\"a;b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("formula") << "=1+1"
                             << "'=1+1";
    QTest::newRow("plus") << "+7 999"
                          << "'+7 999";
    QTest::newRow("minus") << "-2"
                           << "'-2";
    QTest::newRow("at") << "@evil"
                        << "'@evil";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    // Both rules at once: the apostrophe belongs to the value, so it stands inside the quotes.
    QTest::newRow("formula with separator") << "=A1;B1"
                                            << "\"'=A1;B1\"";
    // Only the first character counts; signs further in leave the value as it is.
    QTest::newRow("sign inside") << "a=b-c"
                                 << "a=b-c";
    // A value that already starts with an apostrophe gets no second one.
    QTest::newRow("apostrophe") << "'quoted"
                                << "'quoted";
}

void tst_Summary::csvText()
{
    QFETCH(QString, value);
    QFETCH(QString, field);
    QCOMPARE(Csv::text(value), field);
}

// The unit changes at powers of 1024, and each boundary is tried from both sides. Kilobytes are
// the smallest unit, even for zero, and gigabytes the largest, so five terabytes still read as
// gigabytes.
void tst_Summary::byteUnits_data()
{
    QTest::addColumn<qint64>("largest");
    QTest::addColumn<QString>("unit");
    QTest::newRow("nothing") << qint64(0) << "Кбайт";
    QTest::newRow("bytes") << qint64(500) << "Кбайт";
    QTest::newRow("just under a megabyte") << qint64(1024 * 1024 - 1) << "Кбайт";
    QTest::newRow("a megabyte") << qint64(1024 * 1024) << "Мбайт";
    // 1000 * 1000 is 1,000,000, below the 1,048,576 of a megabyte; a decimal limit would fail
    // here.
    QTest::newRow("a million is less") << qint64(1000 * 1000) << "Кбайт";
    QTest::newRow("just under a gigabyte") << qint64(1024LL * 1024 * 1024 - 1) << "Мбайт";
    QTest::newRow("a gigabyte") << qint64(1024LL * 1024 * 1024) << "Гбайт";
    QTest::newRow("terabytes") << qint64(5LL << 40) << "Гбайт";
}

void tst_Summary::byteUnits()
{
    QFETCH(qint64, largest);
    QFETCH(QString, unit);
    QCOMPARE(SvgChart::byteUnitFor(largest).name, unit);
    const QString svg = SvgChart::columns({{"01.01", "t", largest, largest / 2}}, "a", "b");
    // The brackets on both sides require the unit to be the whole text of an element, not a part
    // of some longer label.
    QVERIFY(svg.contains(">" + unit + "<"));
}

// A period of up to 62 days is drawn by day, 63 to 366 days by week and a longer one by month.
// Weeks run from Monday to Sunday, and the first and last columns are cut to the period, so they
// may be shorter than the rest.
void tst_Summary::columnSteps_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QDate>("firstEnds");
    QTest::addColumn<QDate>("lastStarts");
    QTest::newRow("one day") << QDate(2004, 12, 10) << QDate(2004, 12, 10) << int(SummaryStep::Day) << 1
                             << QDate(2004, 12, 10) << QDate(2004, 12, 10);
    // 31 days of December and 31 of January: the longest period here that still has daily columns.
    QTest::newRow("62 days") << QDate(2004, 12, 1) << QDate(2005, 1, 31) << int(SummaryStep::Day) << 62
                             << QDate(2004, 12, 1) << QDate(2005, 1, 31);
    // 1 December 2004 is a Wednesday: its week ends on Sunday the 5th.
    QTest::newRow("63 days") << QDate(2004, 12, 1) << QDate(2005, 2, 1) << int(SummaryStep::Week) << 10
                             << QDate(2004, 12, 5) << QDate(2005, 1, 31);
    // 1 January 2004 is a Thursday, so the first column has 4 days. The other 362 make 51 full
    // weeks and a rest of 5 days from Monday 27 December: 1 + 51 + 1 = 53 columns.
    QTest::newRow("a leap year") << QDate(2004, 1, 1) << QDate(2004, 12, 31) << int(SummaryStep::Week) << 53
                                 << QDate(2004, 1, 4) << QDate(2004, 12, 27);
    // At 367 days the step becomes a month, and the thirteenth column holds 1 January 2005 alone.
    QTest::newRow("a year and a day") << QDate(2004, 1, 1) << QDate(2005, 1, 1) << int(SummaryStep::Month) << 13
                                      << QDate(2004, 1, 31) << QDate(2005, 1, 1);
    QTest::newRow("three years") << QDate(2003, 1, 15) << QDate(2005, 12, 31) << int(SummaryStep::Month) << 36
                                 << QDate(2003, 1, 31) << QDate(2005, 12, 1);
}

void tst_Summary::columnSteps()
{
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(int, step);
    QFETCH(int, columns);
    QFETCH(QDate, firstEnds);
    QFETCH(QDate, lastStarts);
    QCOMPARE(int(summaryStep(first, last)), step);
    // A day of traffic on every day: each column holds exactly its own days, none lost.
    QList<SummaryDay> days;
    // Three extra days on each side of the period must be left out; if they leaked in, the first
    // or last column would hold too much.
    for (QDate d = first.addDays(-3); d <= last.addDays(3); d = d.addDays(1))
        days.append({d, 1000, 1});
    const QList<SummaryBucket> b = summaryBuckets(first, last, SummaryStep(step), days);
    QCOMPARE(b.size(), columns);
    QCOMPARE(b.first().first, first);
    QCOMPARE(b.first().last, firstEnds);
    QCOMPARE(b.last().first, lastStarts);
    QCOMPARE(b.last().last, last);
    std::int64_t sum = 0;
    for (int i = 0; i < b.size(); ++i) {
        // With 1000 bytes received a day, a column's sum gives its length: 1 to 5 December must
        // hold 5000.
        QCOMPARE(b[i].recv, 1000 * (b[i].first.daysTo(b[i].last) + 1));
        if (i > 0)
            QCOMPARE(b[i].first, b[i - 1].last.addDays(1));
        sum += b[i].send;
    }
    // One byte sent a day makes the total equal to the number of days, 63 for the period from 1
    // December to 1 February.
    QCOMPARE(sum, first.daysTo(last) + 1);
}

void tst_Summary::summaryEqualsTheModel_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("selected");
    // GEN1 is named twice on purpose: a login selected twice must not have its traffic counted
    // twice.
    const QStringList some{"TWELVE", "GEN3", "IDLE", "GHOST", "ONE", "=1+1", "EDGE", "ODD", "GEN1", "GEN1"};
    QTest::newRow("two months, some") << "Traf" << qint64(9) << 0.0 << "12/01/04"
                                      << "01/31/05" << some;
    // The empty list stands for every login; the test fills it in from the fixture, so runReport
    // never receives an empty selection here.
    QTest::newRow("everyone, threshold") << "Traf" << qint64(9) << 2048.0 << "11/30/04"
                                         << "02/01/05" << QStringList{};
    // This limit is 2 to the power of 32, one more than an unsigned 32-bit number can hold, so it
    // must travel as 64 bits all the way.
    QTest::newRow("temporary, years") << "Tmp" << qint64(4294967296LL) << 0.0 << "01/01/03"
                                      << "12/31/06" << QStringList{};
    QTest::newRow("one day") << "Traf" << qint64(9) << 0.0 << "01/15/05"
                             << "01/15/05" << some;
    QTest::newRow("no traffic") << "Traf" << qint64(9) << 0.0 << "06/01/04"
                                << "06/30/04" << some;
    // A reversed period is not an error: the run must still write all its files and agree with the
    // model.
    QTest::newRow("first after last") << "Traf" << qint64(9) << 0.0 << "01/31/05"
                                      << "12/01/04" << some;
}

void tst_Summary::summaryEqualsTheModel()
{
    QFETCH(QString, table);
    QFETCH(qint64, limit);
    QFETCH(double, threshold);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, selected);
    ReportFixture f;
    const QList<model::Membership> members = addGroups(f);
    if (selected.isEmpty())
        selected = f.allLogins();
    // The dates are kept in two forms: the text appears unchanged in the page's heading, while the
    // model needs real dates. Every row above must hold a valid date, as the result is
    // dereferenced unchecked.
    const QDate first = *DayText::toDate(from);
    const QDate last = *DayText::toDate(to);
    const model::SummaryFigures m = model::summary(f.users, f.rows[table], selected, first, last, members);

    Table days{{"День", "Входящий траффик", "Исходящий траффик"}};
    QStringList dayRows;
    // Only days the model has an entry for get a row. The same loop builds the CSV rows with plain
    // numbers and the HTML rows with formatted ones, so both are held to the same days in the same
    // order.
    for (auto it = m.days.cbegin(); it != m.days.cend(); ++it) {
        days.append({it.key().toString("dd.MM.yyyy"), num(it->recv), num(it->send)});
        dayRows << "<tr><td>" + it.key().toString("dd.MM.yyyy") + "</td><td align=right>" + model::bytes(it->recv) +
                       "</td><td align=right>" + model::bytes(it->send) + "</td></tr>";
    }
    Table groups{{"Группа", "Пользователей с траффиком", "Входящий траффик", "Исходящий траффик", "Доля входящего, %"}};
    groups << m.groups;
    Table traffic{{"Пользователь", "Логин", "Входящий траффик", "Исходящий траффик"}};
    {
        QList<int> ids = m.users.keys();
        // Sorted by received bytes, largest first. The sort is stable, so users with equal sums
        // keep the order of keys(); the report has to break ties the same way.
        std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return m.users[a].recv > m.users[b].recv; });
        for (int id : ids)
            traffic.append({model::sheetText(displayOf(f, id)), model::sheetText(loginOf(f, id)), num(m.users[id].recv),
                            num(m.users[id].send)});
        // Added after the sort, so the total stays last whatever its size.
        traffic.append({"Итого:", "", num(m.total.recv), num(m.total.send)});
    }

    // Also on many threads: through the index, and in ranges of rows whose sums are merged.
    for (const auto& [rows, threads] : QList<QPair<ReportRows, int>>{{ReportRows::Index, 0},
                                                                     {ReportRows::Index, 8},
                                                                     {ReportRows::WholeTable, 0},
                                                                     {ReportRows::WholeTable, 16}}) {
        // A fresh directory for each way of reading keeps one run's files apart from the next.
        QTemporaryDir out;
        ReportInput input{first,
                          last,
                          {table == "Tmp" ? TargetTable::Tmp : TargetTable::Traf, limit, threshold, true, true},
                          selected,
                          rows};
        input.scanThreads = threads;
        UserDirectory users(f.t.db());
        const ReportPaths paths = runReport(f.t.db(), users, input, out.path(), Progress{});
        // The order is fixed: users, sites, groups, days. The size is checked first because the
        // lines below index into the list.
        QCOMPARE(paths.csv.size(), 4);
        QCOMPARE(readCsv(paths.csv[0]), traffic);
        // Of the four tables only this one depends on the limit and the threshold.
        QCOMPARE(readCsv(paths.csv[1]),
                 model::sitesCsv(f.users, f.rows[table], selected, first, last, limit, threshold));
        QCOMPARE(readCsv(paths.csv[2]), groups);
        QCOMPARE(readCsv(paths.csv[3]), days);

        const QStringList html = fileLines(paths.summary);
        QCOMPARE(html.value(0), QString(kCharsetLine));
        QCOMPARE(html.value(1),
                 "<html><body><h1><center>Сводка по траффику<br>с " + from + " по " + to + "<br></center></h1>");
        // last() needs a non-empty list, which the heading just matched guarantees.
        QCOMPARE(html.last(), "</table></body></html>");
        for (const QString& row :
             {"<tr><td>Входящий траффик</td><td align=right>" + model::bytes(m.total.recv) + "</td></tr>",
              "<tr><td>Исходящий траффик</td><td align=right>" + model::bytes(m.total.send) + "</td></tr>",
              "<tr><td>Пользователей с траффиком</td><td align=right>" + num(m.users.size()) + "</td></tr>",
              "<tr><td>Сайтов</td><td align=right>" + num(m.sites.size()) + "</td></tr>",
              "<tr><td>Дней с траффиком</td><td align=right>" + num(m.days.size()) + "</td></tr>"})
            QVERIFY2(html.contains(row), qPrintable(row));
        // The model gives group rows in CSV form, so the apostrophe put before a formula is taken
        // off again for the page: "'=SUM(A1);бухгалтерия" is shown as "=SUM(A1);бухгалтерия". This
        // works because no group name in the fixture starts with an apostrophe of its own.
        QStringList groupRows;
        for (const QStringList& g : m.groups)
            groupRows << "<tr><td>" + model::esc(g[0].startsWith("'") ? g[0].mid(1) : g[0]) + "</td><td align=right>" +
                             g[1] + "</td><td align=right>" + model::bytes(g[2].toLongLong()) +
                             "</td><td align=right>" + model::bytes(g[3].toLongLong()) + "</td><td align=right>" +
                             g[4] + "</td></tr>";
        const QStringList tableRows = html.filter(QRegularExpression("^<tr><td>"));
        const qsizetype groupsAt = tableRows.indexOf(
            "<tr><td>Группа</td><td>Пользователей с траффиком</td><td>Входящий траффик</td><td>Исходящий "
            "траффик</td><td>Доля входящего, %</td></tr>");
        QCOMPARE(tableRows.mid(groupsAt + 1, groupRows.size()), groupRows);
        const qsizetype daysAt =
            tableRows.indexOf("<tr><td>День</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>");
        // No length is given, so the days must be the last table on the page; any table row after
        // them would fail the comparison.
        QCOMPARE(tableRows.mid(daysAt + 1), dayRows);

        // The top tens, in order, as the bars' titles name them.
        QStringList titles;
        // The name may be matched up to the next "<" because an escaped name contains none.
        // Requiring a text element right after the title picks out the bars.
        const QRegularExpression title("<g><title>([^<]*)</title><text");
        for (auto it = title.globalMatch(html.join('\n')); it.hasNext();)
            titles << it.next().captured(1);
        // Users come before sites, in the order of the two charts on the page.
        QStringList expected;
        for (const auto& [name, recv] : m.topUsers)
            expected << model::esc(name) + ": " + model::bytes(recv).trimmed();
        for (const auto& [site, recv] : m.topSites)
            expected << model::esc(site) + ": " + model::bytes(recv).trimmed();
        QCOMPARE(titles, expected);

        // The figures agree with each other: the days and the users make the period's total,
        // and each group's sums are its members'.
        Table dayTable = readCsv(paths.csv[3]);
        std::int64_t dayIn = 0;
        for (const QStringList& d : dayTable.mid(1))
            dayIn += d[1].toLongLong();
        QCOMPARE(dayIn, m.total.recv);
        QCOMPARE(readCsv(paths.csv[0]).last()[2], num(dayIn));
        std::int64_t groupIn = 0;
        std::int64_t counted = 0;
        for (const QStringList& g : readCsv(paths.csv[2]).mid(1))
            groupIn += g[2].toLongLong();
        // A user's bytes appear once in each group they belong to, hence the factor: GEN1 with
        // three groups counts three times. Someone in no group still counts once, in the row for
        // users without a group. The set keeps a repeated membership from counting twice.
        for (auto it = m.users.cbegin(); it != m.users.cend(); ++it) {
            QSet<int> in;
            for (const auto& mm : members)
                if (mm.userId == it.key())
                    in.insert(mm.groupId);
            counted += it->recv * std::max<qsizetype>(1, in.size());
        }
        QCOMPARE(groupIn, counted);
    }
}

void tst_Summary::withoutTheOptionsTheRunIsAsBefore()
{
    ReportFixture f;
    addGroups(f);
    UserDirectory users(f.t.db());
    for (const ReportRows rows : {ReportRows::Index, ReportRows::WholeTable}) {
        QTemporaryDir plainDir;
        QTemporaryDir extraDir;
        // The last two options are left out here, and the checks below show that this means no
        // summary and no CSV.
        ReportInput plain{day("12/01/04"), day("01/31/05"), {TargetTable::Traf, 9, 2048.0}, f.allLogins(), rows};
        ReportInput extra = plain;
        extra.options.summary = true;
        extra.options.csv = true;
        const ReportPaths a = runReport(f.t.db(), users, plain, plainDir.path(), Progress{});
        const ReportPaths b = runReport(f.t.db(), users, extra, extraDir.path(), Progress{});
        QVERIFY(a.summary.isEmpty());
        QVERIFY(a.csv.isEmpty());
        QCOMPARE(namesIn(plainDir.path()).size(), 2);
        // Two reports, the summary and four CSV files.
        QCOMPARE(namesIn(extraDir.path()).size(), 7);
        // File names are drawn at random and differ between runs, so the contents are compared
        // byte for byte instead.
        QCOMPARE(bytesOf(a.traffic), bytesOf(b.traffic));
        QCOMPARE(bytesOf(a.sites), bytesOf(b.sites));
        const QDate first(2004, 12, 1), last(2005, 1, 31);
        // Equal files could still be wrong in the same way, so the plain run is also held to the
        // model.
        QCOMPARE(fileLines(a.traffic),
                 model::traffic(f.users, f.rows["Traf"], f.allLogins(), first, last, "12/01/04", "01/31/05"));
        QCOMPARE(fileLines(a.sites),
                 model::sites(f.users, f.rows["Traf"], f.allLogins(), first, last, "12/01/04", "01/31/05", 9, 2048.0));
        // The summary alone adds one file and no CSV.
        QTemporaryDir summaryDir;
        extra.options.csv = false;
        const ReportPaths c = runReport(f.t.db(), users, extra, summaryDir.path(), Progress{});
        QCOMPARE(namesIn(summaryDir.path()).size(), 3);
        QVERIFY(c.csv.isEmpty());
        QCOMPARE(bytesOf(c.traffic), bytesOf(a.traffic));
    }
}

void tst_Summary::csvNamesAreNewAndPrivate()
{
    ReportFixture f;
    UserDirectory users(f.t.db());
    QTemporaryDir out;
    // The same seed draws the same names: something stands where the first report's CSV would go.
    QRandomGenerator predict(11);
    const QString trafficName = ReportFiles::drawName(predict);
    // Cutting 5 characters removes ".html" and leaves the base name that the CSV would share with
    // its report.
    const QString planted = out.filePath(trafficName.chopped(5) + ".csv");
    {
        // The inner scope closes the file, so its content is on disk before the report runs.
        QFile p(planted);
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.write("keep");
    }
    // A new generator is needed: predict has already moved past the first name, while this one
    // starts from the same seed and draws it again.
    QRandomGenerator gen(11);
    ReportInput input{day("12/01/04"), day("01/31/05"), {TargetTable::Traf, 9, 0, true, true}, {"ONE", "TWELVE"}};
    const ReportPaths p = runReport(f.t.db(), users, input, out.path(), Progress{}, &gen);
    // Only the CSV has to give way; the HTML report still takes the first name drawn.
    QCOMPARE(QFileInfo(p.traffic).fileName(), trafficName);
    QCOMPARE(bytesOf(planted), QByteArray("keep"));
    QCOMPARE(p.csv.size(), 4);
    const QString sitesBase = QFileInfo(p.sites).completeBaseName();
    const QString summaryBase = QFileInfo(p.summary).completeBaseName();
    QVERIFY(p.csv[0] != planted);
    QVERIFY(p.csv[0].endsWith(".csv"));
    QCOMPARE(QFileInfo(p.csv[1]).fileName(), sitesBase + ".csv");
    QCOMPARE(QFileInfo(p.csv[2]).fileName(), summaryBase + "-groups.csv");
    QCOMPARE(QFileInfo(p.csv[3]).fileName(), summaryBase + "-days.csv");
    // Seven files from the run and the planted one.
    QCOMPARE(namesIn(out.path()).size(), 8);
    for (const QString& path : QStringList{p.summary} + p.csv) {
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(out.path()).absolutePath());
        QVERIFY(QRegularExpression("^[0-9A-Za-z\\[\\]]{8}(\\.html|\\.csv|-groups\\.csv|-days\\.csv)$")
                    .match(QFileInfo(path).fileName())
                    .hasMatch());
#ifndef Q_OS_WIN
        // On Unix Qt reports the owner's rights under both Owner and User, so both pairs are
        // expected. The mask also covers the group and everyone else, so a right given to either
        // fails the test. Windows keeps rights differently and is left out.
        QCOMPARE(QFile::permissions(path) & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
    }
}

void tst_Summary::failuresLeaveNoExtraFile()
{
    ReportFixture f;
    UserDirectory users(f.t.db());
    QTemporaryDir out;
    // The second date has month 13 and day 45, so the run must stop with an error and leave the
    // directory empty.
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error,
        runReport(f.t.db(), users, {day("12/01/04"), day("13/45/05"), {TargetTable::Traf, 9, 0, true, true}, {"ONE"}},
                  out.path(), Progress{}));
    QVERIFY(namesIn(out.path()).isEmpty());
    // Groups are read last, once every other file is written.
    f.t.db().Execute("DROP TABLE Ingroup");
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        runReport(f.t.db(), users, {day("12/01/04"), day("01/31/05"), {TargetTable::Traf, 9, 0, true, true}, {"ONE"}},
                  out.path(), Progress{}));
    // By now the other files had been written, so an empty directory shows that the failed run
    // removed them again.
    QVERIFY(namesIn(out.path()).isEmpty());
}

void tst_Summary::csvOpensInPython()
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    ReportFixture f;
    addGroups(f);
    UserDirectory users(f.t.db());
    QTemporaryDir out;
    const ReportPaths p = runReport(
        f.t.db(), users, {day("12/01/04"), day("01/31/05"), {TargetTable::Traf, 9, 0, true, true}, f.allLogins()},
        out.path(), Progress{});
    for (const QString& path : p.csv) {
        QProcess py;
        // "utf-8-sig" drops the byte order mark, and newline='' hands CR LF to the csv module
        // untouched. json.dumps writes non-ASCII letters as escapes, so the encoding of Python's
        // output does not matter.
        py.start(python, {"-c",
                          "import csv, json, sys\n"
                          "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                          "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                          path});
        // False if Python did not start or took longer than a minute.
        QVERIFY(py.waitForFinished(60000));
        QCOMPARE(py.exitCode(), 0);
        Table rows;
        for (const QJsonValue& r : QJsonDocument::fromJson(py.readAllStandardOutput()).array()) {
            QStringList fields;
            for (const QJsonValue& v : r.toArray())
                fields << v.toString();
            rows << fields;
        }
        // A second, independent parser must see the same fields, which also vouches for readCsv in
        // the other tests.
        QCOMPARE(rows, readCsv(path));
        QVERIFY(rows.size() > 1);
    }
    const Table traffic = readCsv(p.csv[0]);
    // Found by login in the second column; value() gives an empty string for a row too short to
    // have one.
    const auto formula =
        std::find_if(traffic.begin(), traffic.end(), [](const QStringList& r) { return r.value(1).contains("1+1"); });
    QVERIFY(formula != traffic.end());
    // The apostrophe is part of the stored value, so it survives reading. The display name on the
    // next line has one too, along with the separator and quotes that forced quoting.
    QCOMPARE(formula->value(1), "'=1+1");
    QCOMPARE(formula->value(0), "'-Формула; \"кавычки\"");
}

void tst_Summary::renderedInChromium()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    ReportFixture f;
    addGroups(f);
    UserDirectory users(f.t.db());
    QTemporaryDir out;
    const ReportPaths p = runReport(f.t.db(), users,
                                    {day("12/01/04"),
                                     day("01/31/05"),
                                     {TargetTable::Traf, 9, 0, true, false},
                                     {"TWELVE", "ONE", "ODD", "GEN1", "=1+1"}},
                                    out.path(), Progress{});
    const QString dom = chromiumDom(chromium, p.summary);
    QVERIFY2(!dom.isEmpty(), "chromium gave no page");
    // Three charts, parsed as SVG, with no script anywhere.
    QCOMPARE(dom.count("<svg "), 3);
    QCOMPARE(dom.count("</svg>"), 3);
    QVERIFY(!dom.contains("<script", Qt::CaseInsensitive));
    const QString text = domText(dom);
    // The line break in the heading adds no text, so the end of "траффику" and the following "с"
    // run together.
    QVERIFY(text.contains("Сводка по траффикус 12/01/04 по 01/31/05"));
    QVERIFY(text.contains("Двенадцать <&\"> сайтов"));
    QVERIFY(text.contains("Отдел <продаж> & \"склад\""));
    QVERIFY(text.contains("-Формула; \"кавычки\""));
    // The user "=1+1" is the only one selected who belongs to no group, and so brings this row
    // about.
    QVERIFY(text.contains("Без группы"));
    // The unit depends on the largest figure in the chart, so any of the three will do.
    QVERIFY(text.contains("Кбайт") || text.contains("Мбайт") || text.contains("Гбайт"));
    // A name that became elements would have left no text: the markup stayed characters.
    QVERIFY(!dom.contains("<продаж>"));
}

// No windows are needed: Chromium runs as a separate process, so the tests also work on a machine
// without a display.
QTEST_GUILESS_MAIN(tst_Summary)
#include "tst_summary.moc"

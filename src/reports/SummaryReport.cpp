/*
 * Adds up a period's traffic by day, site, user and group while the two report writers run, then
 * renders the sums as an HTML page and two spreadsheet tables. beginPeriodRows sizes the day sums
 * before periodRow fills them, and restRow closes a user after his siteRow calls. Once the rows
 * are in, result merges the parts, ranks the sites, reads group membership from the database and
 * returns a Summary. The writers work from that Summary alone, so page and tables show the same
 * figures. Sums are checked for 64-bit overflow, which ends in an exception instead of a wrong
 * number.
 */
#include "reports/SummaryReport.h"

#include "common/CheckedSum.h"
#include "common/DayText.h"
#include "common/Texts.h"
#include "data/Database.h"
#include "reports/CsvWriter.h"
#include "reports/ReportSums.h"
#include "reports/SvgChart.h"

#include <QMap>

#include <algorithm>

namespace {

constexpr int kDayColumns = 62;

// One slot per key dayKey can form from a two-digit year, a month up to 12 and a day up to 31: the
// largest, 99/12/31, gives (99 * 13 + 12) * 32 + 31 = 41599, the last index of 41600.
constexpr std::size_t kDayKeys = 100 * 13 * 32;

// Mixed-radix packing: 13 and 32 leave room for months and days counted from 1, so two different
// days of a century can't share a key. 5 March of year 24 gives (24 * 13 + 3) * 32 + 5 = 10085.
std::size_t dayKey(int yy, int mm, int dd)
{
    return (std::size_t(yy) * 13 + std::size_t(mm)) * 32 + std::size_t(dd);
}

// "MM/DD/YY" as the period's day texts are written; the writers pass only such days.
std::optional<std::size_t> dayKeyOf(std::string_view text)
{
    // The year is cut to two digits just as the constructor does when it fills m_dayIndex; both
    // sides must form the key alike or rows miss their day.
    const auto p = DayText::parts(text);
    if (!p)
        return std::nullopt;
    return dayKey(p->year % 100, p->month, p->day);
}

// Closes its own cell, so the callers add just the end of the row.
QString right(std::int64_t bytes)
{
    return QStringLiteral("<td align=right>") + FormatBytes(bytes) + QStringLiteral("</td>");
}

// A period without incoming traffic gives 0 instead of a division by zero; 250 of 1000 gives 25.
double shareOf(std::int64_t part, std::int64_t whole)
{
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

QString shortDay(const QDate& day)
{
    return day.toString(QStringLiteral("dd.MM"));
}

QString monthText(const QDate& day)
{
    return day.toString(QStringLiteral("MM.yyyy"));
}

// The text shown when the pointer rests on a column. It carries full dates, as the axis label has
// no year for days and weeks, and a week names both ends because the period may cut it short.
QString bucketTitle(const SummaryBucket& b, SummaryStep step)
{
    QString when;
    if (step == SummaryStep::Day)
        when = b.first.toString(QStringLiteral("dd.MM.yyyy"));
    else if (step == SummaryStep::Month)
        when = monthText(b.first);
    else
        when = b.first.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" – ") +
               b.last.toString(QStringLiteral("dd.MM.yyyy"));
    return when + QStringLiteral(": входящий ") + FormatBytes(b.recv).trimmed() + QStringLiteral(", исходящий ") +
           FormatBytes(b.send).trimmed();
}

} // namespace

SummaryStep summaryStep(const QDate& first, const QDate& last)
{
    // Both ends count, hence the + 1: 1 January to 3 March 2023 is 61 days apart, makes 62 columns
    // and stays daily; one day more turns to weeks.
    if (first.daysTo(last) + 1 <= kDayColumns)
        return SummaryStep::Day;
    // A full calendar year still goes by weeks: from 1 January 2023, 31 December is the last end
    // that does, and 1 January 2024 switches to months.
    if (last < first.addYears(1))
        return SummaryStep::Week;
    return SummaryStep::Month;
}

// Walks the period and the day list side by side in one pass, so days must be in calendar order,
// as SummaryCollector::result leaves them. A first day after the last gives an empty list.
QList<SummaryBucket> summaryBuckets(const QDate& first, const QDate& last, SummaryStep step,
                                    const QList<SummaryDay>& days)
{
    QList<SummaryBucket> out;
    qsizetype d = 0;
    // Each round starts on the day after the previous bucket's end, so the buckets leave no gap
    // and don't overlap.
    for (QDate start = first; start <= last;) {
        // The end is the calendar end of the week or month, whatever day the bucket starts on. A
        // period starting on a Wednesday (3) adds 7 - 3 = 4 days and gets a short first week up to
        // Sunday.
        QDate end = start;
        if (step == SummaryStep::Week)
            end = start.addDays(7 - start.dayOfWeek());
        else if (step == SummaryStep::Month)
            end = QDate(start.year(), start.month(), start.daysInMonth());
        // The last week or month stops with the period, so neither its sums nor its title reach
        // past it.
        end = std::min(end, last);
        SummaryBucket b{start, end, 0, 0};
        // Passes over days before the period; later rounds find none, as the loop below has
        // already used up everything to the previous end.
        while (d < days.size() && days[d].day < start)
            ++d;
        for (; d < days.size() && days[d].day <= end; ++d)
            if (!CheckedSum::add(b.recv, days[d].recv) || !CheckedSum::add(b.send, days[d].send))
                throw ReportSums::totalOverflow();
        out.append(b);
        start = end.addDays(1);
    }
    return out;
}

// Builds the table that turns a day text into an offset from the first day. A reversed period
// counts as zero days, which leaves every key at -1 and drops all rows.
SummaryCollector::SummaryCollector(const QDate& first, const QDate& last)
    : m_first(first), m_last(last), m_dayCount(std::max<std::int64_t>(0, first.daysTo(last) + 1)),
      m_dayIndex(kDayKeys, -1)
{
    // The day texts' two-digit years hold a century at most: each key is the period's once.
    for (std::int64_t i = 0; i < m_dayCount; ++i) {
        const QDate d = first.addDays(i);
        m_dayIndex[dayKey(d.year() % 100, d.month(), d.day())] = std::int32_t(i);
    }
}

// Starts every part from zero and discards earlier sums. periodRow then writes only within its own
// part and just reads m_dayIndex, so the parts share no sums until result adds them up.
void SummaryCollector::beginPeriodRows(std::size_t parts)
{
    m_parts.assign(parts, std::vector<DaySums>(size_t(m_dayCount)));
}

void SummaryCollector::periodRow(std::size_t part, std::string_view day, std::int64_t recv, std::int64_t send)
{
    // A text that is no day, a part not announced or a day outside the period is dropped without
    // an error.
    const auto key = dayKeyOf(day);
    if (!key || part >= m_parts.size())
        return;
    const std::int32_t i = m_dayIndex[*key];
    if (i < 0)
        return;
    DaySums& s = m_parts[part][size_t(i)];
    // The day's sums are a part of the users' totals, which name the user when they pass
    // 64 bits; only rows of negative figures from elsewhere can take a day past them alone.
    if (!CheckedSum::add(s.recv, recv) || !CheckedSum::add(s.send, send))
        s.overflow = true;
    // Counted apart from the bytes, so a day whose rows sum to zero still appears as a day with
    // traffic.
    ++s.rows;
}

// Adds one user's traffic at a site to that site's sum over all users. The listed flag is ignored,
// so sites outside a user's printed list count as well.
void SummaryCollector::siteRow(const UserTotal& user, const QByteArray& site, std::int64_t recv, std::int64_t send,
                               bool)
{
    // A user selected twice has his sites written twice; they count once.
    if (m_sitesDone.contains(user.id))
        return;
    // An empty text owns no bytes: its address may be that of the next text.
    const bool byAddress = !site.isEmpty();
    // Two steps: the text's address first, then its name. The end iterator for an empty text
    // forces the search by name.
    auto slot = byAddress ? m_siteByText.constFind(site.constData()) : m_siteByText.constEnd();
    qsizetype index = 0;
    if (slot != m_siteByText.constEnd()) {
        index = *slot;
    } else {
        // Equal names at different addresses meet here and share one entry of m_sites.
        auto named = m_siteByName.constFind(site);
        if (named == m_siteByName.constEnd()) {
            // The writer's text lives only as long as its report; the summary keeps a copy.
            const QByteArray kept(site.constData(), site.size());
            // The size before the push_back is the index the new site is about to get; the two
            // lines must stay in this order.
            named = m_siteByName.insert(kept, qsizetype(m_sites.size()));
            m_sites.push_back({kept, 0, 0});
        }
        index = *named;
        if (byAddress)
            m_siteByText.insert(site.constData(), index);
    }
    SummarySite& s = m_sites[size_t(index)];
    if (!CheckedSum::add(s.recv, recv) || !CheckedSum::add(s.send, send))
        throw ReportSums::totalOverflow(user.login);
}

// Marks the user as finished, so siteRow skips a second round of his sites. It has to come after
// his first round, or the remaining sites would be lost. The figures passed here are not added.
void SummaryCollector::restRow(const UserTotal& user, std::int64_t, std::int64_t)
{
    m_sitesDone.insert(user.id);
}

// Keeps the order of arrival, largest incoming first, on which the top users in result depend.
void SummaryCollector::trafficRow(const UserTotal& user)
{
    m_users.append(user);
}

void SummaryCollector::trafficTotal(std::int64_t recv, std::int64_t send)
{
    m_recv = recv;
    m_send = send;
}

Summary SummaryCollector::result(Database& db) const
{
    Summary s;
    s.first = m_first;
    s.last = m_last;
    s.recv = m_recv;
    s.send = m_send;
    s.users = int(m_users.size());
    s.sites = int(m_sites.size());
    // The first ten are the top ones because the rows came sorted; a shorter list is taken whole.
    s.topUsers = m_users.mid(0, kSummaryTop);

    for (std::int64_t i = 0; i < m_dayCount; ++i) {
        SummaryDay day{m_first.addDays(i), 0, 0};
        std::int64_t rows = 0;
        for (const auto& part : m_parts) {
            const DaySums& p = part[size_t(i)];
            // An overflow noted in periodRow surfaces here as an exception, together with one that
            // arises only when the parts are added.
            if (p.overflow || !CheckedSum::add(day.recv, p.recv) || !CheckedSum::add(day.send, p.send))
                throw ReportSums::totalOverflow();
            rows += part[size_t(i)].rows;
        }
        if (rows > 0)
            s.days.append(day);
    }

    // Sorts a copy, since m_siteByName and m_siteByText hold positions in m_sites. Only the top
    // entries are put in order, and equal traffic goes by name so the result doesn't vary.
    std::vector<SummarySite> sites = m_sites;
    const auto top = std::min<std::ptrdiff_t>(kSummaryTop, std::ptrdiff_t(sites.size()));
    std::partial_sort(sites.begin(), sites.begin() + top, sites.end(), [](const SummarySite& a, const SummarySite& b) {
        return a.recv != b.recv ? a.recv > b.recv : a.site < b.site;
    });
    s.topSites = QList<SummarySite>(sites.begin(), sites.begin() + top);

    // The pointers lead into m_users, which stays unchanged throughout this const method.
    QHash<std::int32_t, const UserTotal*> withTraffic;
    for (const UserTotal& u : m_users)
        withTraffic.insert(u.id, &u);
    struct Members
    {
        QString name;
        QSet<std::int32_t> ids;
    };
    // Keyed by id, so two groups of the same name stay apart; the set of ids counts a repeated
    // membership row once.
    QMap<std::int64_t, Members> groups;
    QSet<std::int32_t> inAGroup;
    Statement rs = db.prepare(QStringLiteral(
        "SELECT Groups.id, Groups.name, Ingroup.user_id FROM Ingroup, Groups WHERE Groups.id = Ingroup.group_id"));
    while (rs.step()) {
        const std::int64_t userId = rs.int64(2);
        // The id is looked up in 32 bits and then compared in full: 4294967303 would wrap to 7 and
        // otherwise pass for user 7.
        const auto found = withTraffic.constFind(std::int32_t(userId));
        if (found == withTraffic.constEnd() || (*found)->id != userId)
            continue;
        // The group comes into being with its first member with traffic, so groups without one
        // don't show up.
        Members& g = groups[rs.int64(0)];
        g.name = rs.text(1);
        g.ids.insert(std::int32_t(userId));
        inAGroup.insert(std::int32_t(userId));
    }
    for (const Members& g : groups) {
        SummaryGroup line{g.name, int(g.ids.size()), 0, 0};
        for (const std::int32_t id : g.ids) {
            const UserTotal& u = *withTraffic.value(id);
            if (!CheckedSum::add(line.recv, u.recv) || !CheckedSum::add(line.send, u.send))
                throw ReportSums::totalOverflow(u.login);
        }
        s.groups.append(line);
    }
    // Sorted before the users without a group are appended, which keeps that line last however
    // large it is.
    std::stable_sort(s.groups.begin(), s.groups.end(), [](const SummaryGroup& a, const SummaryGroup& b) {
        return a.recv != b.recv ? a.recv > b.recv : a.name < b.name;
    });
    SummaryGroup none{kNoGroup, 0, 0, 0};
    for (const UserTotal& u : m_users)
        if (!inAGroup.contains(u.id)) {
            ++none.members;
            if (!CheckedSum::add(none.recv, u.recv) || !CheckedSum::add(none.send, u.send))
                throw ReportSums::totalOverflow(u.login);
        }
    if (none.members > 0) {
        s.groups.append(none);
        s.hasNoGroup = true;
    }
    return s;
}

void WriteSummaryReport(ReportText& out, const Summary& s)
{
    out.line(QStringLiteral("<html><body><h1><center>Сводка по траффику<br>с ") + DayText::of(s.first) +
             QStringLiteral(" по ") + DayText::of(s.last) + QStringLiteral("<br></center></h1>"));
    out.line(QStringLiteral("<style>body{font-family:Arial,Helvetica,sans-serif}h2{margin-top:1.4em}"
                            "table{border-collapse:collapse}td{padding:2px 8px}svg{display:block;margin:8px 0}"
                            "@media print{svg,table{break-inside:avoid}*{print-color-adjust:exact;"
                            "-webkit-print-color-adjust:exact}}</style>"));

    out.line(QStringLiteral("<h2>Итоги периода</h2>"));
    out.line(QStringLiteral("<table border=1>"));
    out.line(QStringLiteral("<tr><td>Входящий траффик</td>") + right(s.recv) + QStringLiteral("</tr>"));
    out.line(QStringLiteral("<tr><td>Исходящий траффик</td>") + right(s.send) + QStringLiteral("</tr>"));
    out.line(QStringLiteral("<tr><td>Пользователей с траффиком</td><td align=right>%1</td></tr>").arg(s.users));
    out.line(QStringLiteral("<tr><td>Сайтов</td><td align=right>%1</td></tr>").arg(s.sites));
    out.line(QStringLiteral("<tr><td>Дней с траффиком</td><td align=right>%1</td></tr>").arg(s.days.size()));
    out.line(QStringLiteral("</table>"));

    out.line(QStringLiteral("<h2>Группы</h2>"));
    out.line(QStringLiteral("<table border=1>"));
    out.line(QStringLiteral("<tr><td>Группа</td><td>Пользователей с траффиком</td><td>Входящий траффик</td>"
                            "<td>Исходящий траффик</td><td>Доля входящего, %</td></tr>"));
    // Shares refer to the period's total, not to the sum of the groups: a user with 600 of 1000
    // bytes in two groups gives each of them at least 60 %.
    for (const SummaryGroup& g : s.groups)
        out.line(QStringLiteral("<tr><td>") + g.name.toHtmlEscaped() +
                 QStringLiteral("</td><td align=right>%1</td>").arg(g.members) + right(g.recv) + right(g.send) +
                 QStringLiteral("<td align=right>") + Csv::percent(shareOf(g.recv, s.recv)) +
                 QStringLiteral("</td></tr>"));
    out.line(QStringLiteral("</table>"));
    out.line(QStringLiteral("<p>Пользователь, состоящий в нескольких группах, учтен в каждой из них, поэтому суммы "
                            "по группам могут быть больше итога периода.</p>"));

    // Writes a heading and its bar chart, or a sentence in place of a chart without bars. Labels
    // go in as plain text; SvgChart escapes them.
    const auto top = [&](const QString& title, const QList<SvgChart::Bar>& bars) {
        out.line(QStringLiteral("<h2>") + title + QStringLiteral("</h2>"));
        out.line(bars.isEmpty() ? QStringLiteral("<p>Нет траффика за период.</p>") : SvgChart::bars(bars));
    };
    QList<SvgChart::Bar> users;
    for (const UserTotal& u : s.topUsers)
        users.append({u.display, u.recv, FormatBytes(u.recv).trimmed()});
    top(QStringLiteral("Пользователи с наибольшим входящим траффиком"), users);
    QList<SvgChart::Bar> sites;
    for (const SummarySite& site : s.topSites)
        sites.append({Texts::siteShown(QString::fromUtf8(site.site)), site.recv, FormatBytes(site.recv).trimmed()});
    top(QStringLiteral("Сайты с наибольшим входящим траффиком"), sites);

    const SummaryStep step = summaryStep(s.first, s.last);
    const QString per = step == SummaryStep::Day    ? QStringLiteral("по дням")
                        : step == SummaryStep::Week ? QStringLiteral("по неделям")
                                                    : QStringLiteral("по месяцам");
    out.line(QStringLiteral("<h2>Траффик ") + per + QStringLiteral("</h2>"));
    QList<SvgChart::Column> columns;
    // Buckets without traffic become columns too, so the time axis has no gaps. The table below
    // lists just the days in s.days.
    for (const SummaryBucket& b : summaryBuckets(s.first, s.last, step, s.days))
        columns.append({step == SummaryStep::Month ? monthText(b.first) : shortDay(b.first), bucketTitle(b, step),
                        b.recv, b.send});
    out.line(columns.isEmpty() ? QStringLiteral("<p>Нет дней в периоде.</p>")
                               : SvgChart::columns(columns, QStringLiteral("Входящий"), QStringLiteral("Исходящий")));
    out.line(QStringLiteral("<table border=1>"));
    out.line(QStringLiteral("<tr><td>День</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>"));
    for (const SummaryDay& d : s.days)
        out.line(QStringLiteral("<tr><td>") + d.day.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral("</td>") +
                 right(d.recv) + right(d.send) + QStringLiteral("</tr>"));
    out.line(QStringLiteral("</table></body></html>"));
}

void WriteSummaryGroupsCsv(CsvText& out, const Summary& s)
{
    out.row({Csv::text(QStringLiteral("Группа")), Csv::text(QStringLiteral("Пользователей с траффиком")),
             Csv::text(QStringLiteral("Входящий траффик")), Csv::text(QStringLiteral("Исходящий траффик")),
             Csv::text(QStringLiteral("Доля входящего, %"))});
    for (const SummaryGroup& g : s.groups)
        out.row({Csv::text(g.name), Csv::number(g.members), Csv::number(g.recv), Csv::number(g.send),
                 Csv::percent(shareOf(g.recv, s.recv))});
}

void WriteSummaryDaysCsv(CsvText& out, const Summary& s)
{
    out.row({Csv::text(QStringLiteral("День")), Csv::text(QStringLiteral("Входящий траффик")),
             Csv::text(QStringLiteral("Исходящий траффик"))});
    // The date is passed without Csv::text: it consists of digits and dots.
    for (const SummaryDay& d : s.days)
        out.row({d.day.toString(QStringLiteral("dd.MM.yyyy")), Csv::number(d.recv), Csv::number(d.send)});
}

#include "reports/ReportWriters.h"

#include "common/Texts.h"
#include "common/Format.h"
#include "common/Progress.h"
#include "common/TextNumbers.h"
#include "data/FailureReason.h"
#include "data/UserDirectory.h"
#include "reports/PeriodRows.h"
#include "common/DayText.h"
#include "reports/ReportPeriod.h"
#include "common/CheckedSum.h"
#include "reports/ReportSums.h"
#include "reports/ReportThreads.h"

#include <QHash>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

constexpr qsizetype kChunk = 256 * 1024;

const QString kStatus = QStringLiteral("Обработка пользователя ");

QString heading(const QString& title, const ReportInput& input)
{
    return QStringLiteral("<html><body><h1><center>") + title + QStringLiteral("<br>с ") +
           DayText::of(input.periodStart) + QStringLiteral(" по ") + DayText::of(input.periodEnd) +
           QStringLiteral("<br></center></h1>");
}

QString right(std::int64_t bytes)
{
    return QStringLiteral("<p align=right>") + FormatBytes(bytes) + QStringLiteral("</p>");
}

} // namespace

ReportText::ReportText(QIODevice& file, const QString& path) : m_file(file), m_path(path)
{
    m_buffer.reserve(kChunk + 4096);
}

void ReportText::line(const QString& text)
{
    m_buffer += text.toUtf8();
    m_buffer += "\r\n";
    if (m_buffer.size() >= kChunk)
        flush();
}

void ReportText::bytes(const QByteArray& text)
{
    m_buffer += text;
    if (m_buffer.size() >= kChunk)
        flush();
}

void ReportText::flush()
{
    if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл отчета %1: %2").arg(m_path, failureReason(m_file)).toStdString());
    m_buffer.clear();
}

QString FormatBytes(std::int64_t bytes)
{
    static const QString pattern = QStringLiteral("### ### ### ##0");
    if (bytes < 0)
        return QLatin1Char('-') + Format::digitsPattern(0 - static_cast<std::uint64_t>(bytes), pattern);
    return Format::digitsPattern(static_cast<std::uint64_t>(bytes), pattern);
}

void WriteTrafficReport(ReportText& out, const ReportInput& input, QList<UserTotal> totals, const Progress& progress,
                        ReportRowSink* sink)
{
    out.line(heading(QStringLiteral("Отчет по траффику"), input));
    out.line(QStringLiteral("<table border=1 100%>"));
    out.line(QStringLiteral("<tr><td>Пользователь</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>"));
    std::sort(totals.begin(), totals.end(),
              [](const UserTotal& a, const UserTotal& b) { return a.recv != b.recv ? a.recv > b.recv : a.id < b.id; });
    std::int64_t totalIn = 0;
    std::int64_t totalOut = 0;
    for (const UserTotal& u : totals) {
        if (!CheckedSum::add(totalIn, u.recv) || !CheckedSum::add(totalOut, u.send))
            throw ReportSums::totalOverflow(u.login);
        if (sink)
            sink->trafficRow(u);
        out.line(QStringLiteral("<tr><td>") + u.display.toHtmlEscaped() + QStringLiteral("</td><td>") + right(u.recv) +
                 QStringLiteral("</td><td>") + right(u.send) + QStringLiteral("</td></tr>"));
        progress.events();
    }
    if (sink)
        sink->trafficTotal(totalIn, totalOut);
    out.line(QStringLiteral("<tr><td>Итого:</td><td>") + right(totalIn) + QStringLiteral("</td><td>") +
             right(totalOut) + QStringLiteral("</td></tr></table></body></html>"));
}

namespace {

QString siteText(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Largest incoming first; equal sums in the order of the site's name.
void sortSites(PeriodRows::UserSites& user)
{
    const TextNumbers& numbers = *user.numbers;
    std::sort(user.sites.begin(), user.sites.end(), [&](const PeriodRows::Site& a, const PeriodRows::Site& b) {
        return a.recv != b.recv ? a.recv > b.recv : numbers.text(a.number) < numbers.text(b.number);
    });
}

QByteArray right8(std::int64_t bytes)
{
    return QByteArrayLiteral("<p align=right>") + FormatBytes(bytes).toLatin1() + QByteArrayLiteral("</p>");
}

// A site's text as the HTML shows it, in UTF-8. Most names are plain ASCII and escaped as they
// are; any other goes through the same decoding as the other texts, so what the file holds
// never depends on the way taken.
void appendEscapedSite(QByteArray& out, std::string_view text)
{
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out += siteText(text).toHtmlEscaped().toUtf8();
        return;
    }
    for (const char c : text)
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
}

bool listedSite(std::size_t position, const PeriodRows::Site& s, const ReportOptions& options)
{
    return std::int64_t(position) < options.siteLimit && static_cast<double>(s.recv) >= options.threshold;
}

// One user's table as UTF-8 lines: the leading sites that reach the threshold, at most the
// limit of them, then the rest. Empty when the rest does not fit 64 bits: the writer, summing
// the same figures, says so.
QByteArray userTableText(const QString& display, const PeriodRows::UserSites& user, const ReportOptions& options)
{
    static const QByteArray head =
        QStringLiteral("<table border=1 100%>\r\n<tr><td>Пользователь</td><td>Сайт</td><td>Входящий "
                       "траффик</td><td>Исходящий траффик</td></tr>\r\n")
            .toUtf8();
    static const QByteArray rest = QStringLiteral("</td><td>Остальные:</td><td>").toUtf8();
    const TextNumbers& numbers = *user.numbers;
    const QByteArray name = display.toHtmlEscaped().toUtf8();
    QByteArray out = head;
    QByteArray site;
    std::int64_t restIn = 0;
    std::int64_t restOut = 0;
    for (size_t position = 0; position < user.sites.size(); ++position) {
        const PeriodRows::Site& s = user.sites[position];
        if (!listedSite(position, s, options)) {
            if (!CheckedSum::add(restIn, s.recv) || !CheckedSum::add(restOut, s.send))
                return {};
            continue;
        }
        site.clear();
        appendEscapedSite(site, numbers.text(s.number));
        out += "<tr><td>";
        if (position == 0)
            out += name;
        if (site.isEmpty()) {
            // No host to link to.
            static const QByteArray noAddress = Texts::kNoAddress.toUtf8();
            out += "</td><td>";
            out += noAddress;
            out += "</td><td>";
        } else {
            out += "</td><td><a href=\"http://";
            out += site;
            out += "\">";
            out += site;
            out += "</a></td><td>";
        }
        out += right8(s.recv);
        out += "</td><td>";
        out += right8(s.send);
        out += "</td></tr>\r\n";
    }
    // The first row a table prints names its user: the rest row too where no site reached the threshold,
    // and, as ever, where the user has a single site.
    out += "<tr><td>";
    if (user.sites.size() == 1 || user.sites.empty() || !listedSite(0, user.sites.front(), options))
        out += name;
    out += rest;
    out += right8(restIn);
    out += "</td><td>";
    out += right8(restOut);
    out += "</td></tr>\r\n</table><br>\r\n";
    return out;
}

// Hands a user's sums to the sink as his table lists them, and returns his totals.
UserTotal sumUserTable(const UserTotal& who, const PeriodRows::UserSites& user, const ReportOptions& options,
                       ReportRowSink* sink)
{
    const TextNumbers& numbers = *user.numbers;
    UserTotal total = who;
    std::int64_t restIn = 0;
    std::int64_t restOut = 0;
    for (size_t position = 0; position < user.sites.size(); ++position) {
        const PeriodRows::Site& s = user.sites[position];
        if (!CheckedSum::add(total.recv, s.recv) || !CheckedSum::add(total.send, s.send))
            throw ReportSums::userOverflow(total.login);
        const bool listed = listedSite(position, s, options);
        if (sink) {
            const std::string_view text = numbers.text(s.number);
            // The text stays where it is for the whole report, so the sink may know it by its address.
            sink->siteRow(total, QByteArray::fromRawData(text.data(), qsizetype(text.size())), s.recv, s.send, listed);
        }
        if (!listed && (!CheckedSum::add(restIn, s.recv) || !CheckedSum::add(restOut, s.send)))
            throw ReportSums::userOverflow(total.login);
    }
    if (sink)
        sink->restRow(total, restIn, restOut);
    return total;
}

// Tables made at once, ahead of their writing: enough to keep the threads busy, few enough
// that a full report's text is never held whole.
constexpr qsizetype kTablesAhead = 64;

} // namespace

QList<UserTotal> WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                                  const Progress& progress, ReportRowSink* sink)
{
    ReportPeriod::checkPeriod(input.periodStart, input.periodEnd);
    out.line(heading(QStringLiteral("Отчет по посещенным сайтам"), input));

    QHash<std::int32_t, QString> displays;
    for (std::int32_t i = 0; i < users.UserCount; ++i)
        displays.insert(users.UserCache[i].id, users.UserCache[i].display);
    // The selected users the directory holds, each once, by the login that selected them.
    QList<std::int32_t> ids;
    QHash<std::int32_t, QString> loginOf;
    QHash<std::int32_t, QList<std::int32_t>> laterIds;
    for (const QString& login : input.logins)
        if (const auto id = users.findUserId(login); id && !loginOf.contains(*id)) {
            loginOf.insert(*id, login);
            ids.append(*id);
            if (const QList<std::int32_t> later = users.laterUserIds(login); !later.isEmpty())
                laterIds.insert(*id, later);
        }
    // Made in place: the sites point into the sums' site numbers.
    PeriodRows::Sums sums = [&] {
        try {
            return PeriodRows::read(db, input, ids, progress, sink, laterIds);
        } catch (const ReportSums::UserOverflow& overflow) {
            throw ReportSums::userOverflow(loginOf.value(overflow.userId));
        }
    }();
    // The selected logins in list order, with the slot of those that have rows in the period.
    struct Entry
    {
        QString login;
        std::int32_t id = 0;
        qsizetype slot = -1;
    };
    QList<Entry> entries;
    for (const QString& login : input.logins) {
        Entry e{login};
        if (const auto id = users.findUserId(login)) {
            e.id = *id;
            const qsizetype slot = sums.slotOf.value(*id);
            if (!sums.bySlot[size_t(slot)].sites.empty())
                e.slot = slot;
        }
        entries.append(e);
    }

    const std::size_t sorters =
        std::min(ReportThreads::count(input.scanThreads), std::max<std::size_t>(1, sums.bySlot.size()));
    ReportThreads::run(sorters, [&](std::size_t part) {
        for (std::size_t slot = part; slot < sums.bySlot.size(); slot += sorters)
            sortSites(sums.bySlot[slot]);
    });

    QList<UserTotal> totals;
    QSet<std::int32_t> counted;
    // Each thread writes out the tables of every so many entries.
    std::vector<QByteArray> texts;
    for (qsizetype from = 0; from < entries.size(); from += kTablesAhead) {
        const qsizetype to = std::min(entries.size(), from + kTablesAhead);
        texts.assign(size_t(to - from), QByteArray());
        const std::size_t threads = std::min(ReportThreads::count(input.scanThreads), std::size_t(to - from));
        ReportThreads::run(threads, [&](std::size_t part) {
            for (qsizetype i = from + qsizetype(part); i < to; i += qsizetype(threads))
                if (const Entry& e = entries.at(i); e.slot >= 0)
                    texts[size_t(i - from)] =
                        userTableText(displays.value(e.id), sums.bySlot[size_t(e.slot)], input.options);
        });
        for (qsizetype i = from; i < to; ++i) {
            const Entry& e = entries[i];
            progress.status(kStatus + e.login);
            if (e.slot >= 0) {
                const UserTotal total = sumUserTable({e.id, displays.value(e.id), 0, 0, loginOf.value(e.id)},
                                                     sums.bySlot[size_t(e.slot)], input.options, sink);
                out.bytes(texts[size_t(i - from)]);
                // A user selected twice is listed twice, but counted once.
                if (!counted.contains(e.id)) {
                    counted.insert(e.id);
                    totals.append(total);
                }
            }
            progress.events();
        }
    }
    out.line(QStringLiteral("</body></html>"));
    return totals;
}

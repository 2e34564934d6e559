#include "reports/ReportWriters.h"

#include "common/Format.h"
#include "common/Progress.h"
#include "common/TextNumbers.h"
#include "data/FailureReason.h"
#include "data/UserDirectory.h"
#include "reports/PeriodRows.h"
#include "reports/ReportPeriod.h"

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
           ReportPeriod::dayText(input.periodStart) + QStringLiteral(" по ") + ReportPeriod::dayText(input.periodEnd) +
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
        totalIn += u.recv;
        totalOut += u.send;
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

// One user's table: the leading sites that reach the threshold, at most the limit of them,
// then the rest. Returns the user's totals.
UserTotal writeUserTable(ReportText& out, std::int32_t id, const QString& display, const PeriodRows::UserSites& user,
                         const ReportOptions& options, ReportRowSink* sink)
{
    const TextNumbers& numbers = *user.numbers;
    UserTotal total{id, display, 0, 0};
    out.line(QStringLiteral("<table border=1 100%>"));
    out.line(QStringLiteral(
        "<tr><td>Пользователь</td><td>Сайт</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>"));
    const QString name = display.toHtmlEscaped();
    std::int64_t restIn = 0;
    std::int64_t restOut = 0;
    for (size_t position = 0; position < user.sites.size(); ++position) {
        const PeriodRows::Site& s = user.sites[position];
        total.recv += s.recv;
        total.send += s.send;
        const bool listed =
            std::int64_t(position) < options.siteLimit && static_cast<double>(s.recv) >= options.threshold;
        const std::string_view text = numbers.text(s.number);
        if (sink)
            // The text stays where it is for the whole report, so the sink may know it by its address.
            sink->siteRow(total, QByteArray::fromRawData(text.data(), qsizetype(text.size())), s.recv, s.send, listed);
        if (listed) {
            const QString site = siteText(text).toHtmlEscaped();
            out.line(QStringLiteral("<tr><td>") + (position == 0 ? name : QString()) +
                     QStringLiteral("</td><td><a href=\"http://") + site + QStringLiteral("\">") + site +
                     QStringLiteral("</a></td><td>") + right(s.recv) + QStringLiteral("</td><td>") + right(s.send) +
                     QStringLiteral("</td></tr>"));
        } else {
            restIn += s.recv;
            restOut += s.send;
        }
    }
    if (sink)
        sink->restRow(total, restIn, restOut);
    // The rest row carries the name of the last row's cell: the user's only when there is one row.
    out.line(QStringLiteral("<tr><td>") + (user.sites.size() == 1 ? name : QString()) +
             QStringLiteral("</td><td>Остальные:</td><td>") + right(restIn) + QStringLiteral("</td><td>") +
             right(restOut) + QStringLiteral("</td></tr>"));
    out.line(QStringLiteral("</table><br>"));
    return total;
}

} // namespace

QList<UserTotal> WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                                  const Progress& progress, ReportRowSink* sink)
{
    ReportPeriod::checkPeriod(input.periodStart, input.periodEnd);
    out.line(heading(QStringLiteral("Отчет по посещенным сайтам"), input));

    QHash<std::int32_t, QString> displays;
    for (std::int32_t i = 0; i < users.UserCount; ++i)
        displays.insert(users.UserCache[i].id, users.UserCache[i].display);
    // The selected users the directory holds, each once.
    QList<std::int32_t> ids;
    QSet<std::int32_t> seen;
    QHash<std::int32_t, QList<std::int32_t>> laterIds;
    for (const QString& login : input.logins)
        if (const auto id = users.findUserId(login); id && !seen.contains(*id)) {
            seen.insert(*id);
            ids.append(*id);
            if (const QList<std::int32_t> later = users.laterUserIds(login); !later.isEmpty())
                laterIds.insert(*id, later);
        }
    PeriodRows::Sums sums = PeriodRows::read(db, input, ids, progress, sink, laterIds);
    for (PeriodRows::UserSites& user : sums.bySlot)
        sortSites(user);

    QList<UserTotal> totals;
    QSet<std::int32_t> counted;
    for (const QString& login : input.logins) {
        const auto id = users.findUserId(login);
        progress.status(kStatus + login);
        if (id) {
            const PeriodRows::UserSites& user = sums.bySlot[size_t(sums.slotOf.value(*id))];
            if (!user.sites.empty()) {
                const UserTotal total = writeUserTable(out, *id, displays.value(*id), user, input.options, sink);
                // A user selected twice is listed twice, but counted once.
                if (!counted.contains(*id)) {
                    counted.insert(*id);
                    totals.append(total);
                }
            }
        }
        progress.events();
    }
    out.line(QStringLiteral("</body></html>"));
    return totals;
}

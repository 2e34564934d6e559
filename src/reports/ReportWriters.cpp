#include "reports/ReportWriters.h"

#include "data/Database.h"
#include "data/UserDirectory.h"
#include "reports/ReportPeriod.h"
#include "shell/Format.h"
#include "shell/Progress.h"

#include <QHash>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr qsizetype kChunk = 256 * 1024;

const QString kStatus = QStringLiteral("Обработка пользователя ");

// The period's day texts as an SQL list, for dt IN (...).
QString periodDays(const ReportInput& input)
{
    const auto first = ReportPeriod::parseDayText(input.periodStart);
    const auto last = ReportPeriod::parseDayText(input.periodEnd);
    if (!first || !last)
        throw std::runtime_error(QStringLiteral("Неверный отчетный период: с %1 по %2")
                                     .arg(input.periodStart, input.periodEnd)
                                     .toStdString());
    return ReportPeriod::dayListSql(*first, *last);
}

// The table name is the program's own choice; anything else would be spliced into SQL.
QString checkedTable(const ReportOptions& options)
{
    if (options.table != QLatin1String("Traf") && options.table != QLatin1String("Tmp"))
        throw std::runtime_error(QStringLiteral("Неизвестная таблица: %1").arg(options.table).toStdString());
    return options.table;
}

QString heading(const QString& title, const ReportInput& input)
{
    return QStringLiteral("<html><body><h1><center>") + title + QStringLiteral("<br>с ") + input.periodStart +
           QStringLiteral(" по ") + input.periodEnd + QStringLiteral("<br></center></h1>");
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
            QStringLiteral("Не удалось записать файл отчета %1: %2").arg(m_path, m_file.errorString()).toStdString());
    m_buffer.clear();
}

QString FormatBytes(std::int64_t bytes)
{
    static const QString pattern = QStringLiteral("### ### ### ##0");
    if (bytes < 0)
        return QLatin1Char('-') + Format::digitsPattern(0 - static_cast<std::uint64_t>(bytes), pattern);
    return Format::digitsPattern(static_cast<std::uint64_t>(bytes), pattern);
}

void WriteTrafficReport(ReportText& out, const ReportInput& input, QList<UserTotal> totals, const Progress& progress)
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
        out.line(QStringLiteral("<tr><td>") + u.display.toHtmlEscaped() + QStringLiteral("</td><td>") + right(u.recv) +
                 QStringLiteral("</td><td>") + right(u.send) + QStringLiteral("</td></tr>"));
        progress.events();
    }
    out.line(QStringLiteral("<tr><td>Итого:</td><td>") + right(totalIn) + QStringLiteral("</td><td>") +
             right(totalOut) + QStringLiteral("</td></tr></table></body></html>"));
}

QList<UserTotal> WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                                  const Progress& progress)
{
    const QString table = checkedTable(input.options);
    const QString days = periodDays(input);
    const std::int64_t siteLimit = input.options.siteLimit;
    const double threshold = input.options.threshold;
    out.line(heading(QStringLiteral("Отчет по посещенным сайтам"), input));

    QHash<std::int32_t, QString> displays;
    for (std::int32_t i = 0; i < users.UserCount; ++i)
        displays.insert(users.UserCache[i].id, users.UserCache[i].display);

    // The index on (user, day) finds the period's rows of one user, one seek per day; summing
    // them per site here is several times faster than the engine's sort for a GROUP BY.
    Statement rs =
        db.prepare(QStringLiteral("SELECT url, recv, send FROM %1 WHERE user_id = ?1 AND dt IN (%2)").arg(table, days));
    // Every site gets a number the first time any user's row names it; a user's sums are kept
    // in a plain array by that number, so a row costs one look-up and no allocation.
    struct Sums
    {
        std::int64_t recv = 0;
        std::int64_t send = 0;
        bool seen = false;
    };
    struct Site
    {
        qsizetype number;
        std::int64_t recv;
        std::int64_t send;
    };
    QHash<QByteArray, qsizetype> siteNumbers;
    QList<QByteArray> siteNames;
    std::vector<Sums> perSite;
    std::vector<qsizetype> touched;
    std::vector<Site> sites;
    QList<UserTotal> totals;
    QSet<std::int32_t> counted;

    for (const QString& login : input.logins) {
        const auto id = users.findUserId(login);
        progress.status(kStatus + login);
        if (!id) {
            progress.events();
            continue;
        }
        rs.reset();
        rs.bind(1, *id);
        while (rs.step()) {
            const std::string_view url = rs.utf8(0);
            const auto found = siteNumbers.constFind(QByteArray::fromRawData(url.data(), qsizetype(url.size())));
            qsizetype number;
            if (found != siteNumbers.constEnd()) {
                number = *found;
            } else {
                number = siteNames.size();
                const QByteArray copy(url.data(), qsizetype(url.size()));
                siteNumbers.insert(copy, number);
                siteNames.append(copy);
                perSite.emplace_back();
            }
            Sums& sums = perSite[size_t(number)];
            if (!sums.seen) {
                sums.seen = true;
                touched.push_back(number);
            }
            sums.recv += rs.int64(1);
            sums.send += rs.int64(2);
        }
        sites.clear();
        for (const qsizetype number : touched) {
            Sums& sums = perSite[size_t(number)];
            sites.push_back({number, sums.recv, sums.send});
            sums = Sums();
        }
        touched.clear();
        if (sites.empty()) {
            progress.events();
            continue;
        }
        // Largest incoming first; equal sums in the order of the site's name.
        std::sort(sites.begin(), sites.end(), [&](const Site& a, const Site& b) {
            return a.recv != b.recv ? a.recv > b.recv : siteNames[a.number] < siteNames[b.number];
        });

        const QString display = displays.value(*id);
        UserTotal total{*id, display, 0, 0};
        out.line(QStringLiteral("<table border=1 100%>"));
        out.line(QStringLiteral(
            "<tr><td>Пользователь</td><td>Сайт</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>"));
        const QString name = display.toHtmlEscaped();
        std::int64_t restIn = 0;
        std::int64_t restOut = 0;
        for (size_t position = 0; position < sites.size(); ++position) {
            const Site& s = sites[position];
            total.recv += s.recv;
            total.send += s.send;
            if (std::int64_t(position) < siteLimit && static_cast<double>(s.recv) >= threshold) {
                const QString site = QString::fromUtf8(siteNames[s.number]).toHtmlEscaped();
                out.line(QStringLiteral("<tr><td>") + (position == 0 ? name : QString()) +
                         QStringLiteral("</td><td><a href=\"http://") + site + QStringLiteral("\">") + site +
                         QStringLiteral("</a></td><td>") + right(s.recv) + QStringLiteral("</td><td>") + right(s.send) +
                         QStringLiteral("</td></tr>"));
            } else {
                restIn += s.recv;
                restOut += s.send;
            }
        }
        // The rest row carries the name of the last row's cell: the user's only when there is one row.
        out.line(QStringLiteral("<tr><td>") + (sites.size() == 1 ? name : QString()) +
                 QStringLiteral("</td><td>Остальные:</td><td>") + right(restIn) + QStringLiteral("</td><td>") +
                 right(restOut) + QStringLiteral("</td></tr>"));
        out.line(QStringLiteral("</table><br>"));
        if (!counted.contains(*id)) {
            counted.insert(*id);
            totals.append(total);
        }
        progress.events();
    }
    out.line(QStringLiteral("</body></html>"));
    return totals;
}

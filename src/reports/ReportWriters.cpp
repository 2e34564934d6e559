#include "reports/ReportWriters.h"

#include "data/Database.h"
#include "data/UserDirectory.h"
#include "reports/ReportPeriod.h"
#include "shell/Format.h"
#include "shell/Progress.h"

#include <QIODevice>

#include <stdexcept>

namespace {

constexpr qsizetype kChunk = 256 * 1024;

const QString kStatus = QStringLiteral("Обработка пользователя ");

struct PeriodKeys
{
    std::int64_t first;
    std::int64_t last;
};

PeriodKeys periodKeys(const ReportInput& input)
{
    const auto first = ReportPeriod::parseDayText(input.periodStart);
    const auto last = ReportPeriod::parseDayText(input.periodEnd);
    if (!first || !last)
        throw std::runtime_error(QStringLiteral("Неверный отчетный период: с %1 по %2")
                                     .arg(input.periodStart, input.periodEnd)
                                     .toStdString());
    return {ReportPeriod::dayKey(*first), ReportPeriod::dayKey(*last)};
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

void WriteTrafficReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                        const Progress& progress)
{
    const QString table = checkedTable(input.options);
    const PeriodKeys keys = periodKeys(input);
    out.line(heading(QStringLiteral("Отчет по траффику"), input));
    out.line(QStringLiteral("<table border=1 100%>"));
    out.line(QStringLiteral("<tr><td>Пользователь</td><td>Входящий траффик</td><td>Исходящий траффик</td></tr>"));

    // An IN list, not a chain of ORs: the engine refuses expressions past about a thousand terms.
    QString ids;
    for (const QString& login : input.logins) {
        progress.status(kStatus + login);
        if (const auto id = users.findUserId(login)) {
            if (!ids.isEmpty())
                ids += QLatin1Char(',');
            ids += QString::number(*id);
        }
    }

    std::int64_t totalIn = 0;
    std::int64_t totalOut = 0;
    if (!ids.isEmpty()) {
        // Summed per user before Users is joined, so the sums follow the index order and need no sort.
        Statement rs = db.prepare(QStringLiteral("SELECT Users.display, t.r, t.s FROM (SELECT user_id, sum(recv) AS r, "
                                                 "sum(send) AS s FROM %1 WHERE user_id IN (%2) AND %3 BETWEEN ?1 AND "
                                                 "?2 GROUP BY user_id) AS t, Users WHERE Users.id = t.user_id "
                                                 "ORDER BY 2 DESC, t.user_id")
                                      .arg(table, ids, ReportPeriod::dayKeySql()));
        rs.bind(1, keys.first).bind(2, keys.last);
        while (rs.step()) {
            const std::int64_t in = rs.int64(1);
            const std::int64_t sent = rs.int64(2);
            totalIn += in;
            totalOut += sent;
            out.line(QStringLiteral("<tr><td>") + rs.text(0).toHtmlEscaped() + QStringLiteral("</td><td>") + right(in) +
                     QStringLiteral("</td><td>") + right(sent) + QStringLiteral("</td></tr>"));
            progress.events();
        }
    }
    out.line(QStringLiteral("<tr><td>Итого:</td><td>") + right(totalIn) + QStringLiteral("</td><td>") +
             right(totalOut) + QStringLiteral("</td></tr></table></body></html>"));
}

void WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                      const Progress& progress)
{
    const QString table = checkedTable(input.options);
    const PeriodKeys keys = periodKeys(input);
    const std::int64_t siteLimit = input.options.siteLimit;
    const double threshold = input.options.threshold;
    out.line(heading(QStringLiteral("Отчет по посещенным сайтам"), input));

    Statement rs = db.prepare(QStringLiteral("SELECT Users.display, %1.url, sum(%1.recv), sum(%1.send) FROM %1, Users "
                                             "WHERE %1.user_id = ?1 AND Users.id = %1.user_id AND %2 BETWEEN ?2 AND ?3 "
                                             "GROUP BY Users.display, %1.url ORDER BY 3 DESC, 2")
                                  .arg(table, ReportPeriod::dayKeySql()));
    for (const QString& login : input.logins) {
        const auto id = users.findUserId(login);
        progress.status(kStatus + login);
        if (!id) {
            progress.events();
            continue;
        }
        rs.reset();
        rs.bind(1, *id).bind(2, keys.first).bind(3, keys.last);
        std::int64_t position = 0;
        std::int64_t restIn = 0;
        std::int64_t restOut = 0;
        QString userCell;
        while (rs.step()) {
            if (position == 0) {
                out.line(QStringLiteral("<table border=1 100%>"));
                out.line(QStringLiteral("<tr><td>Пользователь</td><td>Сайт</td><td>Входящий траффик</td><td>Исходящий "
                                        "траффик</td></tr>"));
                userCell = rs.text(0).toHtmlEscaped();
            } else if (position == 1) {
                userCell.clear();
            }
            const std::int64_t in = rs.int64(2);
            const std::int64_t sent = rs.int64(3);
            if (position < siteLimit && static_cast<double>(in) >= threshold) {
                const QString site = rs.text(1).toHtmlEscaped();
                out.line(QStringLiteral("<tr><td>") + userCell + QStringLiteral("</td><td><a href=\"http://") + site +
                         QStringLiteral("\">") + site + QStringLiteral("</a></td><td>") + right(in) +
                         QStringLiteral("</td><td>") + right(sent) + QStringLiteral("</td></tr>"));
            } else {
                restIn += in;
                restOut += sent;
            }
            ++position;
        }
        if (position > 0) {
            out.line(QStringLiteral("<tr><td>") + userCell + QStringLiteral("</td><td>Остальные:</td><td>") +
                     right(restIn) + QStringLiteral("</td><td>") + right(restOut) + QStringLiteral("</td></tr>"));
            out.line(QStringLiteral("</table><br>"));
        }
        progress.events();
    }
    out.line(QStringLiteral("</body></html>"));
}

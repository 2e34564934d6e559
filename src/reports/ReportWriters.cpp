#include "reports/ReportWriters.h"

#include "data/FailureReason.h"
#include "common/FlatMap.h"
#include "common/Format.h"
#include "common/Progress.h"
#include "common/TextNumbers.h"
#include "data/Database.h"
#include "data/UserDirectory.h"
#include "reports/ReportPeriod.h"

#include <QHash>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr qsizetype kChunk = 256 * 1024;

const QString kStatus = QStringLiteral("Обработка пользователя ");

struct PeriodDays
{
    QStringList texts;
    QString sql; // the texts as an SQL list, for dt IN (...)
    std::int64_t count = 0;
};

PeriodDays periodDays(const ReportInput& input)
{
    const auto first = ReportPeriod::parseDayText(input.periodStart);
    const auto last = ReportPeriod::parseDayText(input.periodEnd);
    if (!first || !last)
        throw std::runtime_error(QStringLiteral("Неверный отчетный период: с %1 по %2")
                                     .arg(input.periodStart, input.periodEnd)
                                     .toStdString());
    PeriodDays days;
    for (QDate day = *first; day <= *last; day = day.addDays(1))
        days.texts << ReportPeriod::dayText(day);
    days.sql = ReportPeriod::dayListSql(*first, *last);
    days.count = days.texts.size();
    return days;
}

struct DayWordHash
{
    static std::uint64_t empty() { return 0; }
    std::size_t operator()(std::uint64_t w) const { return std::size_t(mixHash(w)); }
};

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

struct Sums
{
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

struct Site
{
    std::uint32_t number;
    std::int64_t recv;
    std::int64_t send;
};

struct SiteNumberHash
{
    static std::uint32_t empty() { return std::numeric_limits<std::uint32_t>::max(); }
    std::size_t operator()(std::uint32_t n) const { return std::size_t(mixHash(n)); }
};

QString siteText(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// One user's sums by site number, holding only the sites the user has rows for.
using UserSums = FlatMap<std::uint32_t, Sums, SiteNumberHash>;

// Seeking costs about this many times as much per period row (the row is fetched from wherever
// it lies in the table) and per day sought as reading one row of the whole table in order.
constexpr std::int64_t kFetchCost = 10;
constexpr std::int64_t kSeekCost = 4;
// Threads for the pass over the whole table, each reading all rows and summing a part of the users.
constexpr int kScanThreads = 4;

// A period of many days for many users has more rows than seeking each of them through the
// index is worth: then one pass over the table reads them all. The rows are counted through
// the index alone, and only as far as the pass would pay off.
bool readsWholeTable(Database& db, const QString& table, const QList<std::int32_t>& ids, const QString& days,
                     std::int64_t dayCount)
{
    Recordset last = db.OpenRecordset(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    // Rows are only appended, so the last row id bounds the row count without counting.
    const std::int64_t tableRows = last.Fields(0).toInt64();
    last.Close();
    if (tableRows == 0 || ids.isEmpty() || dayCount == 0)
        return false;
    if (std::int64_t(ids.size()) * dayCount * kSeekCost > tableRows)
        return true;
    QStringList idTexts;
    for (const std::int32_t id : ids)
        idTexts << QString::number(id);
    const std::int64_t enough = tableRows / kFetchCost + 1;
    Recordset counted = db.OpenRecordset(
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE user_id IN (%2) AND dt IN (%3) LIMIT %4)")
            .arg(table, idTexts.join(QLatin1Char(',')), days)
            .arg(enough));
    return counted.Fields(0).toInt64() >= enough;
}

// The part of the users whose rows a thread sums, as the engine computes it.
std::size_t partOf(std::int64_t id, std::size_t parts)
{
    const auto n = std::int64_t(parts);
    return std::size_t((id % n + n) % n);
}

// A day text as one number, for a quick test of whether a row's day is in the period.
std::optional<std::uint64_t> dayWord(std::string_view text)
{
    std::uint64_t word = 0;
    if (text.size() != sizeof word)
        return std::nullopt;
    std::memcpy(&word, text.data(), sizeof word);
    return word;
}

} // namespace

QList<UserTotal> WriteSitesReport(ReportText& out, Database& db, const UserDirectory& users, const ReportInput& input,
                                  const Progress& progress, ReportRowSink* sink)
{
    const QString table = tableName(input.options.table);
    const PeriodDays period = periodDays(input);
    const std::int64_t siteLimit = input.options.siteLimit;
    const double threshold = input.options.threshold;
    out.line(heading(QStringLiteral("Отчет по посещенным сайтам"), input));

    QHash<std::int32_t, QString> displays;
    for (std::int32_t i = 0; i < users.UserCount; ++i)
        displays.insert(users.UserCache[i].id, users.UserCache[i].display);
    // The selected users the directory holds, each once, as a slot number.
    QHash<std::int64_t, qsizetype> slotOf;
    QList<std::int32_t> ids;
    for (const QString& login : input.logins)
        if (const auto id = users.findUserId(login); id && !slotOf.contains(*id)) {
            slotOf.insert(*id, ids.size());
            ids.append(*id);
        }

    bool wholeTable = input.rows == ReportRows::WholeTable;
    if (input.rows == ReportRows::Best)
        wholeTable = readsWholeTable(db, table, ids, period.sql, period.count);

    TextNumbers siteNumbers;
    UserSums userSums(16);
    std::vector<UserSums> slotSums;
    // In the pass over the whole table each part of the users is summed by its own connection
    // and thread, with its own site numbers; the main thread takes part 0 and keeps the window
    // alive meanwhile.
    std::vector<TextNumbers> partNumbers;
    std::size_t parts = 1;
    if (wholeTable) {
        FlatMap<std::uint64_t, char, DayWordHash> inPeriod(std::size_t(period.count) * 2);
        bool inserted = false;
        for (const QString& day : period.texts)
            inPeriod.findOrInsert(*dayWord(day.toStdString()), inserted);
        Recordset last = db.OpenRecordset(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
        const std::int64_t lastRow = last.Fields(0).toInt64();
        last.Close();
        parts = std::size_t(std::clamp(int(std::thread::hardware_concurrency()), 1, kScanThreads));
        parts = std::min<std::size_t>(parts, std::max<std::size_t>(1, size_t(ids.size())));
        slotSums.assign(size_t(ids.size()), UserSums(16));
        partNumbers.resize(parts);
        if (sink)
            sink->beginPeriodRows(parts);
        const auto scan = [&](Database& conn, std::size_t part, bool main) {
            // Each thread its own copies of the look-ups.
            auto days = inPeriod;
            const auto slotOfId = slotOf; // NOLINT(performance-unnecessary-copy-initialization)
            // The engine leaves out the other parts' rows before it reads their other columns.
            Statement all = conn.prepare(QStringLiteral("SELECT user_id, dt, url, recv, send FROM %1 NOT INDEXED "
                                                        "WHERE rowid <= ?1 AND (user_id % ?2 + ?2) % ?2 = ?3")
                                             .arg(table));
            all.bind(1, lastRow).bind(2, std::int64_t(parts)).bind(3, std::int64_t(part));
            TextNumbers& numbers = partNumbers[part];
            std::int64_t row = 0;
            while (all.step()) {
                if (main && (++row & 0xffff) == 0)
                    progress.events();
                // Only what the engine's own comparisons would match: an integer user, a text day.
                if (!all.isInteger(0) || !all.isText(1))
                    continue;
                const auto slot = slotOfId.constFind(all.int64(0));
                if (slot == slotOfId.constEnd())
                    continue;
                const std::string_view day = all.utf8(1);
                const auto word = dayWord(day);
                if (!word || !days.find(*word))
                    continue;
                bool added = false;
                Sums& sums = slotSums[size_t(*slot)].findOrInsert(numbers.id(all.utf8(2)), added);
                const std::int64_t recv = all.int64(3);
                const std::int64_t send = all.int64(4);
                sums.recv += recv;
                sums.send += send;
                if (sink)
                    sink->periodRow(part, day, recv, send);
            }
        };
        std::vector<std::exception_ptr> errors(parts);
        std::vector<std::thread> threads;
        for (std::size_t part = 1; part < parts; ++part)
            threads.emplace_back([&, part] {
                try {
                    Database conn;
                    conn.OpenDatabase(db.path());
                    scan(conn, part, false);
                } catch (...) {
                    errors[part] = std::current_exception();
                }
            });
        try {
            scan(db, 0, true);
        } catch (...) {
            errors[0] = std::current_exception();
        }
        for (std::thread& t : threads)
            t.join();
        for (const std::exception_ptr& e : errors)
            if (e)
                std::rethrow_exception(e);
    }
    // The index on (user, day) finds the period's rows of one user, one seek per day; summing
    // them per site here is several times faster than the engine's sort for a GROUP BY.
    Statement rs = db.prepare(
        QStringLiteral("SELECT url, recv, send, dt FROM %1 WHERE user_id = ?1 AND dt IN (%2)").arg(table, period.sql));
    if (sink && !wholeTable)
        sink->beginPeriodRows(1);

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
        sites.clear();
        const auto collect = [&](UserSums& sums) {
            sums.forEach([&](std::uint32_t number, const Sums& s) { sites.push_back({number, s.recv, s.send}); });
        };
        const TextNumbers* numbers = &siteNumbers;
        if (wholeTable) {
            const qsizetype slot = slotOf.value(*id);
            numbers = &partNumbers[partOf(*id, parts)];
            collect(slotSums[size_t(slot)]);
        } else {
            userSums.clear();
            // A user selected twice is listed twice, but its rows are the period's only once.
            ReportRowSink* rows = counted.contains(*id) ? nullptr : sink;
            rs.reset();
            rs.bind(1, *id);
            while (rs.step()) {
                bool added = false;
                Sums& sums = userSums.findOrInsert(siteNumbers.id(rs.utf8(0)), added);
                const std::int64_t recv = rs.int64(1);
                const std::int64_t send = rs.int64(2);
                sums.recv += recv;
                sums.send += send;
                if (rows)
                    rows->periodRow(0, rs.utf8(3), recv, send);
            }
            collect(userSums);
        }
        if (sites.empty()) {
            progress.events();
            continue;
        }
        // Largest incoming first; equal sums in the order of the site's name.
        std::sort(sites.begin(), sites.end(), [&](const Site& a, const Site& b) {
            return a.recv != b.recv ? a.recv > b.recv : numbers->text(a.number) < numbers->text(b.number);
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
            const bool listed = std::int64_t(position) < siteLimit && static_cast<double>(s.recv) >= threshold;
            if (sink)
                sink->siteRow(total,
                              QByteArray(numbers->text(s.number).data(), qsizetype(numbers->text(s.number).size())),
                              s.recv, s.send, listed);
            if (listed) {
                const QString site = siteText(numbers->text(s.number)).toHtmlEscaped();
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

#include "reports/PeriodRows.h"

#include "common/FlatMap.h"
#include "common/Progress.h"
#include "data/Database.h"
#include "reports/ReportPeriod.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace PeriodRows {

namespace {

struct Pair
{
    std::int64_t recv = 0;
    std::int64_t send = 0;
};

struct SiteNumberHash
{
    static std::uint32_t empty() { return std::numeric_limits<std::uint32_t>::max(); }
    std::size_t operator()(std::uint32_t n) const { return std::size_t(mixHash(n)); }
};

struct DayWordHash
{
    static std::uint64_t empty() { return 0; }
    std::size_t operator()(std::uint64_t w) const { return std::size_t(mixHash(w)); }
};

// One user's sums by site number, holding only the sites the user has rows for.
using UserSums = FlatMap<std::uint32_t, Pair, SiteNumberHash>;
using DaySet = FlatMap<std::uint64_t, char, DayWordHash>;

// Seeking costs about this many times as much per period row (the row is fetched from wherever
// it lies in the table) and per day sought as reading one row of the whole table in order.
constexpr std::int64_t kFetchCost = 10;
constexpr std::int64_t kSeekCost = 4;
// Threads for the pass over the whole table, each reading all rows and summing a part of the users.
constexpr int kScanThreads = 4;

// A day text as one number, for a quick test of whether a row's day is in the period.
std::optional<std::uint64_t> dayWord(std::string_view text)
{
    std::uint64_t word = 0;
    if (text.size() != sizeof word)
        return std::nullopt;
    std::memcpy(&word, text.data(), sizeof word);
    return word;
}

// The part of the users whose rows a thread sums, as the engine computes it.
std::size_t partOf(std::int64_t id, std::size_t parts)
{
    const auto n = std::int64_t(parts);
    return std::size_t((id % n + n) % n);
}

std::int64_t lastRowId(Database& db, const QString& table)
{
    Recordset last = db.OpenRecordset(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    return last.Fields(0).toInt64();
}

void collect(UserSums& sums, UserSites& out)
{
    sums.forEach([&](std::uint32_t number, const Pair& s) { out.sites.push_back({number, s.recv, s.send}); });
}

// Each part of the users is summed by its own connection and thread, with its own site
// numbers; the main thread takes part 0 and keeps the window alive meanwhile.
void scanWholeTable(Database& db, const QString& table, const QDate& first, const QDate& last, Sums& out,
                    const Progress& progress, ReportRowSink* sink)
{
    DaySet inPeriod(std::size_t(std::max<std::int64_t>(0, first.daysTo(last) + 1)) * 2);
    bool inserted = false;
    for (QDate day = first; day <= last; day = day.addDays(1))
        inPeriod.findOrInsert(*dayWord(ReportPeriod::dayText(day).toStdString()), inserted);
    const std::int64_t lastRow = lastRowId(db, table);
    std::size_t parts = std::size_t(std::clamp(int(std::thread::hardware_concurrency()), 1, kScanThreads));
    parts = std::min<std::size_t>(parts, std::max<std::size_t>(1, size_t(out.ids.size())));
    std::vector<UserSums> slotSums(size_t(out.ids.size()), UserSums(16));
    out.numbers.resize(parts);
    if (sink)
        sink->beginPeriodRows(parts);
    const auto scan = [&](Database& conn, std::size_t part, bool main) {
        // Each thread its own copies of the look-ups.
        auto days = inPeriod;
        const auto slotOfId = out.slotOf; // NOLINT(performance-unnecessary-copy-initialization)
        // The engine leaves out the other parts' rows before it reads their other columns.
        Statement all = conn.prepare(QStringLiteral("SELECT user_id, dt, url, recv, send FROM %1 NOT INDEXED "
                                                    "WHERE rowid <= ?1 AND (user_id % ?2 + ?2) % ?2 = ?3")
                                         .arg(table));
        all.bind(1, lastRow).bind(2, std::int64_t(parts)).bind(3, std::int64_t(part));
        TextNumbers& numbers = out.numbers[part];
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
            Pair& sums = slotSums[size_t(*slot)].findOrInsert(numbers.id(all.utf8(2)), added);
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
    for (qsizetype slot = 0; slot < out.ids.size(); ++slot) {
        UserSites& user = out.bySlot[size_t(slot)];
        user.numbers = &out.numbers[partOf(out.ids[slot], parts)];
        collect(slotSums[size_t(slot)], user);
    }
}

// The index on (user, day) finds the period's rows of one user, one seek per day; summing
// them per site here is several times faster than the engine's sort for a GROUP BY.
void readByIndex(Database& db, const QString& table, const QString& days, Sums& out, const Progress& progress,
                 ReportRowSink* sink, const QHash<std::int32_t, QList<std::int32_t>>& laterIds)
{
    Statement rs = db.prepare(
        QStringLiteral("SELECT url, recv, send, dt FROM %1 WHERE user_id = ?1 AND dt IN (%2)").arg(table, days));
    if (sink)
        sink->beginPeriodRows(1);
    TextNumbers& numbers = out.numbers.emplace_back();
    UserSums userSums(16);
    for (qsizetype slot = 0; slot < out.ids.size(); ++slot) {
        userSums.clear();
        QList<std::int32_t> userIds{out.ids[slot]};
        userIds += laterIds.value(out.ids[slot]);
        for (const std::int32_t id : userIds) {
            rs.reset();
            rs.bind(1, id);
            while (rs.step()) {
                bool added = false;
                Pair& sums = userSums.findOrInsert(numbers.id(rs.utf8(0)), added);
                const std::int64_t recv = rs.int64(1);
                const std::int64_t send = rs.int64(2);
                sums.recv += recv;
                sums.send += send;
                if (sink)
                    sink->periodRow(0, rs.utf8(3), recv, send);
            }
        }
        UserSites& user = out.bySlot[size_t(slot)];
        user.numbers = &numbers;
        collect(userSums, user);
        progress.events();
    }
}

} // namespace

// A period of many days for many users has more rows than seeking each of them through the
// index is worth: then one pass over the table reads them all. The rows are counted through
// the index alone, and only as far as the pass would pay off.
bool readsWholeTable(Database& db, const QString& table, const QList<std::int32_t>& ids, const QString& days,
                     std::int64_t dayCount)
{
    // Rows are only appended, so the last row id bounds the row count without counting.
    const std::int64_t tableRows = lastRowId(db, table);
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

Sums read(Database& db, const ReportInput& input, const QList<std::int32_t>& ids, const Progress& progress,
          ReportRowSink* sink, const QHash<std::int32_t, QList<std::int32_t>>& laterIds)
{
    ReportPeriod::checkPeriod(input.periodStart, input.periodEnd);
    const QString table = tableName(input.options.table);
    const QString days = ReportPeriod::dayListSql(input.periodStart, input.periodEnd);
    const std::int64_t dayCount = std::max<std::int64_t>(0, input.periodStart.daysTo(input.periodEnd) + 1);
    Sums out;
    out.ids = ids;
    for (qsizetype slot = 0; slot < ids.size(); ++slot)
        out.slotOf.insert(ids[slot], slot);
    out.bySlot.resize(size_t(ids.size()));

    bool wholeTable = input.rows == ReportRows::WholeTable;
    if (input.rows == ReportRows::Best)
        wholeTable = readsWholeTable(db, table, ids, days, dayCount);
    // The pass parts its users by id, so a user's rows under two ids would be summed by two threads:
    // a login held more than once is read through the index.
    if (wholeTable && laterIds.isEmpty())
        scanWholeTable(db, table, input.periodStart, input.periodEnd, out, progress, sink);
    else
        readByIndex(db, table, days, out, progress, sink, laterIds);
    return out;
}

} // namespace PeriodRows

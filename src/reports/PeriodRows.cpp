#include "reports/PeriodRows.h"

#include "common/FlatMap.h"
#include "common/Progress.h"
#include "common/CheckedSum.h"
#include "common/DayText.h"
#include "data/Database.h"
#include "data/PeriodSums.h"
#include "data/SharedRead.h"
#include "data/TableScan.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportSums.h"
#include "reports/ReportThreads.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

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
// Parts of the users per range of rows, at most so many ranges, and no range of fewer rows.
constexpr std::size_t kPartsPerRange = 4;
constexpr std::size_t kMaxRanges = 4;
constexpr std::int64_t kMinRangeRows = 1 << 18;
// Users whose period rows are counted to choose the way of reading.
constexpr qsizetype kSampledUsers = 8;
// Users whose rows one thread fetches through the index, at the least.
constexpr qsizetype kUsersPerFetcher = 8;

// A day text as one number, for a quick test of whether a row's day is in the period.
std::optional<std::uint64_t> dayWord(std::string_view text)
{
    std::uint64_t word = 0;
    if (text.size() != sizeof word)
        return std::nullopt;
    std::memcpy(&word, text.data(), sizeof word);
    return word;
}

void collect(UserSums& sums, UserSites& out)
{
    sums.forEach([&](std::uint32_t number, const Pair& s) { out.sites.push_back({number, s.recv, s.send}); });
}

// The pass is cut two ways: the users into parts (a thread skips the other parts' rows before
// it reads their other columns) and the rows into ranges of the table (a thread reads only its
// range). Each part of a range is summed by its own connection and thread, with its own site
// numbers; the ranges' sums of a part are then merged into one numbering of the part, on a
// thread per part. The main thread takes the first of each and keeps the window alive meanwhile.
void scanWholeTable(Database& db, const QString& table, const QDate& first, const QDate& last, int threadsAsked,
                    Sums& out, const Progress& progress, ReportRowSink* sink,
                    const SharedRead::AfterFirstRead& afterFirstRead)
{
    DaySet inPeriod(std::size_t(std::max<std::int64_t>(0, first.daysTo(last) + 1)) * 2);
    bool inserted = false;
    for (QDate day = first; day <= last; day = day.addDays(1))
        inPeriod.findOrInsert(*dayWord(DayText::of(day).toStdString()), inserted);
    const TableScan::Span span = TableScan::span(db, table);
    const std::size_t users = std::max<std::size_t>(1, size_t(out.ids.size()));
    // Asked for a number of threads, the pass uses them whatever the table's size.
    const bool asked = threadsAsked > 0;
    const std::size_t threadCount = ReportThreads::count(threadsAsked);
    // Every range holds its own sums of a user's sites, so the ranges are few; a small machine
    // splits the users alone, as the ranges would add merging and no core.
    std::size_t ranges = std::clamp<std::size_t>(threadCount / kPartsPerRange, 1, kMaxRanges);
    if (!asked)
        ranges = std::min<std::size_t>(ranges, std::size_t(std::max<std::int64_t>(1, span.rows() / kMinRangeRows)));
    ranges = std::min<std::size_t>(ranges, std::size_t(std::max<std::int64_t>(1, span.rows())));
    const std::size_t parts = std::clamp<std::size_t>(threadCount / ranges, 1, users);
    const std::size_t scans = parts * ranges;

    // Sums of scan (range, part) = range * parts + part, per slot of its part's users.
    std::vector<std::vector<UserSums>> scanSums(scans);
    std::vector<TextNumbers> scanNumbers(scans);
    if (sink)
        sink->beginPeriodRows(scans);
    const auto scan = [&](Database& conn, std::size_t index) {
        const bool main = index == 0;
        const std::size_t range = index / parts;
        const std::size_t part = index % parts;
        // Each thread its own copies of the look-ups.
        auto days = inPeriod;
        const auto slotOfId = out.slotOf; // NOLINT(performance-unnecessary-copy-initialization)
        std::vector<UserSums>& slotSums = scanSums[index];
        slotSums.assign(size_t(out.ids.size()), UserSums(16));
        Statement all = TableScan::rowsOf(conn, table,
                                          {QStringLiteral("user_id"), QStringLiteral("dt"), QStringLiteral("url"),
                                           QStringLiteral("recv"), QStringLiteral("send")},
                                          span, ranges, range, parts, part);
        TextNumbers& numbers = scanNumbers[index];
        struct Pending
        {
            std::size_t slot;
            std::uint32_t number;
            std::int64_t recv;
            std::int64_t send;
        };
        std::optional<Pending> pending;
        const auto add = [&](const Pending& row) {
            bool added = false;
            Pair& sums = slotSums[row.slot].findOrInsert(row.number, added);
            if (!CheckedSum::add(sums.recv, row.recv) || !CheckedSum::add(sums.send, row.send))
                throw ReportSums::UserOverflow{out.ids.at(qsizetype(row.slot))};
        };
        std::int64_t rows = 0;
        while (all.step()) {
            if (main && (++rows & 0xffff) == 0)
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
            const Pending row{size_t(*slot), numbers.id(all.utf8(2)), all.int64(3), all.int64(4)};
            if (sink)
                sink->periodRow(index, day, row.recv, row.send);
            // A user's sums lie anywhere in memory: their slot is fetched while the engine
            // steps to the next row, and the row is added after that.
            slotSums[row.slot].prefetch(row.number);
            if (pending)
                add(*pending);
            pending = row;
        }
        if (pending)
            add(*pending);
    };
    // Every scan reads the same committed state: the ranges cover whatever rows that state holds.
    {
        SharedRead reads(db, scans, afterFirstRead);
        ReportThreads::run(scans, [&](std::size_t index) { scan(reads.connection(index), index); });
    }

    // One numbering per part: a single range's own, else the ranges' texts numbered anew.
    out.numbers.resize(parts);
    ReportThreads::run(parts, [&](std::size_t part) {
        std::vector<std::vector<std::uint32_t>> renumber(ranges);
        if (ranges == 1) {
            out.numbers[part] = std::move(scanNumbers[part]);
        } else {
            for (std::size_t range = 0; range < ranges; ++range) {
                const TextNumbers& numbers = scanNumbers[range * parts + part];
                renumber[range].resize(numbers.count());
                for (std::uint32_t n = 0; n < numbers.count(); ++n)
                    renumber[range][n] = out.numbers[part].id(numbers.text(n));
            }
        }
        UserSums merged(16);
        for (qsizetype slot = 0; slot < out.ids.size(); ++slot) {
            const std::int32_t id = out.ids.at(slot);
            if (TableScan::partOf(id, parts) != part)
                continue;
            UserSites& user = out.bySlot[size_t(slot)];
            user.numbers = &out.numbers[part];
            if (ranges == 1) {
                collect(scanSums[part][size_t(slot)], user);
                scanSums[part][size_t(slot)] = UserSums(0);
                continue;
            }
            merged.clear();
            for (std::size_t range = 0; range < ranges; ++range) {
                UserSums& sums = scanSums[range * parts + part][size_t(slot)];
                sums.forEach([&](std::uint32_t number, const Pair& s) {
                    bool added = false;
                    Pair& sum = merged.findOrInsert(renumber[range][number], added);
                    if (!CheckedSum::add(sum.recv, s.recv) || !CheckedSum::add(sum.send, s.send))
                        throw ReportSums::UserOverflow{id};
                });
                // What is merged is let go at once, so the sums are held about once, not twice.
                sums = UserSums(0);
            }
            collect(merged, user);
        }
    });
}

// The index on (user, day) finds the period's rows of one user, one seek per day; summing
// them per site here is several times faster than the engine's sort for a GROUP BY.
void readByIndex(Database& db, const QString& table, const QString& days, int threadsAsked, Sums& out,
                 const Progress& progress, ReportRowSink* sink,
                 const QHash<std::int32_t, QList<std::int32_t>>& laterIds,
                 const SharedRead::AfterFirstRead& afterFirstRead)
{
    // The rows lie all over the table, so most of the time goes in fetching them: threads of
    // their own connections fetch for the users in turn, a thread for a few users.
    const qsizetype userCount = out.ids.size();
    std::size_t parts = ReportThreads::count(threadsAsked);
    if (threadsAsked <= 0)
        parts = std::min<std::size_t>(parts, std::size_t((userCount + kUsersPerFetcher - 1) / kUsersPerFetcher));
    parts = std::clamp<std::size_t>(parts, 1, std::size_t(std::max<qsizetype>(1, userCount)));
    out.numbers.resize(parts);
    if (sink)
        sink->beginPeriodRows(parts);
    SharedRead reads(db, parts, afterFirstRead);
    ReportThreads::run(parts, [&](std::size_t part) {
        Database& conn = reads.connection(part);
        Statement rs = conn.prepare(
            QStringLiteral("SELECT url, recv, send, dt FROM %1 WHERE user_id = ?1 AND dt IN (%2)").arg(table, days));
        TextNumbers& numbers = out.numbers[part];
        UserSums userSums(16);
        for (auto slot = qsizetype(part); slot < userCount; slot += qsizetype(parts)) {
            userSums.clear();
            // A login held more than once: the rows of its later ids count as its own.
            QList<std::int32_t> userIds{out.ids.at(slot)};
            userIds += laterIds.value(out.ids.at(slot));
            for (const std::int32_t id : userIds) {
                rs.reset();
                rs.bind(1, id);
                while (rs.step()) {
                    bool added = false;
                    Pair& sums = userSums.findOrInsert(numbers.id(rs.utf8(0)), added);
                    const std::int64_t recv = rs.int64(1);
                    const std::int64_t send = rs.int64(2);
                    if (!CheckedSum::add(sums.recv, recv) || !CheckedSum::add(sums.send, send))
                        throw ReportSums::UserOverflow{out.ids.at(slot)};
                    if (sink)
                        sink->periodRow(part, rs.utf8(3), recv, send);
                }
            }
            UserSites& user = out.bySlot[size_t(slot)];
            user.numbers = &numbers;
            collect(userSums, user);
            if (part == 0)
                progress.events();
        }
    });
}

// A server sums the period itself: only the sums per user and site travel, and those per day
// where the sink looks at the period rows; all of it in the job's one read (PeriodSums::JobRead).
void sumOnServer(Database& db, const QString& table, const QDate& first, const QDate& last, Sums& out,
                 const Progress& progress, ReportRowSink* sink,
                 const QHash<std::int32_t, QList<std::int32_t>>& laterIds,
                 const SharedRead::AfterFirstRead& afterFirstRead)
{
    QStringList days;
    for (QDate day = first; day <= last; day = day.addDays(1))
        days << DayText::of(day);
    // A login held more than once: the rows of its later ids count as its own, their sums of a
    // site meet in one map of the user's.
    QList<std::int64_t> ids;
    QHash<std::int64_t, qsizetype> slotOf;
    std::vector<std::optional<UserSums>> merged(size_t(out.ids.size()));
    for (qsizetype slot = 0; slot < out.ids.size(); ++slot) {
        const std::int32_t id = out.ids.at(slot);
        ids << id;
        slotOf.insert(id, slot);
        const QList<std::int32_t> later = laterIds.value(id);
        if (later.isEmpty())
            continue;
        merged[size_t(slot)].emplace(16);
        for (const std::int32_t other : later)
            if (!slotOf.contains(other)) {
                ids << other;
                slotOf.insert(other, slot);
            }
    }
    // The job's read is begun: what others commit from here on is not seen.
    if (afterFirstRead)
        afterFirstRead(0);
    out.numbers.resize(1);
    TextNumbers& numbers = out.numbers.front();
    // The sums per day, where the sink looks at the period rows, come with them.
    std::function<void(const PeriodSums::Day&)> eachDay;
    if (sink) {
        sink->beginPeriodRows(1);
        if (sink->wantsPeriodRows())
            eachDay = [sink](const PeriodSums::Day& day) {
                // A day's sum past 64 bits goes as two rows whose sum passes them too, so the sink
                // refuses it as it refuses such rows.
                for (const PeriodSums::Sum* sum : {&day.recv, &day.send})
                    if (sum->overflow) {
                        const std::int64_t more = sum->value > 0 ? 1 : -1;
                        sink->periodRow(0, day.day, sum == &day.recv ? sum->value : 0,
                                        sum == &day.send ? sum->value : 0);
                        sink->periodRow(0, day.day, sum == &day.recv ? more : 0, sum == &day.send ? more : 0);
                        return;
                    }
                sink->periodRow(0, day.day, day.recv.value, day.send.value);
            };
    }
    std::int64_t rows = 0;
    PeriodSums::byUserAndSite(
        db, table, ids, days,
        [&](const PeriodSums::UserSite& row) {
            const auto found = slotOf.constFind(row.userId);
            if (found == slotOf.constEnd())
                return;
            const qsizetype slot = *found;
            if (row.recv.overflow || row.send.overflow)
                throw ReportSums::UserOverflow{out.ids.at(slot)};
            const std::uint32_t number = numbers.id(row.site);
            if (auto& sums = merged[size_t(slot)]) {
                bool added = false;
                Pair& sum = sums->findOrInsert(number, added);
                if (!CheckedSum::add(sum.recv, row.recv.value) || !CheckedSum::add(sum.send, row.send.value))
                    throw ReportSums::UserOverflow{out.ids.at(slot)};
            } else {
                out.bySlot[size_t(slot)].sites.push_back({number, row.recv.value, row.send.value});
            }
            if ((++rows & 0xffff) == 0)
                progress.events();
        },
        eachDay);
    for (qsizetype slot = 0; slot < out.ids.size(); ++slot) {
        UserSites& user = out.bySlot[size_t(slot)];
        user.numbers = &numbers;
        if (merged[size_t(slot)])
            collect(*merged[size_t(slot)], user);
    }
}

} // namespace

// A period of many days for many users has more rows than seeking each of them through the
// index is worth: then one pass over the table reads them all. The rows are counted through
// the index alone, and only as far as the pass would pay off; of many users, only those of a
// sample spread over the list are counted, and the count scaled to all. Either way the reports
// are the same: a wrong guess costs time only.
bool readsWholeTable(Database& db, const QString& table, const QList<std::int32_t>& ids, const QString& days,
                     std::int64_t dayCount)
{
    const std::int64_t tableRows = TableScan::rowBound(db, table);
    if (tableRows == 0 || ids.isEmpty() || dayCount == 0)
        return false;
    if (std::int64_t(ids.size()) * dayCount * kSeekCost > tableRows)
        return true;
    const qsizetype sample = std::min<qsizetype>(ids.size(), kSampledUsers);
    QStringList idTexts;
    for (qsizetype i = 0; i < sample; ++i)
        idTexts << QString::number(ids[i * ids.size() / sample]);
    const std::int64_t enough = tableRows / kFetchCost + 1;
    // Enough rows of the sample that all users would reach the mark, rounded up.
    const std::int64_t sampleEnough = (enough * sample + ids.size() - 1) / ids.size();
    Recordset counted = db.OpenRecordset(
        QStringLiteral(
            "SELECT count(*) FROM (SELECT 1 FROM %1 WHERE user_id IN (%2) AND dt IN (%3) LIMIT %4) AS sampled")
            .arg(table, idTexts.join(QLatin1Char(',')), days)
            .arg(sampleEnough));
    return counted.Fields(0).toInt64() >= sampleEnough;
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

    if (PeriodSums::summedByDatabase(db)) {
        sumOnServer(db, table, input.periodStart, input.periodEnd, out, progress, sink, laterIds, input.afterFirstRead);
        return out;
    }
    bool wholeTable = input.rows == ReportRows::WholeTable;
    if (input.rows == ReportRows::Best)
        wholeTable = readsWholeTable(db, table, ids, days, dayCount);
    // The pass parts its users by id, so a user's rows under two ids would be summed by two threads:
    // a login held more than once is read through the index.
    if (wholeTable && laterIds.isEmpty())
        scanWholeTable(db, table, input.periodStart, input.periodEnd, input.scanThreads, out, progress, sink,
                       input.afterFirstRead);
    else
        readByIndex(db, table, days, input.scanThreads, out, progress, sink, laterIds, input.afterFirstRead);
    return out;
}

} // namespace PeriodRows

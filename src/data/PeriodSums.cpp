#include "data/PeriodSums.h"

#include "data/Database.h"
#include "data/Engine.h"
#include "data/pg/PgEngine.h"
#include "data/Statement.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace PeriodSums {

namespace {

// The users are summed in parts, one statement each, all of them joined into one: the server runs
// the parts side by side on its parallel workers, each part summing whole users, so no sums of one
// user and site meet again in one process to be merged (what a plain GROUP BY's parallel plan does,
// over nearly as many partial sums as rows when most users' sites are few per day).
constexpr qsizetype kUsersPerPart = 16;
constexpr qsizetype kMaxParts = 32;

// The part's users: every parts-th from the first.
QString idArray(const QList<std::int64_t>& ids, qsizetype from, qsizetype step)
{
    std::vector<std::int64_t> part;
    for (qsizetype i = from; i < ids.size(); i += step)
        part.push_back(ids[i]);
    return PgEngine::arrayLiteral(part);
}

// The server's sum of 64-bit integers is a number of any size; past 64 bits only its sign is kept.
Sum sumOf(std::string_view text)
{
    Sum sum;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sum.value);
    if (error == std::errc::result_out_of_range) {
        sum.overflow = true;
        sum.value = !text.empty() && text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                                         : std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

// Adds a part's sum to a day's; past 64 bits the day's says so, with the sign it went past.
void add(Sum& total, const Sum& part)
{
    if (total.overflow)
        return;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    if (part.overflow || (part.value > 0 && total.value > max - part.value) ||
        (part.value < 0 && total.value < min - part.value)) {
        total.overflow = true;
        total.value = part.value > 0 ? max : min;
        return;
    }
    total.value += part.value;
}

} // namespace

bool summedByDatabase(const Database& db)
{
    return db.engine().sumsPeriodItself();
}

JobRead::JobRead(Database& db)
{
    if (summedByDatabase(db) && !db.inTransaction()) {
        db.beginRead();
        m_db = &db;
    }
}

JobRead::~JobRead()
{
    if (m_db)
        m_db->rollbackQuietly();
}

void byUserAndSite(Database& db, const QString& table, const QList<std::int64_t>& ids, const QStringList& days,
                   const std::function<void(const UserSite&)>& each, const std::function<void(const Day&)>& eachDay)
{
    if (ids.isEmpty() || days.isEmpty())
        return;
    const qsizetype parts = std::clamp<qsizetype>(ids.size() / kUsersPerPart, 1, kMaxParts);
    // The days' sums come from the same reading of the rows as a second set of groups of each part
    // (a second statement would read them all again: 0.3-0.4 s of 10M rows); a day's row has no user.
    const QString grouping =
        eachDay ? QStringLiteral("GROUPING SETS ((user_id, url), (dt))") : QStringLiteral("user_id, url");
    QStringList statements;
    for (qsizetype part = 0; part < parts; ++part)
        statements << QStringLiteral("SELECT user_id, url, sum(recv), sum(send)%4 FROM %1 WHERE user_id = "
                                     "ANY(?%2::bigint[]) AND dt = ANY(?1::text[]) GROUP BY %3")
                          .arg(table)
                          .arg(part + 2)
                          .arg(grouping, eachDay ? QStringLiteral(", GROUPING(dt), dt") : QString());
    // The planner cannot know how few sites a user has, so it takes a part's sums for several times as
    // many rows as they are; priced at the default per row a worker hands on, a long period's parts
    // were run one after another (3.7 s instead of 1.7 s for a century of 10M rows). Set for the job's
    // read alone, where there is one.
    if (parts > 1 && db.inTransaction())
        db.Execute(QStringLiteral("SET LOCAL parallel_tuple_cost = 0.01"));
    Statement rs =
        db.prepare(parts == 1 ? statements.front()
                              : QLatin1Char('(') + statements.join(QStringLiteral(") UNION ALL (")) + QLatin1Char(')'));
    rs.bind(1, PgEngine::arrayLiteral(days));
    for (qsizetype part = 0; part < parts; ++part)
        rs.bind(int(part + 2), idArray(ids, part, parts));
    // The parts' sums of a day, added up here; in the order the days first came.
    std::map<std::string, std::pair<Sum, Sum>, std::less<>> dayIndex;
    std::vector<std::string> dayOrder;
    UserSite row;
    while (rs.step()) {
        if (eachDay && rs.int64(4) == 0) {
            const std::string_view day = rs.utf8(5);
            auto found = dayIndex.find(day);
            if (found == dayIndex.end()) {
                found = dayIndex.emplace(std::string(day), std::pair<Sum, Sum>{}).first;
                dayOrder.push_back(found->first);
            }
            add(found->second.first, sumOf(rs.utf8(2)));
            add(found->second.second, sumOf(rs.utf8(3)));
            continue;
        }
        row.userId = rs.int64(0);
        row.site = rs.utf8(1);
        row.recv = sumOf(rs.utf8(2));
        row.send = sumOf(rs.utf8(3));
        each(row);
    }
    for (const std::string& day : dayOrder) {
        const auto& [recv, send] = dayIndex.find(day)->second;
        eachDay(Day{day, recv, send});
    }
}

} // namespace PeriodSums

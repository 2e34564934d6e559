#include "data/PeriodSums.h"

#include "data/Database.h"
#include "data/PgEngine.h"
#include "data/Statement.h"

#include <algorithm>
#include <charconv>
#include <limits>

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

} // namespace

bool byEngine(const Database& db)
{
    return db.server() != nullptr;
}

JobRead::JobRead(Database& db)
{
    if (byEngine(db) && !db.inTransaction()) {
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
                   const std::function<void(const UserSite&)>& each)
{
    if (ids.isEmpty() || days.isEmpty())
        return;
    const qsizetype parts = std::clamp<qsizetype>(ids.size() / kUsersPerPart, 1, kMaxParts);
    QStringList statements;
    for (qsizetype part = 0; part < parts; ++part)
        statements << QStringLiteral("SELECT user_id, url, sum(recv), sum(send) FROM %1 WHERE user_id = "
                                     "ANY(?%2::bigint[]) AND dt = ANY(?1::text[]) GROUP BY user_id, url")
                          .arg(table)
                          .arg(part + 2);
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
    UserSite row;
    while (rs.step()) {
        row.userId = rs.int64(0);
        row.site = rs.utf8(1);
        row.recv = sumOf(rs.utf8(2));
        row.send = sumOf(rs.utf8(3));
        each(row);
    }
}

void byDay(Database& db, const QString& table, const QList<std::int64_t>& ids, const QStringList& days,
           const std::function<void(const Day&)>& each)
{
    if (ids.isEmpty() || days.isEmpty())
        return;
    Statement rs = db.prepare(QStringLiteral("SELECT dt, sum(recv), sum(send) FROM %1 WHERE user_id = "
                                             "ANY(?1::bigint[]) AND dt = ANY(?2::text[]) GROUP BY dt")
                                  .arg(table));
    rs.bind(1, idArray(ids, 0, 1));
    rs.bind(2, PgEngine::arrayLiteral(days));
    Day row;
    while (rs.step()) {
        row.day = rs.utf8(0);
        row.recv = sumOf(rs.utf8(1));
        row.send = sumOf(rs.utf8(2));
        each(row);
    }
}

} // namespace PeriodSums

#include "import/TrafficAppend.h"

#include "data/Database.h"
#include "import/FileUsers.h"

#include <numeric>

namespace {

// ?1 is the import's id, then five parameters a row.
QString manyRows(const QString& table)
{
    QString sql = QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt, import_id) VALUES ").arg(table);
    for (int i = 0; i < TrafficAppend::kRowsPerStatement; ++i) {
        const int at = 2 + 5 * i;
        sql += QStringLiteral("%1(?%2, ?%3, ?%4, ?%5, ?%6, ?1)")
                   .arg(i > 0 ? QStringLiteral(", ") : QString())
                   .arg(at)
                   .arg(at + 1)
                   .arg(at + 2)
                   .arg(at + 3)
                   .arg(at + 4);
    }
    return sql;
}

} // namespace

TrafficAppend::TrafficAppend(Database& db, const QString& table, std::int64_t importId)
    : m_many(db.prepare(manyRows(table))), m_one(prepareTrafficInsert(db, table, importId))
{
    // A reset keeps the bindings, and every row of the file carries the same id.
    if (importId > 0)
        m_many.bind(1, importId);
    else
        m_many.bindNull(1);
    m_rows.reserve(kRowsPerStatement);
}

void TrafficAppend::runMany()
{
    m_many.reset();
    int at = 2;
    for (const Row& row : m_rows) {
        m_many.bind(at, row.user).bindUtf8(at + 1, row.url).bind(at + 2, row.send).bind(at + 3, row.recv);
        m_many.bindUtf8(at + 4, row.day);
        at += 5;
    }
    m_many.run();
    m_rows.clear();
}

void TrafficAppend::flush()
{
    for (const Row& row : m_rows) {
        m_one.reset();
        m_one.bind(1, row.user).bindUtf8(2, row.url).bind(3, row.send).bind(4, row.recv).bindUtf8(5, row.day);
        m_one.run();
    }
    m_rows.clear();
}

DayRanks rankDays(const std::vector<std::string>& dayTexts)
{
    DayRanks r;
    r.byRank.resize(dayTexts.size());
    std::iota(r.byRank.begin(), r.byRank.end(), 0u);
    std::sort(r.byRank.begin(), r.byRank.end(),
              [&](std::uint32_t a, std::uint32_t b) { return dayTexts[a] < dayTexts[b]; });
    r.rankOf.resize(dayTexts.size());
    for (std::uint32_t rank = 0; rank < r.byRank.size(); ++rank)
        r.rankOf[r.byRank[rank]] = rank;
    return r;
}

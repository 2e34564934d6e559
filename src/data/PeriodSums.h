#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string_view>

class Database;

// A period's traffic rows summed by the engine itself, where it is a server: the rows stay there
// and only their sums travel. A file's rows are read and summed by the reports on several threads
// (reports/PeriodRows), faster than its engine's own grouping, so a file never takes this way.
namespace PeriodSums {

// Whether db's engine sums a period itself.
bool summedByDatabase(const Database& db);

// Everything a job reads through db comes from one committed state, where the engine keeps one for
// a connection (a server: one REPEATABLE READ READ ONLY transaction until the scope ends). A file's
// job reads as it always has. Begun where db is already in a transaction or such a read, it does
// nothing, so the outermost one holds.
class JobRead
{
public:
    explicit JobRead(Database& db);
    ~JobRead();
    JobRead(const JobRead&) = delete;
    JobRead& operator=(const JobRead&) = delete;

private:
    Database* m_db = nullptr;
};

// A sum as the engine gave it; past 64 bits it is not a number the program holds, only its sign.
struct Sum
{
    std::int64_t value = 0;
    bool overflow = false;
};

struct UserSite
{
    std::int64_t userId = 0;
    // Valid during the call only.
    std::string_view site;
    Sum recv;
    Sum send;
};

struct Day
{
    std::string_view day;
    Sum recv;
    Sum send;
};

// The sums per user and site of the table's rows (table: a name of the program's own) of those
// users on those days (day texts as the table stores them), each user id and site once; `each` is
// called on the calling thread in no particular order. Given eachDay, the same rows' sums per day
// are handed to it at the end, each day with rows once, from the same reading of the rows. Throws
// DbError.
void byUserAndSite(Database& db, const QString& table, const QList<std::int64_t>& ids, const QStringList& days,
                   const std::function<void(const UserSite&)>& each,
                   const std::function<void(const Day&)>& eachDay = {});

} // namespace PeriodSums

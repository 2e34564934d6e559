#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class Database;
struct LogRecord;
struct Progress;

// The way of a Squid or W3C log whose sums per user, site and day would not fit the import's memory: in the
// file's transaction it is read once more, each record staged in a temporary table, and the rows summed by the
// database, which spills to its own temporary files where it must. The rows are the ones the reading in memory
// makes.
namespace RequestStaging {

// Reads the file once more, each record to the sink; gives the length of the content read and its digest.
using Reader = std::function<std::int64_t(const std::function<void(const LogRecord&)>& sink, QString& digest)>;

struct Input
{
    Reader read;
    QString path;
    // What the first reading saw: a file that differs now is refused.
    QString digest;
    std::int64_t contentSize = 0;
};

struct Result
{
    std::int64_t rows = 0;
};

// The user id of a login's raw bytes; none for a login the first reading did not meet.
using UserOf = std::function<std::optional<std::int32_t>(std::string_view login)>;

// Inside the caller's transaction; throws ImportError (the file changed, bad input) or DbError.
Result write(Database& db, const QString& table, std::int64_t importId, const Input& input, const UserOf& userOf,
             const Progress& progress);

} // namespace RequestStaging

#pragma once

#include "common/TargetTable.h"

#include "import/LogFormat.h"
#include "import/LogImport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Database;
class UserDirectory;
struct Progress;

// Reads a Squid or W3C log, plain or gzip-compressed, under the same terms as ReadLogFile. Each line is one
// request with its own bytes, so there is no session to pair: the lines are summed per user, site and day
// as the grouped statement sums the staged rows.
std::unique_ptr<PreparedLog> prepareOtherLog(LogFormat::Kind kind, const QString& path, TargetTable table,
                                             const Progress& progress, const ImportOptions& options,
                                             const std::vector<std::int64_t>& marks);

struct ReadFigures
{
    std::int64_t lines = 0;
    std::int64_t wholeBytes = 0;
    std::int64_t sent = 0;
    std::int64_t received = 0;
};

// The records of a Squid or W3C log without any database, e.g. to time the reading. Throws ImportError.
ReadFigures readOtherLog(LogFormat::Kind kind, const QString& path,
                         const std::function<void(const LogFormat::Record&)>& record);

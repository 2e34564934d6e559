#pragma once

#include "import/ImportTypes.h"
#include "import/formats/LogParser.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Reads a log of one request per line (its format's parser tells its records), plain or gzip-compressed, under
// the same terms as ReadLogFile. There is no session to pair: the lines are summed per user, site and day as the
// grouped statement sums the staged rows.
std::unique_ptr<PreparedLog> prepareRequestLog(const LogFormatRow& format, const QString& path, TargetTable table,
                                               const QString& workFolder, const Progress& progress,
                                               const ImportOptions& options, const std::vector<std::int64_t>& marks);

// Reads such a log on from the end of the ledger record `from`, whose content the file starts with: only the bytes
// after it are read, the digests go on from the record's state, and the rows written go into the record's rows.
// Null where the record's state cannot be taken up (another version of the hash wrote it). Throws ImportError.
std::unique_ptr<PreparedLog> continueRequestLog(const LogFormatRow& format, const QString& path, TargetTable table,
                                                const Progress& progress, const ImportOptions& options,
                                                const ContinuedFrom& from);

struct ReadFigures
{
    std::int64_t lines = 0;
    std::int64_t wholeBytes = 0;
    std::int64_t sent = 0;
    std::int64_t received = 0;
};

// The records of such a log without any database, e.g. to time the reading. Throws ImportError.
ReadFigures readRequestLog(const LogFormatRow& format, const QString& path,
                           const std::function<void(const LogRecord&)>& record);
// The same as the import reads it (the last line without its end taken where complete, bad lines passed over where
// they are skipped), with the digest of
// the content read, to tell the file unchanged since.
ReadFigures readRequestLog(const LogFormatRow& format, const QString& path, const ImportOptions& options,
                           const std::function<void(const LogRecord&)>& record, QString& digest);

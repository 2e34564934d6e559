#pragma once

#include "common/TargetTable.h"
#include "import/ImportTypes.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class Database;
class UserDirectory;
struct Progress;

// Reads the whole file before any transaction: lines checked, digests taken (also at the given lengths),
// traffic paired. workFolder takes the pairing's spill file. Throws ImportError for bad input.
std::unique_ptr<PreparedLog> ReadLogFile(const QString& path, TargetTable table, const QString& workFolder,
                                         const Progress& progress, const ImportOptions& options = {},
                                         const std::vector<std::int64_t>& marks = {});

// Reads a grown file on from the end of its record (see continueRequestLog); null where its format or the record's
// state does not allow it, and it is read whole.
std::unique_ptr<PreparedLog> continueLogFile(const QString& path, TargetTable table, const Progress& progress,
                                             const ImportOptions& options, const ContinuedFrom& from);

// Reads and writes one log file into the table, its rows carrying no ledger id: the caller has loaded
// the user directory, emptied Tm and holds the file's transaction. Throws ImportError for bad input.
ImportStats ImportLogFile(Database& db, UserDirectory& users, const QString& path, TargetTable table,
                          const Progress& progress, const ImportOptions& options = {});

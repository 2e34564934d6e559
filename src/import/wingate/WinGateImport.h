#pragma once

#include "import/ImportTypes.h"
#include "import/formats/LogParser.h"

#include <memory>

// Reads a WinGate log under the terms of ReadLogFile: its lines parsed in blocks on several threads, then the
// lines of each session paired (its requests name the sites its traffic lines' bytes are summed to), in
// memory or, where that outgrows its budget or is not wanted, through the staging table in the write.
std::unique_ptr<PreparedLog> prepareWinGateLog(const LogFormatRow& format, const QString& path, TargetTable table,
                                               const QString& workFolder, const Progress& progress,
                                               const ImportOptions& options, const std::vector<std::int64_t>& marks);

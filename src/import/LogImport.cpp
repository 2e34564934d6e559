#include "import/LogImport.h"

#include "data/Database.h"
#include "import/FileNames.h"
#include "import/RequestLogImport.h"
#include "import/formats/FormatTable.h"

#include <QFileInfo>

std::unique_ptr<PreparedLog> ReadLogFile(const QString& path, TargetTable table, const QString& workFolder,
                                         const Progress& progress, const ImportOptions& options,
                                         const std::vector<std::int64_t>& marks)
{
    // A FIFO or a device would keep the first read waiting for ever; a link to a log is followed.
    if (const FileNames::Status file = FileNames::status(path); file.exists && !file.regular)
        throw ImportError(path, 0, ImportTexts::kNotRegularFile);
    const LogFormatRow& format = FormatTable::detect(path);
    return format.prepare(format, path, table, workFolder, progress, options, marks);
}

std::unique_ptr<PreparedLog> continueLogFile(const QString& path, TargetTable table, const Progress& progress,
                                             const ImportOptions& options, const ContinuedFrom& from)
{
    const LogFormatRow& format = FormatTable::detect(path);
    // A log of one request a line only: a WinGate session's lines are joined over the whole file.
    if (format.prepare != &prepareRequestLog || !FormatTable::recognised(format))
        return nullptr;
    return continueRequestLog(format, path, table, progress, options, from);
}

ImportStats ImportLogFile(Database& db, UserDirectory& users, const QString& path, TargetTable table,
                          const Progress& progress, const ImportOptions& options)
{
    const std::unique_ptr<PreparedLog> log = ReadLogFile(path, table, db.workFolder(), progress, options);
    return log->write(db, users, 0);
}

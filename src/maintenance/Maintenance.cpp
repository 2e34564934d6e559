#include "maintenance/Maintenance.h"

#include "common/Progress.h"
#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FileAccess.h"
#include "data/FailureReason.h"
#include "data/Housekeeping.h"
#include "data/SystemReason.h"
#include "data/Transaction.h"
#include "data/WorkFile.h"
#include "import/ImportLedger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <memory>

namespace Maintenance {

void clearTemp(Database& db)
{
    db.requireWritable();
    // The records of the imports into Tmp go with its rows, so none of those files counts as imported.
    Transaction tx(db, WriteTables::Tmp);
    db.Execute(QStringLiteral("DELETE * FROM Tmp"));
    ImportLedger::forgetTable(db, TargetTable::Tmp);
    tx.commit();
}

void awaitWriters(Database& db)
{
    // A database with no file (a server's) is compacted in place beside its writers.
    if (!db.location().heldInFile())
        return;
    const Transaction held(db, WriteTables::All);
}

QString failureMessage(const QString& reason)
{
    return QStringLiteral("Сжатие не выполнено: ") + reason +
           QStringLiteral(".\r\nБаза данных оставлена без изменений.");
}

CompactResult compactDatabase(const Location& database, const Progress& progress, const CompactOptions& options)
{
    CompactResult result;
    if (!database.heldInFile()) {
        // A database with no file (a server's) is compacted in place: no work file beside it.
        progress.status(kCompactStatus);
        progress.events();
        try {
            Housekeeping::compact(database, QString(), {options.busyTimeoutMs, options.copyReady});
            result.compacted = true;
        } catch (const DbError& e) {
            if (e.code() == DbCode::Refused)
                result.refusal = Texts::databaseError(e);
            else
                result.reason = failureReason(e);
        }
        return result;
    }
    // A file that cannot be written is refused before anything is made beside it; in a folder closed for
    // writing nothing could be, and the program reads such a file only.
    try {
        const Connection probe(database, OpenMode::Existing, options.busyTimeoutMs);
        if (probe.readOnly() || FileAccess::folderClosedForWriting(database.text())) {
            result.refusal = ReadOnlyFile(database).message();
            return result;
        }
    } catch (const DbError& e) {
        result.reason = failureReason(e);
        return result;
    }
    // Only files that bear a work file's name and whose run is over (their lock can be taken) are
    // removed: another database beside this one is never touched, nor the copy of a compaction at work.
    for (const auto& leftover : WorkFile::leftovers(database.text(), kCompactSuffix)) {
        if (!leftover->remove()) {
            result.reason =
                QStringLiteral("не удалось удалить оставшийся файл %1").arg(QDir::toNativeSeparators(leftover->path()));
            return result;
        }
    }
    std::unique_ptr<WorkFile> copy;
    try {
        copy = std::make_unique<WorkFile>(database.text(), kCompactSuffix);
    } catch (const DbError& e) {
        result.reason = e.message();
        return result;
    }
    progress.status(kCompactStatus);
    progress.events();
    try {
        Housekeeping::compact(database, copy->path(), {options.busyTimeoutMs, options.copyReady});
        result.compacted = true;
    } catch (const Housekeeping::Refused& e) {
        result.reason = e.reason();
    } catch (const ReadOnlyFile& e) {
        result.refusal = e.message();
    } catch (const DbError& e) {
        result.reason = failureReason(e);
    } catch (const std::exception& e) {
        result.reason = exceptionReason(e);
    }
    // After a success the copy has served; a copy that cannot go now goes at the next run.
    copy->remove();
    return result;
}

} // namespace Maintenance

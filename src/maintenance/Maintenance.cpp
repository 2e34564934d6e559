#include "maintenance/Maintenance.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/Housekeeping.h"
#include "data/Transaction.h"
#include "import/ImportLedger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace Maintenance {
namespace {

// The copy and whatever companions the engine left beside it.
bool removeCopy(const QString& copy)
{
    bool gone = true;
    for (const QString& file : Housekeeping::filesOf(copy)) {
        QFile::remove(file);
        // A folder or a file held open elsewhere under that name stays: that is a failure.
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            gone = false;
    }
    return gone;
}

} // namespace

void clearTemp(Database& db)
{
    db.requireWritable();
    // The records of the imports into Tmp go with its rows, so none of those files counts as imported.
    Transaction tx(db);
    db.Execute(QStringLiteral("DELETE * FROM Tmp"));
    ImportLedger::forgetTable(db, TargetTable::Tmp);
    tx.commit();
}

QString copyPath(const QString& databasePath)
{
    const QFileInfo info(databasePath);
    const QString suffix = info.suffix();
    const QString name =
        info.completeBaseName() + QLatin1Char('1') + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    return info.dir().filePath(name);
}

QString failureMessage(const QString& reason)
{
    return QStringLiteral("Сжатие не выполнено: ") + reason +
           QStringLiteral(".\r\nБаза данных оставлена без изменений.");
}

CompactResult compactDatabase(const Location& database, const Progress& progress, const CompactOptions& options)
{
    CompactResult result;
    const QString copy = copyPath(database.text());
    if (!removeCopy(copy)) {
        result.reason = QStringLiteral("не удалось удалить оставшийся файл %1").arg(QDir::toNativeSeparators(copy));
        return result;
    }
    progress.status(kCompactStatus);
    progress.events();
    try {
        Housekeeping::compact(database, copy, {options.busyTimeoutMs, options.copyReady});
        result.compacted = true;
    } catch (const Housekeeping::Refused& e) {
        result.reason = e.reason();
    } catch (const ReadOnlyFile& e) {
        result.refusal = e.message();
    } catch (const DbError& e) {
        result.reason = failureReason(e);
    } catch (const std::exception& e) {
        result.reason = QString::fromUtf8(e.what());
    }
    // After a success the copy has served; a copy that cannot go now goes at the next run.
    removeCopy(copy);
    return result;
}

} // namespace Maintenance

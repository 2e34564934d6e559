#include "maintenance/Backup.h"

#include "data/Connection.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/WorkFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <memory>

namespace Maintenance {
namespace {

const QString kPartSuffix = QStringLiteral(".part");

struct Refusal
{
    QString reason;
};

// The journal files the engine may leave beside a database it did not close cleanly.
void removeJournals(const QString& path)
{
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void copyInto(const QString& source, const QString& partial, const BackupOptions& options)
{
    {
        // Bare connections: the backup needs none of the program's functions, and opening the source
        // through the program's own way would also try to add missing indexes to it.
        Connection from(source, OpenMode::Existing, options.busyTimeoutMs);
        Connection to(partial, OpenMode::Existing, options.busyTimeoutMs);
        Backup backup(to, from);
        // Each step copies under one read snapshot of the source; a change that another program
        // commits between steps makes the engine start the copy over, so the result is always one
        // committed state of the source, whole.
        while (!backup.step(options.pagesPerStep)) {
            if (options.stepDone)
                options.stepDone();
        }
        backup.finish();
        to.close();
        from.close();
    }

    Connection copy(partial, OpenMode::Existing, options.busyTimeoutMs);
    const QString check = copy.value(QStringLiteral("PRAGMA integrity_check"));
    if (check != QLatin1String("ok"))
        throw Refusal{QStringLiteral("копия не прошла проверку целостности (%1)").arg(check)};
    // A file that holds no table of ours is not a database of this program.
    if (copy.value(QStringLiteral(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Users', 'Traf', 'Tmp')")) !=
        QLatin1String("3"))
        throw Refusal{QStringLiteral("%1 не является базой данных программы").arg(QDir::toNativeSeparators(source))};
}

} // namespace

QString BackupResult::failureMessage() const
{
    return QStringLiteral("Резервная копия не создана: ") + reason + QLatin1Char('.');
}

BackupResult backupDatabase(const QString& source, const QString& target, const BackupOptions& options)
{
    BackupResult result;
    const QString shownTarget = QDir::toNativeSeparators(target);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        result.reason = QStringLiteral("файл %1 уже существует").arg(shownTarget);
        return result;
    }
    if (!QFileInfo(source).isFile()) {
        result.reason = QStringLiteral("файл базы данных не найден: %1").arg(QDir::toNativeSeparators(source));
        return result;
    }
    // Backups killed mid-copy left their work files, each the database's full size: gone before this one
    // adds its own. A file of a backup still running holds its lock and stays.
    for (const auto& leftover : WorkFile::leftovers(target, kPartSuffix)) {
        if (leftover->remove())
            result.notes << QStringLiteral("Удален остаток прерванного копирования: %1.")
                                .arg(QDir::toNativeSeparators(leftover->path()));
    }
    // The work file is made readable by its owner only, and the copy keeps that: a backup holds every
    // user's browsing history. Its lock tells other runs it is no debris.
    std::unique_ptr<WorkFile> work;
    try {
        work = std::make_unique<WorkFile>(target, kPartSuffix);
    } catch (const DbError& e) {
        result.reason = e.message();
        return result;
    }
    const QString partial = work->path();
    try {
        copyInto(source, partial, options);
        // rename never replaces a file, so a target that appeared meanwhile is kept.
        if (!QFile::rename(partial, target))
            throw Refusal{QStringLiteral("не удалось записать файл %1").arg(shownTarget)};
        result.written = true;
    } catch (const Refusal& e) {
        result.reason = e.reason;
    } catch (const DbError& e) {
        result.reason = failureReason(e);
    } catch (const std::exception& e) {
        result.reason = QString::fromUtf8(e.what());
    }
    if (result.written)
        removeJournals(partial);
    else
        work->remove();
    return result;
}

} // namespace Maintenance

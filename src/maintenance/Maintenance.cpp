#include "maintenance/Maintenance.h"

#include "common/Progress.h"
#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace Maintenance {
namespace {

// A failure with its reason already worded for the administrator.
struct Refusal
{
    QString reason;
};

// The copy and whatever journal the engine left beside it.
bool removeCopy(const QString& copy)
{
    bool gone = true;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = copy + QLatin1String(suffix);
        QFile::remove(file);
        // A folder or a file held open elsewhere under that name stays: that is a failure.
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            gone = false;
    }
    return gone;
}

void compactInto(const QString& databasePath, const QString& copy, const CompactOptions& options)
{
    Connection live(databasePath, OpenMode::Existing, options.busyTimeoutMs);
    requireProgramDatabase(live.handle(), databasePath);
    // A program that holds the write lock now would keep it through the whole copy: fail at
    // once instead of after the long part.
    live.execScript("BEGIN IMMEDIATE");
    live.execScript("ROLLBACK");

    // Tells whether anybody committed between the copy and the moment the write-back holds
    // the lock; such a change would be lost, so the compaction is given up instead.
    Connection watcher(databasePath, OpenMode::Existing, options.busyTimeoutMs);
    const QString versionBefore = watcher.value(QStringLiteral("PRAGMA data_version"));
    // The engine would make the copy with the umask's mode; an empty file of ours it fills instead.
    createPrivateFile(copy);
    watcher.value(QStringLiteral("VACUUM INTO ?1"), copy);

    Connection compacted(copy, OpenMode::Existing, options.busyTimeoutMs);
    const QString check = compacted.value(QStringLiteral("PRAGMA integrity_check"));
    if (check != QLatin1String("ok"))
        throw Refusal{QStringLiteral("копия базы данных не прошла проверку (%1)").arg(check)};
    if (options.copyReady)
        options.copyReady();

    // The backup runs as one write transaction of the live file: its write-ahead log takes
    // the new pages and the commit makes them the database at once, so a crash anywhere
    // leaves either the old content or the new one, and every other connection stays valid.
    Backup backup(live, compacted);
    // No pages yet: this step only takes the write lock of the live file.
    bool done = backup.step(0);
    if (!done && watcher.value(QStringLiteral("PRAGMA data_version")) != versionBefore)
        throw Refusal{QStringLiteral("база данных изменена другой программой во время сжатия")};
    if (!done)
        done = backup.step(-1);
    if (!done)
        throw DbError(DbCode::Error, QStringLiteral("копирование не завершено"));
    backup.finish();

    // Folds the log into the file so it shrinks now. A reader of another program may hold
    // that back; then the engine does it later, and the compaction has happened all the same.
    live.setBusyTimeout(std::min(options.busyTimeoutMs, 1000));
    live.checkpointQuietly();
}

} // namespace

void clearTemp(Database& db)
{
    db.Execute(QStringLiteral("DELETE * FROM Tmp"));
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

CompactResult compactDatabase(const QString& databasePath, const Progress& progress, const CompactOptions& options)
{
    CompactResult result;
    const QString copy = copyPath(databasePath);
    if (!removeCopy(copy)) {
        result.reason = QStringLiteral("не удалось удалить оставшийся файл %1").arg(QDir::toNativeSeparators(copy));
        return result;
    }
    progress.status(kCompactStatus);
    progress.events();
    try {
        compactInto(databasePath, copy, options);
        result.compacted = true;
    } catch (const Refusal& e) {
        result.reason = e.reason;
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

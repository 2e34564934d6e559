#include "maintenance/Maintenance.h"

#include "common/Progress.h"
#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FileAccess.h"
#include "data/FailureReason.h"
#include "data/Transaction.h"
#include "data/WorkFile.h"
#include "import/ImportLedger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>

namespace Maintenance {
namespace {

// A failure with its reason already worded for the administrator.
struct Refusal
{
    QString reason;
};

// A file switched to a rollback journal (in the sqlite3 shell, say) is compacted in the program's own
// mode: only the write-ahead log lets the write-back run while readers keep their snapshots. The file
// gets its mode back afterwards where nobody else has opened it meanwhile; otherwise it stays in the
// program's mode, which serves as well.
class WriteAheadLog
{
public:
    explicit WriteAheadLog(Connection& live) : m_live(live), m_mode(live.value(QStringLiteral("PRAGMA journal_mode")))
    {
        if (m_mode == QLatin1String("wal"))
            return;
        // Needs the file to itself: a connection that really holds it makes this wait and then fail as busy.
        const QString now = m_live.value(QStringLiteral("PRAGMA journal_mode = WAL"));
        if (now != QLatin1String("wal"))
            throw Refusal{QStringLiteral("не удалось перевести файл в режим журнала WAL (режим %1)").arg(now)};
        m_switched = true;
    }
    ~WriteAheadLog()
    {
        if (!m_switched)
            return;
        try {
            m_live.setBusyTimeout(0);
            m_live.value(QStringLiteral("PRAGMA journal_mode = ") + m_mode);
        } catch (const DbError&) {
        }
    }
    WriteAheadLog(const WriteAheadLog&) = delete;
    WriteAheadLog& operator=(const WriteAheadLog&) = delete;

private:
    Connection& m_live;
    // As a new connection finds the file: "delete" for a rollback journal of any kind.
    const QString m_mode;
    bool m_switched = false;
};

void compactInto(const QString& databasePath, const QString& copy, const CompactOptions& options)
{
    Connection live(databasePath, OpenMode::Existing, options.busyTimeoutMs);
    if (live.readOnly())
        throw ReadOnlyFile(databasePath);
    requireProgramDatabase(live.handle(), databasePath);
    // Declared before the other connections, so they are closed when the mode goes back.
    const WriteAheadLog wal(live);
    // A program that holds the write lock now would keep it through the whole copy: fail at
    // once instead of after the long part.
    live.execScript("BEGIN IMMEDIATE");
    live.execScript("ROLLBACK");

    // Tells whether anybody committed between the copy and the moment the write-back holds
    // the lock; such a change would be lost, so the compaction is given up instead.
    Connection watcher(databasePath, OpenMode::Existing, options.busyTimeoutMs);
    const QString versionBefore = watcher.value(QStringLiteral("PRAGMA data_version"));
    // The copy goes into the empty private work file: the engine would make a file with the umask's mode.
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
    db.requireWritable();
    // The records of the imports into Tmp go with its rows, so none of those files counts as imported.
    Transaction tx(db);
    db.Execute(QStringLiteral("DELETE * FROM Tmp"));
    ImportLedger::forgetTable(db, TargetTable::Tmp);
    tx.commit();
}

QString failureMessage(const QString& reason)
{
    return QStringLiteral("Сжатие не выполнено: ") + reason +
           QStringLiteral(".\r\nБаза данных оставлена без изменений.");
}

CompactResult compactDatabase(const QString& databasePath, const Progress& progress, const CompactOptions& options)
{
    CompactResult result;
    // A file that cannot be written is refused before anything is made beside it; in a folder closed for
    // writing nothing could be, and the program reads such a file only.
    try {
        const Connection probe(databasePath, OpenMode::Existing, options.busyTimeoutMs);
        if (probe.readOnly() || FileAccess::folderClosedForWriting(databasePath)) {
            result.refusal = ReadOnlyFile(databasePath).message();
            return result;
        }
    } catch (const DbError& e) {
        result.reason = failureReason(e);
        return result;
    }
    // Only files that bear a work file's name and whose run is over (their lock can be taken) are
    // removed: another database beside this one is never touched, nor the copy of a compaction at work.
    for (const auto& leftover : WorkFile::leftovers(databasePath, kCompactSuffix)) {
        if (!leftover->remove()) {
            result.reason =
                QStringLiteral("не удалось удалить оставшийся файл %1").arg(QDir::toNativeSeparators(leftover->path()));
            return result;
        }
    }
    std::unique_ptr<WorkFile> copy;
    try {
        copy = std::make_unique<WorkFile>(databasePath, kCompactSuffix);
    } catch (const DbError& e) {
        result.reason = e.message();
        return result;
    }
    progress.status(kCompactStatus);
    progress.events();
    try {
        compactInto(databasePath, copy->path(), options);
        result.compacted = true;
    } catch (const Refusal& e) {
        result.reason = e.reason;
    } catch (const ReadOnlyFile& e) {
        result.refusal = e.message();
    } catch (const DbError& e) {
        result.reason = failureReason(e);
    } catch (const std::exception& e) {
        result.reason = QString::fromUtf8(e.what());
    }
    // After a success the copy has served; a copy that cannot go now goes at the next run.
    copy->remove();
    return result;
}

} // namespace Maintenance

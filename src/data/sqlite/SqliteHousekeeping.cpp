#include "data/sqlite/SqliteEngine.h"

// The file engine's care of a whole database file: its online copy and its compaction.

#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Housekeeping.h"
#include "data/sqlite/EngineError.h"
#include "data/sqlite/SqliteHandles.h"

#include <algorithm>

namespace {

// Copies one database into another; unfinished, the destination's transaction is rolled back.
class EngineBackup
{
public:
    EngineBackup(Connection& destination, Connection& source)
        : m_destination(fileHandle(destination)), m_source(fileHandle(source)),
          m_backup(sqlite3_backup_init(m_destination, "main", m_source, "main"))
    {
        if (!m_backup)
            failOn(m_destination);
    }
    ~EngineBackup() { finish(); }
    EngineBackup(const EngineBackup&) = delete;
    EngineBackup& operator=(const EngineBackup&) = delete;

    // Copies that many pages (-1: all that are left); true once the copy is complete. Throws DbError.
    bool step(int pages)
    {
        const int rc = sqlite3_backup_step(m_backup, pages);
        if (rc == SQLITE_DONE)
            return true;
        if (rc == SQLITE_OK)
            return false;
        // Either file may be the one that could not grow.
        const QString text = QString::fromUtf8(sqlite3_errstr(rc));
        const DbError atDestination = engineError(m_destination, rc, text);
        if (atDestination.code() == DbCode::FullDisk)
            throw atDestination;
        throw engineError(m_source, rc, text);
    }
    void finish()
    {
        sqlite3_backup_finish(m_backup);
        m_backup = nullptr;
    }

private:
    sqlite3* m_destination;
    sqlite3* m_source;
    sqlite3_backup* m_backup;
};

// A file switched to a rollback journal (in the engine's own shell, say) is compacted in the program's
// own mode: only the write-ahead log lets the write-back run while readers keep their snapshots. The
// file gets its mode back afterwards where nobody else has opened it meanwhile; otherwise it stays in
// the program's mode, which serves as well.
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
            throw Housekeeping::Refused(
                QStringLiteral("не удалось перевести файл в режим журнала WAL (режим %1)").arg(now));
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

QString problemsOf(Connection& db)
{
    const QString check = db.value(QStringLiteral("PRAGMA integrity_check"));
    return check == QLatin1String("ok") ? QString() : check;
}

} // namespace

void SqliteEngine::copyOnline(const Location& source, const QString& target, const Housekeeping::BackupSteps& steps)
{
    // Bare connections: the copy needs none of the program's functions, and opening the source the
    // program's own way would also try to add missing indexes to it.
    Connection from(source, OpenMode::Existing, steps.busyTimeoutMs);
    Connection to(target, OpenMode::Existing, steps.busyTimeoutMs);
    {
        EngineBackup backup(to, from);
        while (!backup.step(steps.pagesPerStep)) {
            if (steps.stepDone)
                steps.stepDone();
        }
    }
    to.close();
    from.close();
}

void SqliteEngine::compact(const Location& location, const QString& workFile, const Housekeeping::CompactSteps& steps)
{
    const QString& path = location.text();
    Connection live(location, OpenMode::Existing, steps.busyTimeoutMs);
    if (live.readOnly())
        throw ReadOnlyFile(path);
    ::requireProgramDatabase(fileHandle(live), path);
    // Declared before the other connections, so they are closed when the mode goes back.
    const WriteAheadLog wal(live);
    // A program that holds the write lock now would keep it through the whole copy: fail at
    // once instead of after the long part.
    live.execScript("BEGIN IMMEDIATE");
    live.execScript("ROLLBACK");

    // Tells whether anybody committed between the copy and the moment the write-back holds
    // the lock; such a change would be lost, so the compaction is given up instead.
    Connection watcher(location, OpenMode::Existing, steps.busyTimeoutMs);
    const QString versionBefore = watcher.value(QStringLiteral("PRAGMA data_version"));
    // The copy goes into the empty private work file: the engine would make a file with the umask's mode.
    watcher.value(QStringLiteral("VACUUM INTO ?1"), workFile);

    Connection compacted(workFile, OpenMode::Existing, steps.busyTimeoutMs);
    const QString problems = problemsOf(compacted);
    if (!problems.isEmpty())
        throw Housekeeping::Refused(QStringLiteral("копия базы данных не прошла проверку (%1)").arg(problems));
    if (steps.copyReady)
        steps.copyReady();

    // The backup runs as one write transaction of the live file: its write-ahead log takes
    // the new pages and the commit makes them the database at once, so a crash anywhere
    // leaves either the old content or the new one, and every other connection stays valid.
    EngineBackup backup(live, compacted);
    // No pages yet: this step only takes the write lock of the live file.
    bool done = backup.step(0);
    if (!done && watcher.value(QStringLiteral("PRAGMA data_version")) != versionBefore)
        throw Housekeeping::Refused(QStringLiteral("база данных изменена другой программой во время сжатия"));
    if (!done)
        done = backup.step(-1);
    if (!done)
        throw DbError(DbCode::Error, QStringLiteral("копирование не завершено"));
    backup.finish();

    // Folds the log into the file so it shrinks now. A reader of another program may hold
    // that back; then the engine does it later, and the compaction has happened all the same.
    live.setBusyTimeout(std::min(steps.busyTimeoutMs, 1000));
    live.checkpointQuietly();
}

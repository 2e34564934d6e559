#include "maintenance/Maintenance.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/DbError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <exception>

namespace Maintenance {
namespace {

// A failure with its reason already worded for the administrator.
struct Refusal
{
    QString reason;
};

// A bare connection of its own: the compaction must not share a handle with anything else,
// and needs none of the program's functions on it.
class Connection
{
public:
    Connection(const QString& path, int busyTimeoutMs)
    {
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) {
            const DbError error(m_db ? sqlite3_extended_errcode(m_db) : rc,
                                QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
            sqlite3_close(m_db);
            throw error;
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, busyTimeoutMs);
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }

    [[noreturn]] void fail() const
    {
        throw DbError(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }

    // The first column of the first row, as text; the statement runs to its end.
    QString value(const char* sql, const QString& parameter = QString())
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail();
        const QByteArray bound = parameter.toUtf8();
        if (!parameter.isNull())
            sqlite3_bind_text(stmt, 1, bound.constData(), static_cast<int>(bound.size()), SQLITE_STATIC);
        QString first;
        bool seen = false;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!seen) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                first = QString::fromUtf8(text ? text : "");
                seen = true;
            }
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            fail();
        return first;
    }

private:
    sqlite3* m_db = nullptr;
};

// Copies one database into another; unfinished, the destination's transaction is rolled back.
class Backup
{
public:
    Backup(Connection& destination, Connection& source)
        : m_backup(sqlite3_backup_init(destination.handle(), "main", source.handle(), "main"))
    {
        if (!m_backup)
            destination.fail();
    }
    ~Backup() { finish(); }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    int step(int pages) { return sqlite3_backup_step(m_backup, pages); }
    void finish()
    {
        sqlite3_backup_finish(m_backup);
        m_backup = nullptr;
    }

private:
    sqlite3_backup* m_backup;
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

QString reasonFor(const DbError& error)
{
    switch (error.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("база данных занята другой программой");
    case SQLITE_FULL:
        return QStringLiteral("недостаточно места на диске");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("файл базы данных поврежден (%1)").arg(error.message());
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return QStringLiteral("нет права записи в файл базы данных (%1)").arg(error.message());
    case SQLITE_CANTOPEN:
        return QStringLiteral("не удалось открыть файл (%1)").arg(error.message());
    case SQLITE_IOERR:
        return QStringLiteral("ошибка чтения или записи файла (%1)").arg(error.message());
    default:
        return QStringLiteral("ошибка базы данных (код %1): %2").arg(error.code()).arg(error.message());
    }
}

void compactInto(const QString& databasePath, const QString& copy, const CompactOptions& options)
{
    Connection live(databasePath, options.busyTimeoutMs);
    // A program that holds the write lock now would keep it through the whole copy: fail at
    // once instead of after the long part.
    live.exec("BEGIN IMMEDIATE");
    live.exec("ROLLBACK");

    // Tells whether anybody committed between the copy and the moment the write-back holds
    // the lock; such a change would be lost, so the compaction is given up instead.
    Connection watcher(databasePath, options.busyTimeoutMs);
    const QString versionBefore = watcher.value("PRAGMA data_version");
    watcher.value("VACUUM INTO ?1", copy);

    Connection compacted(copy, options.busyTimeoutMs);
    const QString check = compacted.value("PRAGMA integrity_check");
    if (check != QLatin1String("ok"))
        throw Refusal{QStringLiteral("копия базы данных не прошла проверку (%1)").arg(check)};
    if (options.copyReady)
        options.copyReady();

    // The backup runs as one write transaction of the live file: its write-ahead log takes
    // the new pages and the commit makes them the database at once, so a crash anywhere
    // leaves either the old content or the new one, and every other connection stays valid.
    Backup backup(live, compacted);
    // No pages yet: this step only takes the write lock of the live file.
    int rc = backup.step(0);
    if (rc == SQLITE_OK && watcher.value("PRAGMA data_version") != versionBefore)
        throw Refusal{QStringLiteral("база данных изменена другой программой во время сжатия")};
    if (rc == SQLITE_OK)
        rc = backup.step(-1);
    if (rc != SQLITE_DONE)
        throw DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    backup.finish();

    // Folds the log into the file so it shrinks now. A reader of another program may hold
    // that back; then the engine does it later, and the compaction has happened all the same.
    sqlite3_busy_timeout(live.handle(), std::min(options.busyTimeoutMs, 1000));
    sqlite3_wal_checkpoint_v2(live.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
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
        result.reason = reasonFor(e);
    } catch (const std::exception& e) {
        result.reason = QString::fromUtf8(e.what());
    }
    // After a success the copy has served; a copy that cannot go now goes at the next run.
    removeCopy(copy);
    return result;
}

} // namespace Maintenance

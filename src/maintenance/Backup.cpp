#include "maintenance/Backup.h"

#include "data/DbError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <exception>

namespace Maintenance {
namespace {

struct Refusal
{
    QString reason;
};

// A bare connection: the backup needs none of the program's functions, and opening the source
// through the program's own way would also try to add missing indexes to it.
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
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }

    [[noreturn]] void fail() const
    {
        throw DbError(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

    // Every row's first column, as text, joined by line breaks.
    QString values(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail();
        QStringList rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            rows << QString::fromUtf8(text ? text : "");
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            fail();
        return rows.join(QLatin1Char('\n'));
    }

    // Closing the last connection folds its write-ahead log into the file and deletes it.
    void close()
    {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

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
    case SQLITE_CANTOPEN:
        return QStringLiteral("не удалось открыть файл базы данных (%1)").arg(error.message());
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return QStringLiteral("нет права записи (%1)").arg(error.message());
    case SQLITE_IOERR:
        return QStringLiteral("ошибка чтения или записи файла (%1)").arg(error.message());
    default:
        return QStringLiteral("ошибка базы данных (код %1): %2").arg(error.code()).arg(error.message());
    }
}

// The journal files the engine may leave beside a database it did not close cleanly.
void removeJournals(const QString& path)
{
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void copyInto(const QString& source, const QString& partial, const BackupOptions& options)
{
    Connection from(source, options.busyTimeoutMs);
    Connection to(partial, options.busyTimeoutMs);
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!backup)
        to.fail();
    int rc;
    // Each step copies under one read snapshot of the source; a change that another program
    // commits between steps makes the engine start the copy over, so the result is always one
    // committed state of the source, whole.
    while ((rc = sqlite3_backup_step(backup, options.pagesPerStep)) == SQLITE_OK) {
        if (options.stepDone)
            options.stepDone();
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    to.close();
    from.close();

    Connection copy(partial, options.busyTimeoutMs);
    const QString check = copy.values("PRAGMA integrity_check");
    if (check != QLatin1String("ok"))
        throw Refusal{QStringLiteral("копия не прошла проверку целостности (%1)").arg(check)};
    // A file that holds no table of ours is not a database of this program.
    if (copy.values("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Users', 'Traf', 'Tmp')") !=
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
    // The temporary file is made readable by its owner only, and the copy keeps that: a backup
    // holds every user's browsing history.
    QTemporaryFile partialFile(target + QStringLiteral(".XXXXXX.part"));
    if (!partialFile.open()) {
        result.reason =
            QStringLiteral("не удалось создать файл рядом с %1 (%2)").arg(shownTarget, partialFile.errorString());
        return result;
    }
    const QString partial = partialFile.fileName();
    // The engine opens the file by its name; this handle must not stand in its way.
    partialFile.close();
    try {
        copyInto(source, partial, options);
        // rename never replaces a file, so a target that appeared meanwhile is kept.
        if (!QFile::rename(partial, target))
            throw Refusal{QStringLiteral("не удалось записать файл %1").arg(shownTarget)};
        partialFile.setAutoRemove(false);
        result.written = true;
    } catch (const Refusal& e) {
        result.reason = e.reason;
    } catch (const DbError& e) {
        result.reason = reasonFor(e);
    } catch (const std::exception& e) {
        result.reason = QString::fromUtf8(e.what());
    }
    removeJournals(partial);
    return result;
}

} // namespace Maintenance

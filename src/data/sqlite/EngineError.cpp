#include "data/sqlite/EngineError.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <sqlite3.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

// The shared-memory file grows in 32 KiB steps.
constexpr qint64 kShmStep = 32 * 1024;

bool sharedMemoryFull(sqlite3* db, int code, const QString& path)
{
    if (code != SQLITE_IOERR_SHMSIZE && code != SQLITE_IOERR_SHMMAP && code != SQLITE_IOERR_SHMOPEN)
        return false;
    const int system = sqlite3_system_errno(db);
#ifdef Q_OS_WIN
    if (system == ERROR_DISK_FULL || system == ERROR_HANDLE_DISK_FULL)
        return true;
#else
    if (system == ENOSPC)
        return true;
#endif
    // Some systems lose the number on the way: the volume itself tells.
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    return volume.isValid() && volume.isReady() && volume.bytesAvailable() < kShmStep;
}

} // namespace

DbError engineError(sqlite3* db)
{
    return engineError(db, sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

DbError engineError(sqlite3* db, int code, const QString& message)
{
    if (db && (code & 0xff) == SQLITE_IOERR) {
        const char* file = sqlite3_db_filename(db, "main");
        const QString path = file ? QString::fromUtf8(file) : QString();
        if (!path.isEmpty() && sharedMemoryFull(db, code, path))
            return DbError(DbCode::FullDisk, QDir::toNativeSeparators(path));
    }
    // The engine's SUM says so in its text alone; the program's own sums throw the same code.
    if ((code & 0xff) == SQLITE_ERROR && message == QLatin1String("integer overflow"))
        return DbError(DbCode::Overflow, message);
    return DbError(code, message);
}

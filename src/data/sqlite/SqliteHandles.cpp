#include "data/sqlite/SqliteHandles.h"

#include "data/Connection.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/FileAccess.h"
#include "data/Location.h"
#include "data/SystemReason.h"
#include "data/sqlite/EngineError.h"
#include "data/sqlite/SqliteStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// The engine counts every allocation under one lock that all connections share; the reports
// read on many threads at once and would queue on it. Nothing here reads those counts. Set
// before the engine starts, so once, before the first connection.
void configureEngine()
{
    static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)configured;
}

} // namespace

void failOn(sqlite3* db)
{
    throw engineError(db);
}

sqlite3* openConnection(const QString& path, OpenMode mode, int busyTimeoutMs)
{
    configureEngine();
    if (!Location(path).heldInFile())
        throw DbError(DbCode::Server,
                      QStringLiteral("база данных на сервере PostgreSQL (%1) не файл: это действие делается только с "
                                     "файлом базы данных")
                          .arg(Location(path).shown()));
    // The engine says only that it cannot open the file; a file that is not there, or one this user may not
    // reach, is worth saying so.
    const FileAccess::State state = FileAccess::stateOf(path);
    if (state == FileAccess::State::Denied)
        throw DbError(DbCode::Denied, FileAccess::deniedMessage(path));
    if (mode != OpenMode::Create && state == FileAccess::State::Missing)
        throw DbError(DbCode::CantOpenMissing, QStringLiteral("файл не найден: %1").arg(path));
    if (mode == OpenMode::Create && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        createPrivateFile(path);
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    // A write-protected file (no write permission at all, the read-only attribute on Windows) is opened for
    // reading only: the engine would otherwise write it anyway where the user may (root, an administrator).
    if (mode == OpenMode::Existing && QFile::exists(path) &&
        !(QFile::permissions(path) & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)))
        mode = OpenMode::ReadOnly;
    const int access = mode == OpenMode::ReadOnly     ? SQLITE_OPEN_READONLY
                       : mode == OpenMode::Unchanging ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI
                       : mode == OpenMode::Create     ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                      : SQLITE_OPEN_READWRITE;
    const int flags = access | SQLITE_OPEN_NOMUTEX;
    // The engine takes the file as unchanging from its name's query; the name itself goes percent-encoded.
    const QByteArray name =
        mode == OpenMode::Unchanging
            ? QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + QByteArrayLiteral("?immutable=1")
            : file;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int system = db ? sqlite3_system_errno(db) : 0;
        const bool cantOpen = (rc & 0xff) == SQLITE_CANTOPEN;
        sqlite3_close(db);
        if (cantOpen && FileAccess::isDeniedError(system))
            throw DbError(DbCode::Denied, FileAccess::deniedMessage(path));
        // The engine says only that it could not open the file; the system's reason says why (a folder,
        // a path through a regular file, too many open files).
        if (cantOpen && system != 0)
            message = systemReason(std::error_code(system, std::system_category()));
        throw DbError(rc, message);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

void requireProgramDatabase(sqlite3* db, const QString& path)
{
    const DbError foreign(
        DbCode::Foreign,
        QStringLiteral("Файл %1 не является базой данных программы.").arg(QDir::toNativeSeparators(path)));
    try {
        SqliteStatement tables(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                                  "('Users', 'Traf', 'Tmp')"));
        if (tables.step() && tables.int64(0) == 3)
            return;
    } catch (const DbError& e) {
        if (e.primaryCode() != DbCode::NotADb)
            throw;
    }
    throw foreign;
}

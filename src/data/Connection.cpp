#include "data/Connection.h"

#include "data/DbError.h"
#include "data/DatabaseServer.h"
#include "data/PgConnection.h"
#include "data/PgEngine.h"
#include "data/FileAccess.h"
#include "data/EngineError.h"
#include "data/SqliteHandles.h"
#include "data/Location.h"
#include "data/FailureReason.h"
#include "data/SystemReason.h"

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
    if (Location::isServerText(path))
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

void createPrivateFile(const QString& path)
{
    constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // Made with these bits from the start, so no moment exists in which others could open it; set
    // once more, as a umask may have taken the owner's own bits away.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivate) || !file.setPermissions(kPrivate)) {
        const QString reason = failureReason(file);
        if (file.isOpen()) {
            file.close();
            QFile::remove(path);
        }
        throw DbError(DbCode::CantOpen, QStringLiteral("не удалось создать файл %1 (%2)").arg(path, reason));
    }
}

void requireProgramDatabase(sqlite3* db, const QString& path)
{
    const DbError foreign(
        DbCode::Foreign,
        QStringLiteral("Файл %1 не является базой данных программы.").arg(QDir::toNativeSeparators(path)));
    try {
        Statement tables(wrap(db), QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                                  "('Users', 'Traf', 'Tmp')"));
        if (tables.step() && tables.int64(0) == 3)
            return;
    } catch (const DbError& e) {
        if (e.primaryCode() != DbCode::NotADb)
            throw;
    }
    throw foreign;
}

Connection::Connection(const QString& path, OpenMode mode, int busyTimeoutMs)
    : Connection(Location(path), mode, busyTimeoutMs)
{
}

Connection::Connection(const Location& location, OpenMode mode, int busyTimeoutMs)
{
    if (!location.isServer()) {
        m_db = wrap(openConnection(location.text(), mode, busyTimeoutMs));
        return;
    }
    m_server = std::make_unique<PgConnection>(location);
    PgEngine::requireProgramDatabase(*m_server);
    if (mode == OpenMode::ReadOnly)
        m_server->execute(QStringLiteral("SET default_transaction_read_only = on"));
    m_server->execute(QStringLiteral("SET lock_timeout = %1").arg(std::max(1, busyTimeoutMs)));
}

Connection::~Connection()
{
    sqlite3_close_v2(engine(m_db));
}

Statement Connection::prepare(const QString& sql)
{
    if (m_server)
        return Statement(std::make_unique<PgStatement>(*m_server, DatabaseServer::dialect(sql)));
    return Statement(m_db, sql);
}

bool Connection::readOnly() const
{
    if (m_server)
        return false;
    return sqlite3_db_readonly(engine(m_db), "main") == 1;
}

void Connection::execScript(const char* sql)
{
    if (m_server) {
        m_server->execute(QString::fromUtf8(sql));
        return;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(engine(m_db), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        throw engineError(engine(m_db), rc, text);
    }
}

QString Connection::value(const QString& sql, const QString& parameter)
{
    Statement stmt = prepare(sql);
    if (!parameter.isNull())
        stmt.bind(1, parameter);
    QString first;
    bool seen = false;
    while (stmt.step()) {
        if (!seen) {
            first = stmt.text(0);
            seen = true;
        }
    }
    return first;
}

void Connection::setBusyTimeout(int ms)
{
    if (m_server) {
        m_server->execute(QStringLiteral("SET lock_timeout = %1").arg(std::max(1, ms)));
        return;
    }
    sqlite3_busy_timeout(engine(m_db), ms);
}

void Connection::checkpointQuietly()
{
    if (m_server)
        return;
    sqlite3_wal_checkpoint_v2(engine(m_db), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void Connection::close()
{
    if (m_server) {
        m_server.reset();
        return;
    }
    sqlite3* db = engine(m_db);
    m_db = nullptr;
    if (sqlite3_close(db) != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw DbError(SQLITE_ERROR, QStringLiteral("не удалось закрыть новый файл"));
    }
}

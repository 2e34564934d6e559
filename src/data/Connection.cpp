/*
 * Makes private database files, and forwards a bare connection's calls to the engine that
 * makeEngine gives for the location. The constructors connect at once, so an object that exists
 * has its engine. SQL goes down as written, without the dialect step of Database::prepare.
 */
#include "data/Connection.h"

#include "data/DbError.h"
#include "data/Engine.h"
#include "data/FailureReason.h"

#include <QFile>

void createPrivateFile(const QString& path)
{
    constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // Made with these bits from the start, so no moment exists in which others could open it; set
    // once more, as a umask may have taken the owner's own bits away.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivate) || !file.setPermissions(kPrivate)) {
        const QString reason = failureReason(file);
        // Open here means the file was made and only setPermissions failed, so it is ours to
        // remove; a file that existed already fails the open and is left alone.
        if (file.isOpen()) {
            file.close();
            QFile::remove(path);
        }
        throw DbError(DbCode::CantOpen, QStringLiteral("не удалось создать файл %1 (%2)").arg(path, reason));
    }
}

Connection::Connection(const QString& path, OpenMode mode, int busyTimeoutMs)
    : Connection(Location(path), mode, busyTimeoutMs)
{
}

Connection::Connection(const Location& location, OpenMode mode, int busyTimeoutMs) : m_engine(makeEngine(location))
{
    m_engine->connect(location, mode, busyTimeoutMs);
}

// Defaulted here because the header only declares Engine, and unique_ptr needs the whole type to
// delete it.
Connection::~Connection() = default;

Statement Connection::prepare(const QString& sql)
{
    return Statement(m_engine->prepare(sql));
}

bool Connection::readOnly() const
{
    return m_engine->readOnly();
}

void Connection::execScript(const char* sql)
{
    m_engine->execScript(sql);
}

QString Connection::value(const QString& sql, const QString& parameter)
{
    Statement stmt = prepare(sql);
    // Only a null string means no parameter; an empty one is still bound.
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
    m_engine->setBusyTimeout(ms);
}

void Connection::checkpointQuietly()
{
    m_engine->checkpointQuietly();
}

void Connection::close()
{
    m_engine->close();
}

#include "data/Database.h"

#include "data/DatabaseFiles.h"
#include "data/DbError.h"
#include "data/PgConnection.h"
#include "data/PgEngine.h"
#include "data/FileAccess.h"
#include "data/Schema.h"
#include "data/ServerRights.h"
#include "data/SqliteHandles.h"

#include <QDir>
#include <QFileInfo>

// Apart from the rest of Database: opening is the one step that brings an older file up to the
// schema, and the schema's own work runs on a Database.
void Database::open(const Location& location, bool readOnly)
{
    Close();
    if (location.isServer()) {
        openServer(location, readOnly);
        return;
    }
    m_readOnly = readOnly;
    const QString& path = location.text();
    try {
        m_db = wrap(openConnection(path, readOnly ? OpenMode::ReadOnly : OpenMode::Existing));
    } catch (const DbError& e) {
        // A file in a folder that cannot be written may refuse to open for writing at all.
        const int code = e.primaryCode();
        if (readOnly || e.code() == DbCode::Denied || e.code() == DbCode::CantOpenMissing ||
            (code != DbCode::CantOpen && code != DbCode::ReadOnly && code != DbCode::Perm) || !QFileInfo(path).isFile())
            throw;
        m_db = wrap(openConnection(path, OpenMode::ReadOnly));
        m_readOnly = true;
    }
    // The engine falls back to reading only, without a word, where the file is write-protected.
    if (sqlite3_db_readonly(engine(m_db), "main") == 1)
        m_readOnly = true;
    m_location = location;
    if (m_usualWait)
        resetBusyWait();
    try {
        // Before anything writes: a 0-byte or foreign file would otherwise be given our indexes. The first
        // read is also where the engine makes the files it keeps beside the database.
        try {
            requireProgramDatabase(engine(m_db), path);
        } catch (const DbError& e) {
            if (!openWithoutSideFiles(e))
                throw;
        }
        registerFunctions();
        if (!m_readOnly) {
            Schema::ensureChangeCounter(*this);
            Schema::ensureLedger(*this);
            Schema::ensureAliases(*this);
            Schema::ensureIndexes(*this);
            Schema::ensureVersion(*this);
        }
    } catch (...) {
        Close();
        throw;
    }
}

bool Database::openWithoutSideFiles(const DbError& failure)
{
    const int code = failure.primaryCode();
    if (code != DbCode::CantOpen && code != DbCode::ReadOnly && code != DbCode::Perm)
        return false;
    const QString path = m_location.text();
    const int systemError = sqlite3_system_errno(engine(m_db));
    if (!FileAccess::folderClosedForWriting(path)) {
        // The folder lets the engine work, but a file of it there is closed to this user.
        for (const QString& side : {DatabaseFiles::walOf(path), DatabaseFiles::shmOf(path)}) {
            const QFileInfo info(side);
            if (info.exists() && (!info.isReadable() || (!m_readOnly && !info.isWritable())))
                throw DbError(DbCode::Denied, FileAccess::deniedMessage(side));
        }
        if (FileAccess::isDeniedError(systemError))
            throw DbError(DbCode::Denied, FileAccess::deniedMessage(path));
        return false;
    }
    // Nothing can be made beside the file, so the engine cannot keep the index of its write-ahead log: the
    // file is read as unchanging, which is sound only while no log lies beside it (a writer at work, or one
    // that was killed, would have its changes passed over).
    const Location location = m_location;
    Close();
    if (QFileInfo::exists(DatabaseFiles::walOf(path)))
        throw DbError(DbCode::JournalBeside,
                      QStringLiteral("Нельзя открыть базу данных ") + QDir::toNativeSeparators(path) +
                          QStringLiteral(": рядом лежит незавершенный журнал записи, а папка закрыта для записи."));
    m_db = wrap(openConnection(path, OpenMode::Unchanging));
    m_location = location;
    m_readOnly = true;
    requireProgramDatabase(engine(m_db), path);
    return true;
}

void Database::openUnchanging(const QString& path)
{
    Close();
    m_db = wrap(openConnection(path, OpenMode::Unchanging));
    m_location = Location(path);
    m_readOnly = true;
    registerFunctions();
}

void Database::openLike(const Database& other)
{
    open(other.location(), other.readOnly());
}

void Database::openServer(const Location& location, bool readOnly)
{
    m_server = std::make_unique<PgConnection>(location);
    m_location = location;
    m_readOnly = readOnly;
    try {
        PgEngine::requireProgramDatabase(*m_server);
        // A role granted only reading opens the database as one opened for reading: nothing is upgraded, and
        // the writers refuse with the read-only text rather than fail mid-way on the server's refusal.
        if (!readOnly) {
            const bool mayWrite = ServerRights::mayWrite(*m_server);
            if ((!mayWrite || !ServerRights::mayUpgrade(*m_server)) && ServerRights::needsUpgrade(*m_server))
                throw DbError(DbCode::Refused, ServerRights::outdatedMessage(location.shown()));
            if (!mayWrite)
                m_readOnly = readOnly = true;
        }
        if (!readOnly)
            PgEngine::upgrade(*m_server);
        if (readOnly)
            m_server->execute(QStringLiteral("SET default_transaction_read_only = on"));
        // The window's wait (it says so and stays painted) as on a file, else the usual 10 s.
        resetBusyWait();
    } catch (...) {
        Close();
        throw;
    }
}

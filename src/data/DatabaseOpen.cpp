#include "data/Database.h"

#include "data/DbError.h"
#include "data/PgConnection.h"
#include "data/PgEngine.h"
#include "data/Schema.h"
#include "data/SqliteHandles.h"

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
    const QString path = location.text();
    try {
        m_db = wrap(openConnection(path, readOnly ? OpenMode::ReadOnly : OpenMode::Existing));
    } catch (const DbError& e) {
        // A file in a folder that cannot be written may refuse to open for writing at all.
        const int code = e.primaryCode();
        if (readOnly || (code != DbCode::CantOpen && code != DbCode::ReadOnly && code != DbCode::Perm) ||
            !QFileInfo(path).isFile())
            throw;
        m_db = wrap(openConnection(path, OpenMode::ReadOnly));
        m_readOnly = true;
    }
    // The engine falls back to reading only, without a word, where the file is write-protected.
    if (sqlite3_db_readonly(engine(m_db), "main") == 1)
        m_readOnly = true;
    m_location = location;
    try {
        // Before anything writes: a 0-byte or foreign file would otherwise be given our indexes.
        requireProgramDatabase(engine(m_db), path);
        registerFunctions();
        if (!m_readOnly) {
            Schema::ensureLedger(*this);
            Schema::ensureIndexes(*this);
        }
    } catch (...) {
        Close();
        throw;
    }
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
        if (readOnly)
            m_server->execute(QStringLiteral("SET default_transaction_read_only = on"));
        setServerWait(kBusyTimeoutMs);
    } catch (...) {
        Close();
        throw;
    }
}

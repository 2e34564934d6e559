#include "data/Database.h"

#include "data/Engine.h"
#include "data/Schema.h"

// Apart from the rest of Database: opening is the one step that brings an older file up to the
// schema, and the schema's own work runs on a Database.
void Database::open(const Location& location, bool readOnly)
{
    Close();
    m_engine = makeEngine(location);
    m_location = location;
    m_readOnly = readOnly;
    try {
        m_engine->setIndexProgress(m_indexProgress);
        m_engine->open(location, readOnly, [this] { bringUpToSchema(); });
        m_readOnly = m_engine->readOnly();
        // The window's wait (it says so and stays painted), else the usual 10 s.
        resetBusyWait();
    } catch (...) {
        Close();
        throw;
    }
}

void Database::bringUpToSchema()
{
    // The wait in force already while an older file is upgraded.
    m_readOnly = m_engine->readOnly();
    resetBusyWait();
    Schema::ensureChangeCounter(*this);
    Schema::ensureLedger(*this);
    Schema::ensureAliases(*this);
    Schema::ensureIndexes(*this);
    Schema::ensureVersion(*this);
}

void Database::openUnchanging(const QString& path)
{
    Close();
    const Location location(path);
    m_engine = makeEngine(location);
    m_location = location;
    m_readOnly = true;
    try {
        m_engine->openUnchanging(location);
    } catch (...) {
        Close();
        throw;
    }
}

void Database::openLike(const Database& other)
{
    open(other.location(), other.readOnly());
}

/*
 * Keeps each dropped index's SQL in m_indexes between dropIndexes and makeIndexes, which hands it
 * to the engine together with the m_frozen tables; the journal switch brackets the whole
 * transaction.
 */
#include "data/BulkLoad.h"

#include "data/Database.h"
#include "data/Engine.h"

BulkLoad::BulkLoad(Database& target) : m_target(target)
{
    if (target.inTransaction())
        return;
    m_journal = target.engine().beginBulkJournal();
}

BulkLoad::~BulkLoad()
{
    if (m_journal.isEmpty() || m_target.inTransaction())
        return;
    m_target.engine().endBulkJournal(m_journal);
}

void BulkLoad::dropIndexes(const QStringList& tables)
{
    Engine& engine = m_target.engine();
    const QStringList owned = engine.ownedTables(tables);
    if (owned.isEmpty())
        return;
    QStringList names;
    for (const QString& table : owned) {
        for (const auto& [name, sql] : engine.plainIndexes(table)) {
            names << name;
            m_indexes << sql;
        }
    }
    m_frozen = engine.emptyForLoad(owned);
    for (const QString& name : std::as_const(names))
        m_target.Execute(QStringLiteral("DROP INDEX %1").arg(name));
}

void BulkLoad::makeIndexes()
{
    m_target.engine().makeIndexes(m_indexes, m_frozen);
    // Emptied so that a second call makes no index twice; m_frozen stays, so frozen() still
    // answers afterwards.
    m_indexes.clear();
}

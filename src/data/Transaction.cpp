#include "data/Transaction.h"

#include "data/ChangeCounter.h"
#include "data/Database.h"

Transaction::Transaction(Database& db, WriteTables tables) : m_db(db)
{
    m_db.beginWrite(tables);
}

Transaction::~Transaction()
{
    if (!m_done)
        m_db.rollbackQuietly();
}

void Transaction::commit()
{
    // Last, so that on a server another writer waits on the counter's row only for the commit itself.
    ChangeCounter::raise(m_db);
    m_db.Execute(QStringLiteral("COMMIT"));
    m_done = true;
}

#include "data/BulkLoad.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/SqliteHandles.h"

namespace {

QString journalMode(Database& db, const QString& mode = {})
{
    Statement pragma = db.prepare(mode.isEmpty() ? QStringLiteral("PRAGMA journal_mode")
                                                 : QStringLiteral("PRAGMA journal_mode = ") + mode);
    return pragma.step() ? pragma.text(0).toLower() : QString();
}

} // namespace

BulkLoad::BulkLoad(Database& target) : m_target(target)
{
    if (target.server() || target.inTransaction() || journalMode(target) != QLatin1String("wal"))
        return;
    // A rollback journal keeps only the pages the file had before, and an empty file has few: the new pages
    // are written once, straight into the file, instead of into the log and then again into the file. The
    // switch needs the file alone; another program reading it keeps the log, without a wait.
    sqlite3_busy_timeout(engine(target.handle()), 0);
    try {
        if (journalMode(target, QStringLiteral("DELETE")) == QLatin1String("delete"))
            m_journal = QStringLiteral("WAL");
    } catch (const DbError& e) {
        if (!e.isBusy()) {
            target.resetBusyWait();
            throw;
        }
    }
    target.resetBusyWait();
}

BulkLoad::~BulkLoad()
{
    if (m_journal.isEmpty() || m_target.inTransaction())
        return;
    try {
        journalMode(m_target, m_journal);
    } catch (const DbError&) {
        // The file works with a rollback journal as well: only readers beside a writer wait more.
    }
}

void BulkLoad::dropIndexes(const QStringList& tables)
{
    // A unique index stays: it is what refuses a second row of the same key while the rows go in.
    Statement indexes = m_target.prepare(
        m_target.server()
            ? QStringLiteral("SELECT x.indexrelid::regclass::text, pg_catalog.pg_get_indexdef(x.indexrelid) "
                             "FROM pg_catalog.pg_index x WHERE x.indrelid = pg_catalog.to_regclass(?1) "
                             "AND NOT x.indisunique AND NOT x.indisprimary")
            : QStringLiteral("SELECT m.name, m.sql FROM sqlite_master m JOIN pragma_index_list(?1) i ON i.name = "
                             "m.name WHERE m.type = 'index' AND i.\"unique\" = 0 AND i.origin = 'c' AND m.sql IS "
                             "NOT NULL"));
    // Only the tables' owner may drop their indexes and empty them: another role (an importer restoring a
    // backup) writes them as they are.
    QStringList owned;
    if (m_target.server()) {
        Statement owner = m_target.prepare(QStringLiteral("SELECT CAST(pg_catalog.pg_has_role(current_user, "
                                                          "c.relowner, 'USAGE') AS INTEGER) FROM pg_catalog.pg_class c "
                                                          "WHERE c.oid = pg_catalog.to_regclass(?1)"));
        for (const QString& table : tables) {
            owner.reset();
            owner.bind(1, table);
            if (owner.step() && owner.int64(0) == 1)
                owned << table;
        }
    } else {
        owned = tables;
    }
    if (owned.isEmpty())
        return;
    QStringList names;
    for (const QString& table : std::as_const(owned)) {
        indexes.reset();
        indexes.bind(1, table);
        while (indexes.step()) {
            names << indexes.text(0);
            m_indexes << indexes.text(1);
        }
    }
    if (m_target.server()) {
        // A COPY may write frozen rows only into a table emptied in its own transaction; only the table's
        // own rows go, and nobody else sees them before the commit anyway.
        m_target.Execute(QStringLiteral("TRUNCATE %1").arg(owned.join(QStringLiteral(", "))));
        m_frozen = owned;
    }
    for (QString name : std::as_const(names)) {
        // A server gives the name quoted where it needs that; a file's is quoted here.
        if (!m_target.server())
            name = QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        m_target.Execute(QStringLiteral("DROP INDEX %1").arg(name));
    }
}

void BulkLoad::makeIndexes()
{
    // The engine sorts an index's rows faster on several threads of its own.
    const bool file = !m_target.server() && !m_indexes.isEmpty();
    if (file)
        m_target.prepare(QStringLiteral("PRAGMA threads = 4")).step();
    for (const QString& sql : std::as_const(m_indexes))
        m_target.Execute(sql);
    if (file)
        m_target.prepare(QStringLiteral("PRAGMA threads = 0")).step();
    m_indexes.clear();
    // Without figures of the rows the server would plan the first reports as for empty tables.
    if (m_target.server() && !m_frozen.isEmpty())
        m_target.Execute(QStringLiteral("ANALYZE %1").arg(m_frozen.join(QStringLiteral(", "))));
}

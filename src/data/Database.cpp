/*
 * Forwards the program's database calls to the engine that an open installs, and itself keeps the
 * lock wait and the read-only flag. Calls that cannot do without a database go through live(),
 * which throws when none is open; others, such as changes or lockForWrite, then give a zero or do
 * nothing. The state of a wait belongs to m_waiting while the engine works through a pointer to
 * it.
 */
#include "data/Database.h"

#include "data/DbError.h"
#include "data/Dialect.h"
#include "data/Engine.h"

#include <QDir>

#include <utility>

Database::Database() = default;

Engine& Database::live() const
{
    if (!m_engine)
        throw DbError(DbCode::Misuse, QStringLiteral("База данных не открыта"));
    return *m_engine;
}

Database::~Database()
{
    Close();
}

void Database::setBusyWait(BusyWait wait)
{
    if (!m_engine)
        return;
    m_waiting = std::make_unique<BusyWaitState>();
    m_waiting->wait = std::move(wait);
    m_engine->waitAs(m_waiting.get());
}

double Database::busyWaited() const
{
    // Nanoseconds to seconds: 2500000000 gives 2.5. With no wait set the answer is 0.
    return m_waiting ? static_cast<double>(m_waiting->waitedNs) / 1e9 : 0.0;
}

bool Database::busyWaitCancelled() const
{
    return m_waiting && m_waiting->cancelled;
}

void Database::resetBusyWait()
{
    if (m_usualWait) {
        // Passes a copy, as setBusyWait moves its argument away and m_usualWait must last for the
        // next reset. The fresh state also starts the waited time and the cancelled mark anew.
        setBusyWait(*m_usualWait);
        return;
    }
    // The engine lets go of the wait before it goes (a file's handler points into it); the program's own
    // wait is back even where a server cannot be told.
    const std::unique_ptr<BusyWaitState> gone = std::move(m_waiting);
    if (m_engine)
        m_engine->waitAs(nullptr);
}

void Database::resetBusyWaitQuietly() noexcept
{
    try {
        resetBusyWait();
    } catch (...) {
        // The program's own wait is back before the server is told: what failed is the telling (a lost
        // connection), which the connection's next statement tells again.
    }
}

void Database::clearUsualBusyWait() noexcept
{
    // Dropped first, so that the reset below finds no usual wait and takes the engine back to its
    // own.
    m_usualWait.reset();
    resetBusyWaitQuietly();
}

void Database::setUsualBusyWait(BusyWait wait)
{
    m_usualWait = std::move(wait);
    // While closed the wait is only stored; open() puts it in force through resetBusyWait.
    if (isOpen())
        resetBusyWait();
}

void Database::requireWritable() const
{
    if (m_readOnly)
        throw ReadOnlyFile(m_location);
}

void Database::Close()
{
    // The engine goes first, since it may still point into m_waiting.
    m_engine.reset();
    m_waiting.reset();
}

QString Database::foldCase(const QString& text)
{
    return Dialect::foldCase(text);
}

QString Database::workFolder() const
{
    return m_engine ? m_engine->workFolder() : QDir::tempPath();
}

QString Database::byName(const QString& column)
{
    return column + QStringLiteral(" COLLATE KNOCASE");
}

QString Database::toEngineSql(const QString& sql)
{
    return Dialect::toEngineSql(sql);
}

Statement Database::prepare(const QString& sql)
{
    return Statement(live().prepare(toEngineSql(sql)));
}

void Database::Execute(const QString& sqlOrQueryName, const QVariantList& params)
{
    // Handed on untranslated, unlike in prepare: the text may be the name of a stored query, which
    // the engine has to tell from a statement.
    live().execute(sqlOrQueryName, params);
}

Recordset Database::OpenRecordset(const QString& sql, const QVariantList& params)
{
    Statement stmt = prepare(sql);
    stmt.bindAll(params);
    return Recordset(std::move(stmt));
}

std::int64_t Database::insertReturningId(const QString& sql, const QVariantList& params)
{
    return live().insertReturningId(sql, params);
}

int Database::changes() const
{
    return m_engine ? m_engine->changes() : 0;
}

void Database::rollbackQuietly() noexcept
{
    if (m_engine)
        m_engine->rollbackQuietly();
}

bool Database::inTransaction() const
{
    return m_engine && m_engine->inTransaction();
}

void Database::beginRead()
{
    live().beginRead();
}

bool Database::hasTable(const QString& name)
{
    return live().hasTable(name);
}

bool Database::hasColumn(const QString& table, const QString& column)
{
    return live().hasColumn(table, column);
}

std::int64_t Database::changeCounter()
{
    return live().changeCounter();
}

void Database::beginWrite(WriteTables tables)
{
    live().beginWrite(tables);
}

void Database::lockForWrite(WriteTables tables)
{
    if (m_engine)
        m_engine->lockForWrite(tables);
}

void Database::endStaging()
{
    if (m_engine)
        m_engine->endStaging();
}

void Database::emptyStaging()
{
    live().emptyStaging();
}

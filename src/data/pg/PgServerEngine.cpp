#include "data/pg/PgServerEngine.h"

#include "data/BusyWait.h"
#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Dialect.h"
#include "data/Housekeeping.h"
#include "data/WriteTables.h"
#include "data/pg/DatabaseServer.h"
#include "data/pg/PgEngine.h"
#include "data/pg/ServerRights.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

void setLockTimeout(PgConnection& connection, int ms)
{
    // A lock another writer holds is waited for as long as a file's would be.
    connection.execute(QStringLiteral("SET lock_timeout = %1").arg(std::max(1, ms)));
}

} // namespace

PgServerEngine::~PgServerEngine() = default;

void PgServerEngine::create(const Location& location)
{
    PgEngine::createDatabase(location);
}

bool PgServerEngine::createIfMissing(const Location& location)
{
    {
        PgConnection server(location);
        if (PgEngine::hasTable(server, QStringLiteral("Users")) && PgEngine::hasTable(server, QStringLiteral("Traf")))
            return false;
    }
    PgEngine::createDatabase(location);
    return true;
}

QStringList PgServerEngine::grantStatements(const Location& location)
{
    return ServerRights::grantStatementsFor(location);
}

void PgServerEngine::connect(const Location& location, OpenMode mode, int busyTimeoutMs)
{
    m_connection = std::make_unique<PgConnection>(location);
    PgEngine::requireProgramDatabase(*m_connection);
    if (mode == OpenMode::ReadOnly)
        m_connection->execute(QStringLiteral("SET default_transaction_read_only = on"));
    setLockTimeout(*m_connection, busyTimeoutMs);
}

void PgServerEngine::requireProgramDatabase()
{
    PgEngine::requireProgramDatabase(*m_connection);
}

void PgServerEngine::copyOnline(const Location& source, const QString&, const Housekeeping::BackupSteps&)
{
    throw Housekeeping::Refused(QStringLiteral("база данных %1 находится на сервере PostgreSQL; ее копию делают "
                                               "средства сервера (pg_dump)")
                                    .arg(source.shown()));
}

void PgServerEngine::compact(const Location& location, const QString&, const Housekeeping::CompactSteps& steps)
{
    // The server compacts its tables in place; there is no copy to make.
    PgConnection server(location);
    PgEngine::requireProgramDatabase(server);
    server.execute(QStringLiteral("SET lock_timeout = %1").arg(std::max(1, steps.busyTimeoutMs)));
    PgEngine::compact(server);
}

void PgServerEngine::open(const Location& location, bool readOnly, const std::function<void()>&)
{
    m_connection = std::make_unique<PgConnection>(location);
    m_readOnly = readOnly;
    PgEngine::requireProgramDatabase(*m_connection);
    // A role granted only reading opens the database as one opened for reading: nothing is upgraded, and
    // the writers refuse with the read-only text rather than fail mid-way on the server's refusal.
    if (!readOnly) {
        const bool mayWrite = ServerRights::mayWrite(*m_connection);
        if ((!mayWrite || !ServerRights::mayUpgrade(*m_connection)) && ServerRights::needsUpgrade(*m_connection))
            throw DbError(DbCode::Refused, ServerRights::outdatedMessage(location.shown()));
        if (!mayWrite)
            m_readOnly = readOnly = true;
    }
    // The server's schema is brought up by its own script, not the file's upgrade.
    if (!readOnly)
        PgEngine::upgrade(*m_connection, m_indexProgress);
    if (readOnly)
        m_connection->execute(QStringLiteral("SET default_transaction_read_only = on"));
}

void PgServerEngine::openUnchanging(const Location& location)
{
    throw DbError(DbCode::Server, QStringLiteral("база данных на сервере PostgreSQL (%1) не файл: это действие "
                                                 "делается только с файлом базы данных")
                                      .arg(location.shown()));
}

void PgServerEngine::close()
{
    m_connection.reset();
}

QString PgServerEngine::workFolder() const
{
    return QDir::tempPath();
}

std::unique_ptr<StatementEngine> PgServerEngine::prepare(const QString& sql)
{
    return std::make_unique<PgStatement>(*m_connection, DatabaseServer::dialect(sql));
}

void PgServerEngine::execute(const QString& sqlOrQueryName, const QVariantList& params)
{
    if (DatabaseServer::beginsWrite(sqlOrQueryName))
        beginWriteTransaction(WriteTables::All);
    else
        DatabaseServer::execute(*m_connection, Dialect::toEngineSql(sqlOrQueryName), params);
}

void PgServerEngine::execScript(const char* sql)
{
    m_connection->execute(QString::fromUtf8(sql));
}

std::int64_t PgServerEngine::insertReturningId(const QString& sql, const QVariantList& params)
{
    PgStatement insert(*m_connection,
                       DatabaseServer::dialect(Dialect::toEngineSql(sql) + QStringLiteral(" RETURNING id")));
    insert.bindAll(params);
    if (!insert.step())
        throw DbError(DbCode::Error, QStringLiteral("строка не добавлена"));
    return insert.int64(0);
}

int PgServerEngine::changes() const
{
    return static_cast<int>(m_connection->lastChanges);
}

void PgServerEngine::rollbackQuietly() noexcept
{
    if (m_connection)
        m_connection->rollbackQuietly();
}

bool PgServerEngine::inTransaction() const
{
    return m_connection && m_connection->inTransaction();
}

void PgServerEngine::beginRead()
{
    // Repeatable read: the state of the first statement holds for the whole read.
    m_connection->execute(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    m_connection->execute(QStringLiteral("SELECT 1"));
}

bool PgServerEngine::hasTable(const QString& name)
{
    return PgEngine::hasTable(*m_connection, name);
}

bool PgServerEngine::hasColumn(const QString& table, const QString& column)
{
    return PgEngine::hasColumn(*m_connection, table, column);
}

std::int64_t PgServerEngine::changeCounter()
{
    return PgEngine::changeCounter(*m_connection);
}

void PgServerEngine::beginWrite(WriteTables tables)
{
    // A role that may only read: the read-only text, not the server's refusal of the first write.
    if (m_readOnly)
        throw ReadOnlyFile(m_connection->location());
    beginWriteTransaction(tables);
}

void PgServerEngine::beginWriteTransaction(WriteTables tables)
{
    m_connection->execute(QStringLiteral("BEGIN"));
    try {
        waitForLocks(tables);
    } catch (...) {
        m_connection->rollbackQuietly();
        throw;
    }
}

void PgServerEngine::lockForWrite(WriteTables tables)
{
    waitForLocks(tables);
}

void PgServerEngine::endStaging()
{
    // An import into the other table may run beside this one and must never sum these rows.
    execute(QStringLiteral("Flash_Tm"), {});
}

void PgServerEngine::emptyStaging()
{
    // Rows only where an earlier version left them: those go under Tm's lock, so another import that finds
    // them too waits for this one the way a window shows, rather than on their rows.
    const bool left = PgStatement(*m_connection, QStringLiteral("SELECT 1 FROM Tm LIMIT 1")).step();
    if (!left)
        return;
    lockForWrite(WriteTables::Directory | WriteTables::Staging);
    execute(QStringLiteral("Flash_Tm"), {});
}

void PgServerEngine::waitAs(BusyWaitState* state)
{
    if (!m_connection)
        return;
    // The wait's own first: the callbacks replaced are the caller's, gone with it even where the server
    // cannot be told.
    m_waiting = state;
    setLockTimeout(*m_connection, state ? state->wait.ms : kBusyTimeoutMs);
}

void PgServerEngine::setBusyTimeout(int ms)
{
    setLockTimeout(*m_connection, ms);
}

void PgServerEngine::waitForLocks(WriteTables tables)
{
    // A server's write locks are its advisory locks, one for each table, tried in one order and waited for
    // as the file's lock is: with the same notice, ticks, cancelling and limit.
    QElapsedTimer since;
    since.start();
    bool told = false;
    qint64 tickAt = 0;
    int count = 0;
    const BusyWait* wait = m_waiting ? &m_waiting->wait : nullptr;
    const int limit = wait && wait->ms > 0 ? wait->ms : kBusyTimeoutMs;
    if (m_waiting)
        m_waiting->cancelled = false;
    const auto busy = [] { return DbError(DbCode::Busy, QStringLiteral("database is locked")); };
    for (const WriteTables one : {WriteTables::Traf, WriteTables::Tmp, WriteTables::Directory, WriteTables::Staging}) {
        if (!includes(tables, one))
            continue;
        while (!DatabaseServer::tryWriteLock(*m_connection, static_cast<int>(one))) {
            const qint64 waited = since.elapsed();
            if (waited >= limit)
                throw busy();
            if (wait && wait->cancelled && wait->cancelled()) {
                m_waiting->cancelled = true;
                throw busy();
            }
            if (wait && !told && waited >= wait->noticeMs) {
                told = true;
                if (wait->waiting)
                    wait->waiting();
            }
            if (wait && told && wait->tick && waited >= tickAt) {
                tickAt = waited + 100;
                wait->tick();
            }
            const int step = busyWaitStepMs(count);
            ++count;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(step, limit - waited)));
        }
    }
    if (m_waiting && count > 0)
        m_waiting->waitedNs += since.nsecsElapsed();
}

PgConnection* serverConnection(const Database& db)
{
    const auto* server = db.isOpen() ? dynamic_cast<const PgServerEngine*>(&db.engine()) : nullptr;
    return server ? &server->connection() : nullptr;
}

PgConnection* serverConnection(const Connection& connection)
{
    const auto* server = dynamic_cast<const PgServerEngine*>(&connection.engine());
    return server ? &server->connection() : nullptr;
}

void PgServerEngine::tellSteps(int, std::function<void()>)
{
    // The server builds its indexes on its own, and tells no steps.
}

std::int64_t PgServerEngine::addUser(const QString& login)
{
    // An import into the other table may be making the same login: the users' lock makes this one wait for
    // it the way a window shows, rather than on the server's key, and stops two such imports from each
    // waiting on a login the other made.
    lockForWrite(WriteTables::Directory);
    return PgEngine::addUser(*m_connection, login, login);
}

bool PgServerEngine::sumsPeriodItself() const
{
    return true;
}

bool PgServerEngine::sharesItsRead() const
{
    return true;
}

QString PgServerEngine::exportRead()
{
    return m_connection->value(QStringLiteral("SELECT pg_export_snapshot()"));
}

void PgServerEngine::beginSharedRead(const QString& exported)
{
    m_connection->execute(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    m_connection->execute(QStringLiteral("SET TRANSACTION SNAPSHOT '%1'").arg(exported));
}

std::pair<std::int64_t, std::int64_t> PgServerEngine::scanSpan(const QString& table)
{
    // A server's rows are told apart by the page they lie in.
    return {0, PgEngine::pageCount(*m_connection, table) - 1};
}

std::int64_t PgServerEngine::rowBound(const QString& table)
{
    return PgEngine::rowEstimate(*m_connection, table);
}

QString PgServerEngine::scanRangeSql(const QString& table, const QStringList& columns)
{
    return PgEngine::pageRangeSql(table, columns);
}

void PgServerEngine::takeTablesFromOthers(const QStringList& tables)
{
    try {
        execute(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE NOWAIT").arg(tables.join(QStringLiteral(", "))),
                {});
    } catch (const DbError& e) {
        throw DbError(DbCode::Refused, QStringLiteral("Таблицы программы в базе данных %1 заняты другим сеансом (%2)")
                                           .arg(m_connection->location().shown(), maskPasswords(e.message())));
    }
}

std::int64_t PgServerEngine::nextId(const QString& table)
{
    // The identity sequence's own state: the value it returns next is its last one until it has been called
    // (a new sequence, or one set by setNextId), the one after it once it has. A server that crashed may
    // have moved it past the rows (it logs values ahead); that is what it hands out, so that is what counts.
    PgStatement name(*m_connection, QStringLiteral("SELECT pg_catalog.pg_get_serial_sequence(?1, 'id')"));
    name.bind(1, table.toLower());
    if (!name.step() || name.isNull(0))
        throw DbError(DbCode::Error, QStringLiteral("у таблицы %1 нет последовательности номеров").arg(table));
    // The name as the server quotes it, read from the server itself.
    PgStatement state(
        *m_connection,
        QStringLiteral("SELECT last_value + CASE WHEN is_called THEN 1 ELSE 0 END FROM %1").arg(name.text(0)));
    if (!state.step())
        throw DbError(DbCode::Error, QStringLiteral("последовательность номеров таблицы %1 пуста").arg(table));
    return state.int64(0);
}

void PgServerEngine::setNextId(const QString& table, std::int64_t next)
{
    PgStatement set(*m_connection,
                    QStringLiteral("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence(?1, 'id'), ?2, false)"));
    set.bind(1, table.toLower()).bind(2, next);
    set.run();
}

int PgServerEngine::schemaVersion()
{
    return 0;
}

void PgServerEngine::recordSchemaVersion(int)
{
    // The server's schema is brought up by its own script, which records nothing.
}

bool PgServerEngine::restoresWholeFile() const
{
    return false;
}

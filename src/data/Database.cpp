#include "data/Database.h"

#include "data/DbError.h"
#include "data/DatabaseServer.h"
#include "data/PgConnection.h"
#include "data/PgEngine.h"
#include "data/FileAccess.h"
#include "data/EngineError.h"
#include "data/SqliteHandles.h"
#include "data/WriteTables.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace {

QString fromUtf8Arg(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? QString::fromUtf8(p, sqlite3_value_bytes(v)) : QString();
}

void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QByteArray folded = Database::foldCase(fromUtf8Arg(argv[0])).toUtf8();
    sqlite3_result_text64(ctx, folded.constData(), static_cast<sqlite3_uint64>(folded.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

int nocaseCollation(void*, int n1, const void* p1, int n2, const void* p2)
{
    const QString a = QString::fromUtf8(static_cast<const char*>(p1), n1);
    const QString b = QString::fromUtf8(static_cast<const char*>(p2), n2);
    const int folded = QString::compare(Database::foldCase(a), Database::foldCase(b));
    if (folded != 0)
        return folded;
    // Equal but for case: keep a stable, total order.
    return QString::compare(a, b);
}

} // namespace

struct Database::Waiting
{
    BusyWait wait;
    QElapsedTimer since;
    bool told = false;
    bool cancelled = false;
    qint64 tickAt = 0;
    // Every moment inside the handler is waiting: the engine only tries the lock again between calls.
    qint64 waitedNs = 0;
};

Database::Database() = default;

Database::~Database()
{
    Close();
}

int Database::busyHandler(void* data, int count)
{
    auto* w = static_cast<Waiting*>(data);
    QElapsedTimer inside;
    inside.start();
    struct Count
    {
        Waiting* w;
        QElapsedTimer& inside;
        ~Count() { w->waitedNs += inside.nsecsElapsed(); }
    } counted{w, inside};
    // A count of 0 starts another wait.
    if (count == 0) {
        w->since.start();
        w->told = false;
        w->cancelled = false;
        w->tickAt = 0;
    }
    const qint64 waited = w->since.elapsed();
    if (waited >= w->wait.ms)
        return 0;
    if (w->wait.cancelled && w->wait.cancelled()) {
        w->cancelled = true;
        return 0;
    }
    if (!w->told && waited >= w->wait.noticeMs) {
        w->told = true;
        if (w->wait.waiting)
            w->wait.waiting();
    }
    if (w->told && w->wait.tick && waited >= w->tickAt) {
        w->tickAt = waited + 100;
        w->wait.tick();
        // The tick lets window events run: "Отмена" may have been pressed in them.
        if (w->wait.cancelled && w->wait.cancelled()) {
            w->cancelled = true;
            return 0;
        }
    }
    // Short steps at first, as the engine's own wait: most locks are let go within milliseconds.
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    const int step = count < int(std::size(kSteps)) ? kSteps[count] : 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(step, w->wait.ms - waited)));
    return 1;
}

void Database::setBusyWait(BusyWait wait)
{
    if (m_server) {
        // The wait's own first: the callbacks replaced are the caller's, gone with it even where the server
        // cannot be told.
        const int ms = wait.ms;
        m_waiting = std::make_unique<Waiting>();
        m_waiting->wait = std::move(wait);
        setServerWait(ms);
        return;
    }
    if (!m_db)
        return;
    m_waiting = std::make_unique<Waiting>();
    m_waiting->wait = std::move(wait);
    sqlite3_busy_handler(engine(m_db), &Database::busyHandler, m_waiting.get());
}

double Database::busyWaited() const
{
    return m_waiting ? static_cast<double>(m_waiting->waitedNs) / 1e9 : 0.0;
}

bool Database::busyWaitCancelled() const
{
    return m_waiting && m_waiting->cancelled;
}

void Database::resetBusyWait()
{
    if (m_usualWait) {
        setBusyWait(*m_usualWait);
        return;
    }
    // The file engine's handler points into the wait: it goes after the handler does.
    if (m_db)
        sqlite3_busy_timeout(engine(m_db), kBusyTimeoutMs);
    m_waiting.reset();
    if (m_server)
        setServerWait(kBusyTimeoutMs);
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
    m_usualWait.reset();
    resetBusyWaitQuietly();
}

void Database::setUsualBusyWait(BusyWait wait)
{
    m_usualWait = std::move(wait);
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
    m_server.reset();
    if (m_db) {
        sqlite3_close_v2(engine(m_db));
        m_db = nullptr;
    }
    m_waiting.reset();
}

void Database::registerFunctions()
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3* db = engine(m_db);
    if (sqlite3_create_function_v2(db, "fold", 1, flags, nullptr, foldFunction, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_collation_v2(db, "KNOCASE", SQLITE_UTF8, nullptr, nocaseCollation, nullptr) != SQLITE_OK)
        throw engineError(db);
}

QString Database::foldCase(const QString& text)
{
    return text.toCaseFolded();
}

QString Database::workFolder() const
{
    return m_location.isFile() ? QFileInfo(m_location.text()).absolutePath() : QDir::tempPath();
}

QString Database::byName(const QString& column)
{
    return column + QStringLiteral(" COLLATE KNOCASE");
}

QString Database::toEngineSql(const QString& sql)
{
    static const QRegularExpression deleteStar(QStringLiteral("^\\s*DELETE\\s+\\*\\s+FROM\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString out = sql;
    out.replace(deleteStar, QStringLiteral("DELETE FROM"));
    return out;
}

Statement Database::prepare(const QString& sql)
{
    if (m_server)
        return Statement(std::make_unique<PgStatement>(*m_server, DatabaseServer::dialect(toEngineSql(sql))));
    return Statement(m_db, toEngineSql(sql));
}

void Database::Execute(const QString& sqlOrQueryName, const QVariantList& params)
{
    if (m_server) {
        if (DatabaseServer::beginsWrite(sqlOrQueryName))
            beginServerWrite(WriteTables::All);
        else
            DatabaseServer::execute(*m_server, toEngineSql(sqlOrQueryName), params);
        return;
    }
    static const QRegularExpression bareName(QStringLiteral("^\\s*[A-Za-z_][A-Za-z0-9_]*\\s*$"));
    const QString& sql = sqlOrQueryName;
    // A bare word is a stored query's name, not a statement (no statement is one word but these).
    if (bareName.match(sql).hasMatch()) {
        const QString word = sql.trimmed().toUpper();
        if (word != QLatin1String("COMMIT") && word != QLatin1String("BEGIN") && word != QLatin1String("ROLLBACK") &&
            word != QLatin1String("VACUUM") && word != QLatin1String("END")) {
            Statement find = prepare(QStringLiteral("SELECT sql FROM StoredQueries WHERE name = ?1 COLLATE NOCASE"));
            find.bind(1, sql.trimmed());
            if (!find.step())
                throw DbError(SQLITE_ERROR, QStringLiteral("Нет сохраненного запроса %1").arg(sql.trimmed()));
            runStored(find.text(0), params);
            return;
        }
    }
    Statement stmt(m_db, toEngineSql(sql));
    stmt.bindAll(params);
    stmt.run();
}

void Database::runStored(const QString& sql, const QVariantList& params)
{
    // A stored query may hold several statements: each runs in turn with the parameters it names.
    sqlite3* db = engine(m_db);
    const QByteArray text = toEngineSql(sql).toUtf8();
    const char* at = text.constData();
    const char* const end = at + text.size();
    QStringList statements;
    while (at < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &raw, &tail) != SQLITE_OK)
            failOn(db);
        if (raw)
            statements << QString::fromUtf8(at, static_cast<qsizetype>(tail - at));
        sqlite3_finalize(raw);
        if (tail == at)
            break;
        at = tail;
    }
    if (statements.isEmpty())
        throw DbError(SQLITE_MISUSE, QStringLiteral("Пустая инструкция SQL"));
    for (const QString& one : statements) {
        Statement stmt(m_db, one);
        stmt.bindAll(params.mid(0, stmt.parameterCount()));
        stmt.run();
    }
}

Recordset Database::OpenRecordset(const QString& sql, const QVariantList& params)
{
    Statement stmt = prepare(sql);
    stmt.bindAll(params);
    return Recordset(std::move(stmt));
}

std::int64_t Database::insertReturningId(const QString& sql, const QVariantList& params)
{
    if (m_server) {
        Statement insert = prepare(sql + QStringLiteral(" RETURNING id"));
        insert.bindAll(params);
        if (!insert.step())
            throw DbError(DbCode::Error, QStringLiteral("строка не добавлена"));
        return insert.int64(0);
    }
    Execute(sql, params);
    return sqlite3_last_insert_rowid(engine(m_db));
}

int Database::changes() const
{
    if (m_server)
        return static_cast<int>(m_server->lastChanges);
    return sqlite3_changes(engine(m_db));
}

void Database::rollbackQuietly() noexcept
{
    if (m_server) {
        m_server->rollbackQuietly();
        return;
    }
    if (m_db && !sqlite3_get_autocommit(engine(m_db)))
        sqlite3_exec(engine(m_db), "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::inTransaction() const
{
    if (m_server)
        return m_server->inTransaction();
    return m_db && !sqlite3_get_autocommit(engine(m_db));
}

void Database::beginRead()
{
    if (m_server) {
        // Repeatable read: the state of the first statement holds for the whole read.
        m_server->execute(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        m_server->execute(QStringLiteral("SELECT 1"));
        return;
    }
    Execute(QStringLiteral("BEGIN DEFERRED"));
    // The read's state is fixed by its first read of the file, not by BEGIN.
    Statement first = prepare(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"));
    first.run();
}

bool Database::hasTable(const QString& name)
{
    if (m_server)
        return PgEngine::hasTable(*m_server, name);
    Statement has =
        prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    has.bind(1, name);
    return has.step();
}

bool Database::hasColumn(const QString& table, const QString& column)
{
    if (m_server)
        return PgEngine::hasColumn(*m_server, table, column);
    Statement has = prepare(QStringLiteral("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE"));
    has.bind(1, table);
    has.bind(2, column);
    return has.step();
}

std::int64_t Database::changeCounter()
{
    if (m_server)
        return PgEngine::changeCounter(*m_server);
    // The file's own number, which moves with every commit of another connection, the program's or not:
    // a shared read's check relies on that.
    Statement version = prepare(QStringLiteral("PRAGMA data_version"));
    return version.step() ? version.int64(0) : -1;
}

void Database::setServerWait(int ms)
{
    // A lock another writer holds is waited for as long as a file's would be.
    m_server->execute(QStringLiteral("SET lock_timeout = %1").arg(std::max(1, ms)));
}

void Database::beginWrite(WriteTables tables)
{
    if (m_server) {
        beginServerWrite(tables);
        return;
    }
    // IMMEDIATE takes the file's write lock now, waited for by the busy handler.
    Execute(QStringLiteral("BEGIN IMMEDIATE"));
}

void Database::lockForWrite(WriteTables tables)
{
    if (m_server)
        waitForLocks(tables);
}

void Database::endStaging()
{
    if (m_server)
        Execute(QStringLiteral("Flash_Tm"));
}

void Database::emptyStaging()
{
    if (m_server) {
        const bool left = prepare(QStringLiteral("SELECT 1 FROM Tm LIMIT 1")).step();
        if (!left)
            return;
        lockForWrite(WriteTables::Directory | WriteTables::Staging);
    }
    Execute(QStringLiteral("Flash_Tm"));
}

void Database::beginServerWrite(WriteTables tables)
{
    m_server->execute(QStringLiteral("BEGIN"));
    try {
        waitForLocks(tables);
    } catch (...) {
        m_server->rollbackQuietly();
        throw;
    }
}

void Database::waitForLocks(WriteTables tables)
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
        while (!DatabaseServer::tryWriteLock(*m_server, static_cast<int>(one))) {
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
            static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
            const int step = count < int(std::size(kSteps)) ? kSteps[count] : 100;
            ++count;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(step, limit - waited)));
        }
    }
    if (m_waiting && count > 0)
        m_waiting->waitedNs += since.nsecsElapsed();
}

#include "data/sqlite/SqliteEngine.h"

#include "data/BusyWait.h"
#include "data/Connection.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Dialect.h"
#include "data/FileAccess.h"
#include "data/Schema.h"
#include "data/sqlite/EngineError.h"
#include "data/sqlite/SqliteHandles.h"
#include "data/sqlite/SqliteStatement.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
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
    const QByteArray folded = Dialect::foldCase(fromUtf8Arg(argv[0])).toUtf8();
    sqlite3_result_text64(ctx, folded.constData(), static_cast<sqlite3_uint64>(folded.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

int nocaseCollation(void*, int n1, const void* p1, int n2, const void* p2)
{
    const QString a = QString::fromUtf8(static_cast<const char*>(p1), n1);
    const QString b = QString::fromUtf8(static_cast<const char*>(p2), n2);
    const int folded = QString::compare(Dialect::foldCase(a), Dialect::foldCase(b));
    if (folded != 0)
        return folded;
    // Equal but for case: keep a stable, total order.
    return QString::compare(a, b);
}

int busyHandler(void* data, int count)
{
    auto* w = static_cast<BusyWaitState*>(data);
    QElapsedTimer inside;
    inside.start();
    struct Count
    {
        BusyWaitState* w;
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
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<qint64>(busyWaitStepMs(count), w->wait.ms - waited)));
    return 1;
}

} // namespace

void SqliteEngine::create(const Location& location)
{
    const QString& path = location.text();
    if (QFileInfo::exists(path) || !Schema::buildFile(path))
        throw DbError(DbCode::CantOpen, QStringLiteral("Файл %1 уже существует").arg(path));
}

bool SqliteEngine::createIfMissing(const Location& location)
{
    const QString& path = location.text();
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return false;
    return Schema::buildFile(path);
}

QStringList SqliteEngine::grantStatements(const Location&)
{
    // A file's rights are its mode and owner.
    return {};
}

SqliteEngine::~SqliteEngine()
{
    closeQuietly();
}

void SqliteEngine::closeQuietly() noexcept
{
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void SqliteEngine::connect(const Location& location, OpenMode mode, int busyTimeoutMs)
{
    m_db = openConnection(location.text(), mode, busyTimeoutMs);
    m_location = location;
    m_readOnly = sqlite3_db_readonly(m_db, "main") == 1;
}

void SqliteEngine::open(const Location& location, bool readOnly, const std::function<void()>& bringUpToSchema)
{
    m_readOnly = readOnly;
    const QString& path = location.text();
    try {
        m_db = openConnection(path, readOnly ? OpenMode::ReadOnly : OpenMode::Existing);
    } catch (const DbError& e) {
        // A file in a folder that cannot be written may refuse to open for writing at all.
        const int code = e.primaryCode();
        if (readOnly || e.code() == DbCode::Denied || e.code() == DbCode::CantOpenMissing ||
            (code != DbCode::CantOpen && code != DbCode::ReadOnly && code != DbCode::Perm) || !QFileInfo(path).isFile())
            throw;
        m_db = openConnection(path, OpenMode::ReadOnly);
        m_readOnly = true;
    }
    // The engine falls back to reading only, without a word, where the file is write-protected.
    if (sqlite3_db_readonly(m_db, "main") == 1)
        m_readOnly = true;
    m_location = location;
    // Before anything writes: a 0-byte or foreign file would otherwise be given our indexes. The first
    // read is also where the engine makes the files it keeps beside the database.
    try {
        ::requireProgramDatabase(m_db, path);
    } catch (const DbError& e) {
        if (!openWithoutSideFiles(e))
            throw;
    }
    registerFunctions();
    if (!m_readOnly)
        bringUpToSchema();
}

void SqliteEngine::requireProgramDatabase()
{
    ::requireProgramDatabase(m_db, m_location.text());
}

void SqliteEngine::openUnchanging(const Location& location)
{
    m_db = openConnection(location.text(), OpenMode::Unchanging);
    m_location = location;
    m_readOnly = true;
    registerFunctions();
}

bool SqliteEngine::openWithoutSideFiles(const DbError& failure)
{
    const int code = failure.primaryCode();
    if (code != DbCode::CantOpen && code != DbCode::ReadOnly && code != DbCode::Perm)
        return false;
    const QString path = m_location.text();
    // The names the engine gives its write-ahead log and its index.
    const QString wal = path + QStringLiteral("-wal");
    const QString shm = path + QStringLiteral("-shm");
    const int systemError = sqlite3_system_errno(m_db);
    if (!FileAccess::folderClosedForWriting(path)) {
        // The folder lets the engine work, but a file of it there is closed to this user.
        for (const QString& side : {wal, shm}) {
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
    closeQuietly();
    if (QFileInfo::exists(wal))
        throw DbError(DbCode::JournalBeside,
                      QStringLiteral("Нельзя открыть базу данных ") + QDir::toNativeSeparators(path) +
                          QStringLiteral(": рядом лежит незавершенный журнал записи, а папка закрыта для записи."));
    m_db = openConnection(path, OpenMode::Unchanging);
    m_readOnly = true;
    ::requireProgramDatabase(m_db, path);
    return true;
}

void SqliteEngine::registerFunctions()
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(m_db, "fold", 1, flags, nullptr, foldFunction, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_create_collation_v2(m_db, "KNOCASE", SQLITE_UTF8, nullptr, nocaseCollation, nullptr) != SQLITE_OK)
        throw engineError(m_db);
}

void SqliteEngine::close()
{
    sqlite3* db = m_db;
    m_db = nullptr;
    if (sqlite3_close(db) != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw DbError(SQLITE_ERROR, QStringLiteral("не удалось закрыть новый файл"));
    }
}

bool SqliteEngine::readOnly() const
{
    return m_readOnly;
}

QString SqliteEngine::workFolder() const
{
    return QFileInfo(m_location.text()).absolutePath();
}

std::unique_ptr<StatementEngine> SqliteEngine::prepare(const QString& sql)
{
    return std::make_unique<SqliteStatement>(m_db, sql);
}

void SqliteEngine::execute(const QString& sql, const QVariantList& params)
{
    static const QRegularExpression bareName(QStringLiteral("^\\s*[A-Za-z_][A-Za-z0-9_]*\\s*$"));
    // A bare word is a stored query's name, not a statement (no statement is one word but these).
    if (bareName.match(sql).hasMatch()) {
        const QString word = sql.trimmed().toUpper();
        if (word != QLatin1String("COMMIT") && word != QLatin1String("BEGIN") && word != QLatin1String("ROLLBACK") &&
            word != QLatin1String("VACUUM") && word != QLatin1String("END")) {
            SqliteStatement find(m_db, QStringLiteral("SELECT sql FROM StoredQueries WHERE name = ?1 COLLATE NOCASE"));
            find.bind(1, sql.trimmed());
            if (!find.step())
                throw DbError(SQLITE_ERROR, QStringLiteral("Нет сохраненного запроса %1").arg(sql.trimmed()));
            runStored(find.text(0), params);
            return;
        }
    }
    SqliteStatement stmt(m_db, Dialect::toEngineSql(sql));
    for (int i = 0; i < params.size(); ++i)
        stmt.bind(i + 1, params[i]);
    stmt.run();
}

void SqliteEngine::runStored(const QString& sql, const QVariantList& params)
{
    // A stored query may hold several statements: each runs in turn with the parameters it names.
    const QByteArray text = Dialect::toEngineSql(sql).toUtf8();
    const char* at = text.constData();
    const char* const end = at + text.size();
    QStringList statements;
    while (at < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, at, static_cast<int>(end - at), &raw, &tail) != SQLITE_OK)
            failOn(m_db);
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
        SqliteStatement stmt(m_db, one);
        const int count = std::min<int>(stmt.parameterCount(), int(params.size()));
        for (int i = 0; i < count; ++i)
            stmt.bind(i + 1, params[i]);
        stmt.run();
    }
}

void SqliteEngine::execScript(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        throw engineError(m_db, rc, text);
    }
}

std::int64_t SqliteEngine::insertReturningId(const QString& sql, const QVariantList& params)
{
    execute(sql, params);
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteEngine::changes() const
{
    return sqlite3_changes(m_db);
}

void SqliteEngine::rollbackQuietly() noexcept
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteEngine::inTransaction() const
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

void SqliteEngine::beginRead()
{
    execute(QStringLiteral("BEGIN DEFERRED"), {});
    // The read's state is fixed by its first read of the file, not by BEGIN.
    SqliteStatement(m_db, QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1")).run();
}

bool SqliteEngine::hasTable(const QString& name)
{
    SqliteStatement has(
        m_db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    has.bind(1, name);
    return has.step();
}

bool SqliteEngine::hasColumn(const QString& table, const QString& column)
{
    SqliteStatement has(m_db, QStringLiteral("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE"));
    has.bind(1, table);
    has.bind(2, column);
    return has.step();
}

std::int64_t SqliteEngine::changeCounter()
{
    // The file's own number, which moves with every commit of another connection, the program's or not:
    // a shared read's check relies on that.
    SqliteStatement version(m_db, QStringLiteral("PRAGMA data_version"));
    return version.step() ? version.int64(0) : -1;
}

void SqliteEngine::beginWrite(WriteTables)
{
    // IMMEDIATE takes the file's write lock now, waited for by the busy handler; it holds every table.
    execute(QStringLiteral("BEGIN IMMEDIATE"), {});
}

void SqliteEngine::lockForWrite(WriteTables)
{
    // The file's one lock holds them all already.
}

void SqliteEngine::endStaging()
{
    // A file keeps the staged rows until the next import empties Tm.
}

void SqliteEngine::emptyStaging()
{
    execute(QStringLiteral("Flash_Tm"), {});
}

void SqliteEngine::waitAs(BusyWaitState* state)
{
    if (!m_db)
        return;
    m_waiting = state;
    if (state)
        sqlite3_busy_handler(m_db, &busyHandler, state);
    else
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

void SqliteEngine::setBusyTimeout(int ms)
{
    sqlite3_busy_timeout(m_db, ms);
}

void SqliteEngine::checkpointQuietly()
{
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void SqliteEngine::keepLogAtClose()
{
    int persist = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

sqlite3* fileHandle(const Database& db)
{
    const auto* file = db.isOpen() ? dynamic_cast<const SqliteEngine*>(&db.engine()) : nullptr;
    return file ? file->handle() : nullptr;
}

sqlite3* fileHandle(const Connection& connection)
{
    const auto* file = dynamic_cast<const SqliteEngine*>(&connection.engine());
    return file ? file->handle() : nullptr;
}

void SqliteEngine::tellSteps(int steps, std::function<void()> each)
{
    m_eachSteps = std::move(each);
    if (!m_eachSteps) {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_db, steps,
        [](void* engine) {
            // Nothing may be thrown through the engine; a display that fails only shows less.
            try {
                static_cast<SqliteEngine*>(engine)->m_eachSteps();
            } catch (...) {
            }
            return 0;
        },
        this);
}

std::int64_t SqliteEngine::addUser(const QString& login)
{
    // The row just inserted, not a look-up by name: another letter case may name an older user.
    return insertReturningId(QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?2)"), {login, login});
}

bool SqliteEngine::sumsPeriodItself() const
{
    return false;
}

bool SqliteEngine::sharesItsRead() const
{
    // The file engine as Debian builds it has no shared snapshots.
    return false;
}

QString SqliteEngine::exportRead()
{
    throw DbError(DbCode::Misuse, QStringLiteral("чтение файла не передается другому соединению"));
}

void SqliteEngine::beginSharedRead(const QString&)
{
    throw DbError(DbCode::Misuse, QStringLiteral("чтение файла не передается другому соединению"));
}

std::pair<std::int64_t, std::int64_t> SqliteEngine::scanSpan(const QString& table)
{
    // Two statements: the engine answers a lone min() or max() of the row id from the tree's edge, but
    // both in one statement read the whole table.
    SqliteStatement first(m_db, QStringLiteral("SELECT min(rowid) FROM %1").arg(table));
    first.step();
    SqliteStatement last(m_db, QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    last.step();
    return {first.int64(0), last.int64(0)};
}

std::int64_t SqliteEngine::rowBound(const QString& table)
{
    SqliteStatement s(m_db, QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
    s.step();
    return s.int64(0);
}

QString SqliteEngine::scanRangeSql(const QString& table, const QStringList& columns)
{
    // The rows are read in the table's own order: through the report index they would be fetched
    // from all over the file.
    return QStringLiteral(
               "SELECT %1 FROM %2 NOT INDEXED WHERE rowid BETWEEN ?1 AND ?4 AND (user_id % ?2 + ?2) % ?2 = ?3")
        .arg(columns.join(QStringLiteral(", ")), table);
}

void SqliteEngine::takeTablesFromOthers(const QStringList&)
{
    // The write transaction holds the file's one lock: no other connection writes any table meanwhile.
}

std::int64_t SqliteEngine::nextId(const QString& table)
{
    // The file engine hands out one past the larger of its sequence row and the rows' highest id.
    std::int64_t handedOut = 1;
    SqliteStatement seq(m_db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"));
    seq.bind(1, table);
    if (seq.step() && !seq.isNull(0))
        handedOut = seq.int64(0) + 1;
    SqliteStatement highest(m_db, QStringLiteral("SELECT max(id) FROM %1").arg(table));
    const std::int64_t afterRows = highest.step() && !highest.isNull(0) ? highest.int64(0) + 1 : 1;
    return std::max(handedOut, afterRows);
}

void SqliteEngine::setNextId(const QString& table, std::int64_t next)
{
    execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"), {table});
    if (next > 1)
        execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)"),
                {table, QVariant::fromValue(next - 1)});
}

int SqliteEngine::schemaVersion()
{
    SqliteStatement read(m_db, QStringLiteral("PRAGMA user_version"));
    return read.step() ? static_cast<int>(read.int64(0)) : 0;
}

void SqliteEngine::recordSchemaVersion(int version)
{
    execScript((QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(version)).constData());
}

bool SqliteEngine::restoresWholeFile() const
{
    return true;
}

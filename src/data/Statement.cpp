/*
 * Runs one prepared SQL statement on either of two engines behind the same calls. A statement
 * holding a server object forwards each call to it; otherwise the call goes to SQLite through the
 * opaque handles. The usual course is to construct, bind, step until false while reading columns,
 * then reset before binding again. SQLite failures in preparing, binding and stepping become
 * DbError exceptions.
 */
#include "data/Statement.h"

#include "data/DbError.h"
#include "data/PgConnection.h"
#include "data/EngineError.h"
#include "data/SqliteHandles.h"

#include <limits>
#include <utility>

// The file engine's codes go into DbError as they are, so the constants used elsewhere must equal
// SQLite's; a mismatch stops the build.
static_assert(DbCode::Error == SQLITE_ERROR && DbCode::Perm == SQLITE_PERM && DbCode::Busy == SQLITE_BUSY &&
              DbCode::Locked == SQLITE_LOCKED && DbCode::NoMem == SQLITE_NOMEM &&
              DbCode::IoErrNoMem == SQLITE_IOERR_NOMEM && DbCode::ReadOnly == SQLITE_READONLY &&
              DbCode::IoErr == SQLITE_IOERR && DbCode::Corrupt == SQLITE_CORRUPT && DbCode::Full == SQLITE_FULL &&
              DbCode::CantOpen == SQLITE_CANTOPEN && DbCode::Constraint == SQLITE_CONSTRAINT &&
              DbCode::Misuse == SQLITE_MISUSE && DbCode::Range == SQLITE_RANGE && DbCode::NotADb == SQLITE_NOTADB);

// Both lock conflicts count: Busy when another connection holds the file, Locked for a conflict
// within one connection or a shared cache.
bool DbError::isBusy() const
{
    const int primary = primaryCode();
    return primary == DbCode::Busy || primary == DbCode::Locked;
}

namespace {

DbError errorOf(sqlite3* db)
{
    return engineError(db);
}

// The error paths of the calls an import makes a million times (bind, step) are kept out of line and
// never inlined: building the exception needs a frame of its own, which the hardened build guards
// with a stack canary, and every call that succeeds would otherwise pay for both.
[[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void throwEngineError(sqlite3* db)
{
    throw errorOf(db);
}

[[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void throwStepError(sqlite3* db, sqlite3_stmt* stmt)
{
    // The error is copied before the reset, since a later call on the connection may replace its
    // code and message. The reset ends the failed run, so the statement can be used again.
    const DbError error = errorOf(db);
    sqlite3_reset(stmt);
    throw error;
}

// Whether the rest of a text after its first statement holds another statement. Most texts end
// there or at a semicolon; any other rest is given to the engine, which tells a comment from a
// statement (and a rest it cannot read is not nothing either).
bool holdsMore(sqlite3* db, const char* tail, const char* end)
{
    // For "SELECT 1; -- note" the loop stops at the comment, which prepares to a null statement,
    // so the answer is false. For "SELECT 1; SELECT 2" the rest prepares to a real statement and
    // the answer is true.
    while (tail < end && (*tail == ';' || *tail == ' ' || *tail == '\n' || *tail == '\r' || *tail == '\t'))
        ++tail;
    if (tail == end)
        return false;
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
    sqlite3_finalize(next);
    return rc != SQLITE_OK || next != nullptr;
}

} // namespace

Statement::Statement(EngineConnection* connection, const QString& sql) : m_db(connection)
{
    sqlite3* db = engine(connection);
    if (!db)
        throw DbError(SQLITE_MISUSE, QStringLiteral("База данных не открыта"));
    // The tail pointer set by the prepare call points into these bytes, so they must live until
    // holdsMore has looked at the rest.
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        throw errorOf(db);
    // SQLite reports success with a null statement for text that is empty or only a comment, so
    // the return code alone does not catch it.
    if (!stmt)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Пустая инструкция SQL"));
    m_stmt = wrap(stmt);
    if (holdsMore(db, tail, text.constData() + text.size())) {
        // The destructor does not run when the constructor throws, so the statement is finalized
        // by hand.
        sqlite3_finalize(stmt);
        m_stmt = nullptr;
        throw DbError(SQLITE_MISUSE, QStringLiteral("В тексте больше одной инструкции SQL: %1").arg(sql));
    }
}

Statement::Statement(std::unique_ptr<PgStatement> server) : m_server(std::move(server)) {}

Statement::~Statement()
{
    // Finalizing a null pointer does nothing, which covers server statements and ones that were
    // moved from.
    sqlite3_finalize(engine(m_stmt));
}

Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_server(std::move(other.m_server))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this test, assigning a statement to itself would finalize the handle it is about to
    // keep.
    if (this != &other) {
        sqlite3_finalize(engine(m_stmt));
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_server = std::move(other.m_server);
    }
    return *this;
}

// Turns a failed bind into an exception. Parameters count from 1, so binding index 0, or 3 in a
// statement with two parameters, is out of range and throws.
void Statement::check(int rc) const
{
    if (rc != SQLITE_OK) [[unlikely]]
        throwEngineError(engine(m_db));
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (m_server) {
        m_server->bind(index, value);
        return *this;
    }
    check(sqlite3_bind_int64(engine(m_stmt), index, value));
    return *this;
}

Statement& Statement::bind(int index, const QString& value)
{
    if (m_server) {
        m_server->bind(index, value);
        return *this;
    }
    const QByteArray text = value.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes, because the local buffer is gone when this
    // returns. A null QString is bound as empty text, not as NULL.
    check(sqlite3_bind_text64(engine(m_stmt), index, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindUtf8(int index, std::string_view value)
{
    if (m_server) {
        m_server->bindUtf8(index, value);
        return *this;
    }
    // An empty view may carry a null pointer, which the engine would store as NULL.
    const char* data = value.data() ? value.data() : "";
    // SQLITE_STATIC makes no copy: the engine reads the caller's bytes during the step, so
    // overwriting the buffer before then would change what is stored.
    check(sqlite3_bind_text64(engine(m_stmt), index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (m_server) {
        m_server->bindNull(index);
        return *this;
    }
    check(sqlite3_bind_null(engine(m_stmt), index));
    return *this;
}

// Picks the binding by the type the variant holds, so that numbers are stored as numbers. A bool
// true is bound as the integer 1, a float as a double, and a type not listed as its string form.
Statement& Statement::bind(int index, const QVariant& value)
{
    if (m_server) {
        m_server->bind(index, value);
        return *this;
    }
    if (value.isNull())
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Bool:
        return bind(index, static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        check(sqlite3_bind_double(engine(m_stmt), index, value.toDouble()));
        return *this;
    default:
        return bind(index, value.toString());
    }
}

Statement& Statement::bindAll(const QVariantList& values)
{
    // The list counts from 0 and parameters from 1, so values[0] goes to parameter 1. A list
    // shorter than the parameters leaves the rest as they were.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values[i]);
    return *this;
}

bool Statement::step()
{
    if (m_server)
        return m_server->step();
    const int rc = sqlite3_step(engine(m_stmt));
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any code but a row or the end is a failure, so this point never returns a value.
    throwStepError(engine(m_db), engine(m_stmt));
}

void Statement::run()
{
    if (m_server) {
        m_server->run();
        return;
    }
    // Stepping to the end matters even when rows are ignored: a statement left at a row would stay
    // active and keep its read open.
    while (step()) {
    }
}

void Statement::reset()
{
    if (m_server) {
        m_server->reset();
        return;
    }
    // SQLite refuses new bindings on a stepped statement until it is reset. The values already
    // bound stay, and the returned code is ignored because it only repeats a failure that step has
    // thrown.
    sqlite3_reset(engine(m_stmt));
}

void Statement::clearBindings()
{
    if (m_server) {
        m_server->clearBindings();
        return;
    }
    // Sets every parameter to NULL, which reset does not do.
    sqlite3_clear_bindings(engine(m_stmt));
}

int Statement::parameterCount() const
{
    if (m_server)
        return m_server->parameterCount();
    return sqlite3_bind_parameter_count(engine(m_stmt));
}

int Statement::columnCount() const
{
    if (m_server)
        return m_server->columnCount();
    return sqlite3_column_count(engine(m_stmt));
}

bool Statement::isNull(int column) const
{
    if (m_server)
        return m_server->isNull(column);
    return sqlite3_column_type(engine(m_stmt), column) == SQLITE_NULL;
}

bool Statement::isInteger(int column) const
{
    if (m_server)
        return m_server->isInteger(column);
    return sqlite3_column_type(engine(m_stmt), column) == SQLITE_INTEGER;
}

bool Statement::isText(int column) const
{
    if (m_server)
        return m_server->isText(column);
    return sqlite3_column_type(engine(m_stmt), column) == SQLITE_TEXT;
}

std::int64_t Statement::int64(int column) const
{
    if (m_server)
        return m_server->int64(column);
    // SQLite converts what it finds: the text "12" reads as 12 and NULL as 0, so a caller who must
    // tell NULL from 0 asks isNull first.
    return sqlite3_column_int64(engine(m_stmt), column);
}

std::int32_t Statement::int32(int column) const
{
    // Goes through int64, so the range check serves both engines. 2147483647 passes, while
    // 2147483648 throws instead of wrapping to a negative number.
    const std::int64_t v = int64(column);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw DbError(SQLITE_RANGE, QStringLiteral("Значение %1 вне диапазона 32-битного целого").arg(v));
    return static_cast<std::int32_t>(v);
}

QString Statement::text(int column) const
{
    if (m_server)
        return m_server->text(column);
    // The text call comes first because it may convert the value to UTF-8, and the byte count then
    // refers to that converted form. A NULL column gives a null pointer and so a null QString.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(engine(m_stmt), column));
    const int n = sqlite3_column_bytes(engine(m_stmt), column);
    return p ? QString::fromUtf8(p, n) : QString();
}

// On the file engine the view points into memory SQLite owns and copies nothing. It ends with the
// next step, reset or finalize, or with a read that converts the column, so a value needed longer
// must be copied.
std::string_view Statement::utf8(int column) const
{
    if (m_server)
        return m_server->utf8(column);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(engine(m_stmt), column));
    const int n = sqlite3_column_bytes(engine(m_stmt), column);
    return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

QVariant Statement::value(int column) const
{
    if (m_server)
        return m_server->value(column);
    // The type is asked before any read, since reading can convert the value. Text and blobs share
    // the default branch and come back as a QString.
    switch (sqlite3_column_type(engine(m_stmt), column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qlonglong>(int64(column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(engine(m_stmt), column);
    case SQLITE_NULL:
        return {};
    default:
        return text(column);
    }
}

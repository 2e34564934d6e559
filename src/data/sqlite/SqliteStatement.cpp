/*
 * Compiles one SQL text, binds values to its parameters, steps through its rows and reads their
 * columns. The constructor either leaves a compiled statement in m_stmt or throws, so the other
 * methods use it without a null test. Failures of binding and stepping become exceptions built
 * from the connection's last error. Columns may be read after step() has returned true, and a
 * statement that has been stepped must be reset before its parameters are bound again.
 */
#include "data/sqlite/SqliteStatement.h"

#include "data/DbError.h"
#include "data/sqlite/EngineError.h"

// The constructor below hands SQLITE_MISUSE to DbError unconverted, which works only while both
// sets of numbers agree; a mismatch stops the build.
static_assert(DbCode::Error == SQLITE_ERROR && DbCode::Perm == SQLITE_PERM && DbCode::Busy == SQLITE_BUSY &&
              DbCode::Locked == SQLITE_LOCKED && DbCode::NoMem == SQLITE_NOMEM &&
              DbCode::IoErrNoMem == SQLITE_IOERR_NOMEM && DbCode::ReadOnly == SQLITE_READONLY &&
              DbCode::IoErr == SQLITE_IOERR && DbCode::Corrupt == SQLITE_CORRUPT && DbCode::Full == SQLITE_FULL &&
              DbCode::CantOpen == SQLITE_CANTOPEN && DbCode::Constraint == SQLITE_CONSTRAINT &&
              DbCode::Misuse == SQLITE_MISUSE && DbCode::Range == SQLITE_RANGE && DbCode::NotADb == SQLITE_NOTADB);

namespace {

// The error paths of the calls an import makes a million times (bind, step) are kept out of line and
// never inlined: building the exception needs a frame of its own, which the hardened build guards
// with a stack canary, and every call that succeeds would otherwise pay for both.
[[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void throwEngineError(sqlite3* db)
{
    throw engineError(db);
}

[[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void throwStepError(sqlite3* db, sqlite3_stmt* stmt)
{
    // Captured before the reset, which is another call on the same connection and may replace its
    // last error.
    const DbError error = engineError(db);
    sqlite3_reset(stmt);
    throw error;
}

// Whether the rest of a text after its first statement holds another statement. Most texts end
// there or at a semicolon; any other rest is given to the engine, which tells a comment from a
// statement (and a rest it cannot read is not nothing either).
bool holdsMore(sqlite3* db, const char* tail, const char* end)
{
    // For "SELECT 1;" followed by a line break the tail is only that break, so the loop reaches
    // the end and no second compilation is made.
    while (tail < end && (*tail == ';' || *tail == ' ' || *tail == '\n' || *tail == '\r' || *tail == '\t'))
        ++tail;
    if (tail == end)
        return false;
    sqlite3_stmt* next = nullptr;
    // A rest like "-- note" compiles to SQLITE_OK with a null statement and counts as nothing;
    // "SELECT 2" gives a statement and a syntax error gives a code, and both count as more.
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
    sqlite3_finalize(next);
    return rc != SQLITE_OK || next != nullptr;
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql) : m_db(db)
{
    if (!db)
        throw DbError(SQLITE_MISUSE, QStringLiteral("База данных не открыта"));
    // Has to live until holdsMore() returns, because tail points into this buffer.
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        throw engineError(db);
    // An empty text, or one of comments alone, compiles without an error but yields no statement.
    if (!stmt)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Пустая инструкция SQL"));
    if (holdsMore(db, tail, text.constData() + text.size())) {
        // The destructor does not run for an object whose constructor throws, so the statement is
        // released by hand.
        sqlite3_finalize(stmt);
        throw DbError(SQLITE_MISUSE, QStringLiteral("В тексте больше одной инструкции SQL: %1").arg(sql));
    }
    m_stmt = stmt;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK) [[unlikely]]
        throwEngineError(m_db);
}

// Parameter indexes start at 1, while column indexes start at 0.
SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    const QByteArray text = value.toUtf8();
    // The UTF-8 bytes die with this call, so SQLITE_TRANSIENT makes the engine take its own copy.
    check(sqlite3_bind_text64(m_stmt, index, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bindUtf8(int index, std::string_view value)
{
    // An empty view may carry a null pointer, which the engine would store as NULL.
    const char* data = value.data() ? value.data() : "";
    // SQLITE_STATIC stores the pointer without copying: the caller's bytes must stay in place,
    // unchanged, until the parameter is bound anew or cleared, or the statement is finalized. A
    // reset alone does not release them.
    check(sqlite3_bind_text64(m_stmt, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QVariant& value)
{
    // Tested before the type, since a null variant of an integer type would otherwise be bound as
    // 0.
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
        check(sqlite3_bind_double(m_stmt, index, value.toDouble()));
        return *this;
    // Types not listed above, such as a date, are bound as the text QVariant makes of them.
    default:
        return bind(index, value.toString());
    }
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwStepError(m_db, m_stmt);
}

void SqliteStatement::run()
{
    // Rows the statement returns are discarded. It is left without a reset, so the caller resets
    // it before binding the next values.
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    // The returned code only repeats a failure that step() has already thrown, so it is dropped.
    // Bound values survive the reset.
    sqlite3_reset(m_stmt);
}

void SqliteStatement::clearBindings()
{
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

bool SqliteStatement::isNull(int column) const
{
    // Ask for the type before reading the column in another form: once the engine has converted a
    // value, its reported type is undefined.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool SqliteStatement::isInteger(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

bool SqliteStatement::isText(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_TEXT;
}

std::int64_t SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // Asked after the text call, which may convert the value, so that the count is of its UTF-8
    // bytes. SQL NULL gives a null pointer and so a null QString.
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QString::fromUtf8(p, n) : QString();
}

std::string_view SqliteStatement::utf8(int column) const
{
    // The view points into the engine's memory and ends with the next step, reset or finalize, or
    // with a conversion of the same column; copy what must last longer.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qlonglong>(int64(column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column);
    case SQLITE_NULL:
        return {};
    // Blobs come here as well and are read as UTF-8 text.
    default:
        return text(column);
    }
}

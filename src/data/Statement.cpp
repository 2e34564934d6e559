/*
 * Passes the calls on a statement to the engine object it owns, adding little of its own: list
 * values are numbered for binding, and 32-bit reads are checked for range. The bind calls return
 * the statement, so they can be chained ahead of a step. Errors the engine throws reach the caller
 * unchanged.
 */
#include "data/Statement.h"

#include "data/DbError.h"
#include "data/Engine.h"

#include <limits>
#include <utility>

bool DbError::isBusy() const
{
    const int primary = primaryCode();
    return primary == DbCode::Busy || primary == DbCode::Locked;
}

Statement::Statement(std::unique_ptr<StatementEngine> engine) : m_engine(std::move(engine)) {}

// Defaulted here and not in the header, where StatementEngine is only declared: deleting it
// through the unique_ptr needs the full type. A moved-from statement holds no engine, so it may
// only be assigned to or destroyed.
Statement::~Statement() = default;
Statement::Statement(Statement&& other) noexcept = default;
Statement& Statement::operator=(Statement&& other) noexcept = default;

Statement& Statement::bind(int index, std::int64_t value)
{
    m_engine->bind(index, value);
    return *this;
}

Statement& Statement::bind(int index, const QString& value)
{
    m_engine->bind(index, value);
    return *this;
}

Statement& Statement::bindUtf8(int index, std::string_view value)
{
    m_engine->bindUtf8(index, value);
    return *this;
}

Statement& Statement::bindNull(int index)
{
    m_engine->bindNull(index);
    return *this;
}

Statement& Statement::bind(int index, const QVariant& value)
{
    m_engine->bind(index, value);
    return *this;
}

// List position 0 goes to parameter 1, so three values fill parameters 1 to 3. An empty list binds
// nothing, and parameters past the list's end are not touched here.
Statement& Statement::bindAll(const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        m_engine->bind(i + 1, values[i]);
    return *this;
}

bool Statement::step()
{
    return m_engine->step();
}

void Statement::run()
{
    m_engine->run();
}

void Statement::reset()
{
    m_engine->reset();
}

void Statement::clearBindings()
{
    m_engine->clearBindings();
}

int Statement::parameterCount() const
{
    return m_engine->parameterCount();
}

int Statement::columnCount() const
{
    return m_engine->columnCount();
}

bool Statement::isNull(int column) const
{
    return m_engine->isNull(column);
}

bool Statement::isInteger(int column) const
{
    return m_engine->isInteger(column);
}

bool Statement::isText(int column) const
{
    return m_engine->isText(column);
}

std::int64_t Statement::int64(int column) const
{
    return m_engine->int64(column);
}

std::int32_t Statement::int32(int column) const
{
    const std::int64_t v = int64(column);
    // Checked on the 64-bit value, before narrowing could change it: 2147483647 is returned,
    // 2147483648 throws.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw DbError(DbCode::Range, QStringLiteral("Значение %1 вне диапазона 32-битного целого").arg(v));
    return static_cast<std::int32_t>(v);
}

QString Statement::text(int column) const
{
    return m_engine->text(column);
}

std::string_view Statement::utf8(int column) const
{
    return m_engine->utf8(column);
}

QVariant Statement::value(int column) const
{
    return m_engine->value(column);
}

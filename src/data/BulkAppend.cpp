#include "data/BulkAppend.h"

#include "data/Database.h"
#include "data/EngineError.h"
#include "data/PgConnection.h"
#include "data/SqliteHandles.h"

namespace {

// The fixed columns' values are ?1 .. ?fixed, then each row's values in turn.
QString insertOf(const QString& table, const QStringList& columns, const QStringList& fixedColumns, int rows)
{
    QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, (columns + fixedColumns).join(QStringLiteral(", ")));
    int at = int(fixedColumns.size()) + 1;
    for (int row = 0; row < rows; ++row) {
        sql += row > 0 ? QStringLiteral(", (") : QStringLiteral("(");
        for (qsizetype column = 0; column < columns.size(); ++column)
            sql += (column > 0 ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(at++);
        for (qsizetype fixed = 0; fixed < fixedColumns.size(); ++fixed)
            sql += QStringLiteral(", ?") + QString::number(fixed + 1);
        sql += QLatin1Char(')');
    }
    return sql;
}

// Out of line, so that the binds that succeed need no frame for building the exception.
[[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void throwBindError(sqlite3_stmt* handle)
{
    throw engineError(sqlite3_db_handle(handle));
}

} // namespace

BulkAppend::BulkAppend(Database& db, const QString& table, const QStringList& columns, const QStringList& fixedColumns,
                       const QVariantList& fixedValues)
    : m_columns(int(columns.size())), m_fixed(int(fixedColumns.size())),
      m_perStatement(std::size_t(kRowsPerStatement) * std::size_t(columns.size())),
      m_many(db.prepare(insertOf(table, columns, fixedColumns, kRowsPerStatement))),
      m_one(db.prepare(insertOf(table, columns, fixedColumns, 1)))
{
    // A reset keeps the bindings: the fixed values are bound once.
    for (int i = 0; i < m_fixed; ++i) {
        const QVariant value = fixedValues.value(i);
        m_many.bind(i + 1, value);
        m_one.bind(i + 1, value);
    }
    m_values.reserve(m_perStatement);
    if (PgConnection* server = db.server()) {
        m_copy = std::make_unique<PgCopy>(*server, table, columns + fixedColumns);
        m_fixedValues = fixedValues;
    }
}

BulkAppend::~BulkAppend() = default;

void BulkAppend::copyRows()
{
    const std::size_t rows = m_columns > 0 ? m_values.size() / std::size_t(m_columns) : 0;
    std::size_t at = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        for (int column = 0; column < m_columns; ++column, ++at) {
            const Value& v = m_values[at];
            if (v.isText)
                m_copy->add(v.text);
            else
                m_copy->add(v.number);
        }
        for (const QVariant& fixed : m_fixedValues) {
            if (fixed.isNull())
                m_copy->addNull();
            else if (fixed.typeId() == QMetaType::QString)
                m_copy->add(fixed.toString());
            else
                m_copy->add(static_cast<std::int64_t>(fixed.toLongLong()));
        }
        m_copy->endRow();
    }
    m_values.clear();
}

void BulkAppend::bindRows(Statement& stmt, std::size_t rows)
{
    // Straight to the file engine: an import binds millions of values here, and Statement's own bind
    // would add a call and its question which engine it is to every one. The bounds are read once.
    sqlite3_stmt* const handle = engine(stmt.engineStatement());
    const Value* v = m_values.data();
    const Value* const end = v + rows * std::size_t(m_columns);
    for (int at = m_fixed + 1; v != end; ++v, ++at) {
        // An empty view may carry a null pointer, which the engine would store as NULL.
        const int rc = v->isText ? sqlite3_bind_text64(handle, at, v->text.data() ? v->text.data() : "", v->text.size(),
                                                       SQLITE_STATIC, SQLITE_UTF8)
                                 : sqlite3_bind_int64(handle, at, v->number);
        if (rc != SQLITE_OK) [[unlikely]]
            throwBindError(handle);
    }
}

void BulkAppend::runMany()
{
    if (m_copy) {
        copyRows();
        return;
    }
    m_many.reset();
    bindRows(m_many, kRowsPerStatement);
    m_many.run();
    m_values.clear();
}

void BulkAppend::flush()
{
    if (m_copy) {
        copyRows();
        // The COPY ends here, so a refusal of its rows is told here.
        m_copy->finish();
        return;
    }
    const std::size_t rows = m_columns > 0 ? m_values.size() / std::size_t(m_columns) : 0;
    std::vector<Value> waiting;
    waiting.swap(m_values);
    for (std::size_t row = 0; row < rows; ++row) {
        m_values.assign(waiting.begin() + std::ptrdiff_t(row * std::size_t(m_columns)),
                        waiting.begin() + std::ptrdiff_t((row + 1) * std::size_t(m_columns)));
        m_one.reset();
        bindRows(m_one, 1);
        m_one.run();
    }
    m_values.clear();
    m_values.reserve(m_perStatement);
}

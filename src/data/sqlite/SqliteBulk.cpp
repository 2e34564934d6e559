// The file engine's bulk work: a bulk append's many-row INSERTs, a table copy's reading and writing, and a
// bulk load's journal and indexes.

#include "data/sqlite/SqliteEngine.h"

#include "data/DbError.h"
#include "data/sqlite/EngineError.h"
#include "data/sqlite/SqliteStatement.h"

#include <algorithm>
#include <deque>
#include <string>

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

// Rows many to an INSERT, which takes the engine about half the time of as many INSERTs of one row.
class FileBulkWriter final : public BulkWriter
{
public:
    FileBulkWriter(sqlite3* db, const QString& table, const QStringList& columns, const QStringList& fixedColumns,
                   const QVariantList& fixedValues, int rowsPerStatement)
        : m_columns(int(columns.size())), m_fixed(int(fixedColumns.size())), m_rowsPerStatement(rowsPerStatement),
          m_many(db, insertOf(table, columns, fixedColumns, rowsPerStatement)),
          m_one(db, insertOf(table, columns, fixedColumns, 1))
    {
        // A reset keeps the bindings: the fixed values are bound once.
        for (int i = 0; i < m_fixed; ++i) {
            const QVariant value = fixedValues.value(i);
            m_many.bind(i + 1, value);
            m_one.bind(i + 1, value);
        }
    }

    void write(const BulkValue* values, std::size_t rows) override
    {
        if (rows == std::size_t(m_rowsPerStatement)) {
            m_many.reset();
            bindRows(m_many, values, rows);
            m_many.run();
            return;
        }
        for (std::size_t row = 0; row < rows; ++row) {
            m_one.reset();
            bindRows(m_one, values + row * std::size_t(m_columns), 1);
            m_one.run();
        }
    }

    void finish() override {}

private:
    void bindRows(SqliteStatement& stmt, const BulkValue* v, std::size_t rows)
    {
        // Straight to the engine: an import binds millions of values here. The bounds are read once.
        sqlite3_stmt* const handle = stmt.handle();
        const BulkValue* const end = v + rows * std::size_t(m_columns);
        for (int at = m_fixed + 1; v != end; ++v, ++at) {
            // An empty view may carry a null pointer, which the engine would store as NULL.
            const int rc = v->isText ? sqlite3_bind_text64(handle, at, v->text.data() ? v->text.data() : "",
                                                           v->text.size(), SQLITE_STATIC, SQLITE_UTF8)
                                     : sqlite3_bind_int64(handle, at, v->number);
            if (rc != SQLITE_OK) [[unlikely]]
                throwBindError(handle);
        }
    }

    int m_columns;
    int m_fixed;
    int m_rowsPerStatement;
    SqliteStatement m_many;
    SqliteStatement m_one;
};

QString selectOf(const QString& table, const QStringList& columns)
{
    return QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table);
}

// A file's rows, read with the engine's own calls: each value's type is asked once.
class FileRows final : public CopyRows
{
public:
    FileRows(sqlite3* db, const QString& table, const QStringList& columns) : m_db(db)
    {
        const QByteArray sql = selectOf(table, columns).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_read, nullptr) != SQLITE_OK)
            throw engineError(db);
        values.resize(static_cast<size_t>(columns.size()));
    }
    ~FileRows() override { sqlite3_finalize(m_read); }
    FileRows(const FileRows&) = delete;
    FileRows& operator=(const FileRows&) = delete;
    bool next() override
    {
        const int rc = sqlite3_step(m_read);
        if (rc == SQLITE_DONE)
            return false;
        if (rc != SQLITE_ROW)
            throw engineError(m_db);
        for (int c = 0; c < int(values.size()); ++c) {
            CopyValue& v = values[size_t(c)];
            switch (sqlite3_column_type(m_read, c)) {
            case SQLITE_NULL:
                v.kind = CopyValue::Null;
                break;
            case SQLITE_INTEGER:
                v.kind = CopyValue::Integer;
                v.number = sqlite3_column_int64(m_read, c);
                break;
            default: {
                // A number with a fraction or bytes stored in the file go as their text.
                v.kind = CopyValue::Text;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_read, c));
                v.text = std::string_view(text ? text : "", size_t(sqlite3_column_bytes(m_read, c)));
            }
            }
        }
        return true;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_read = nullptr;
};

// Rows a file's INSERT takes at once: one statement of many rows costs the engine about half of as many
// statements of one.
constexpr int kRowsPerInsert = 64;

} // namespace

std::unique_ptr<BulkWriter> SqliteEngine::bulkWriter(const QString& table, const QStringList& columns,
                                                     const QStringList& fixedColumns, const QVariantList& fixedValues,
                                                     int rowsPerStatement)
{
    return std::make_unique<FileBulkWriter>(m_db, table, columns, fixedColumns, fixedValues, rowsPerStatement);
}

std::unique_ptr<CopyRows> SqliteEngine::readRows(const QString& table, const QStringList& columns)
{
    return std::make_unique<FileRows>(m_db, table, columns);
}

std::int64_t SqliteEngine::writeRows(CopyRows& rows, const QString& table, const QStringList& columns, bool)
{
    SqliteStatement many(m_db, insertOf(table, columns, {}, kRowsPerInsert));
    SqliteStatement one(m_db, insertOf(table, columns, {}, 1));
    const auto bindAll = [](SqliteStatement& insert, const std::vector<CopyValue>& values) {
        insert.reset();
        for (int at = 0; at < int(values.size()); ++at) {
            const CopyValue& v = values[size_t(at)];
            if (v.kind == CopyValue::Null)
                insert.bindNull(at + 1);
            else if (v.kind == CopyValue::Integer)
                insert.bind(at + 1, v.number);
            else
                insert.bindUtf8(at + 1, v.text);
        }
        insert.run();
    };
    // The rows waiting for their statement, their texts copied: the source's are gone at its next row.
    std::vector<CopyValue> waiting;
    waiting.reserve(size_t(kRowsPerInsert) * size_t(columns.size()));
    std::deque<std::string> texts;
    std::int64_t written = 0;
    while (rows.next()) {
        for (const CopyValue& v : rows.values) {
            waiting.push_back(v);
            if (v.kind == CopyValue::Text)
                waiting.back().text = texts.emplace_back(v.text);
        }
        if (++written % kRowsPerInsert == 0) {
            bindAll(many, waiting);
            waiting.clear();
            texts.clear();
        }
    }
    std::vector<CopyValue> row(rows.values.size());
    for (size_t at = 0; at < waiting.size(); at += row.size()) {
        std::copy_n(waiting.begin() + std::ptrdiff_t(at), row.size(), row.begin());
        bindAll(one, row);
    }
    return written;
}

namespace {

QString journalMode(sqlite3* db, const QString& mode = {})
{
    SqliteStatement pragma(db, mode.isEmpty() ? QStringLiteral("PRAGMA journal_mode")
                                              : QStringLiteral("PRAGMA journal_mode = ") + mode);
    return pragma.step() ? pragma.text(0).toLower() : QString();
}

} // namespace

QString SqliteEngine::beginBulkJournal()
{
    if (journalMode(m_db) != QLatin1String("wal"))
        return {};
    // A rollback journal keeps only the pages the file had before, and an empty file has few: the new pages
    // are written once, straight into the file, instead of into the log and then again into the file. The
    // switch needs the file alone; another program reading it keeps the log, without a wait.
    sqlite3_busy_timeout(m_db, 0);
    QString journal;
    try {
        if (journalMode(m_db, QStringLiteral("DELETE")) == QLatin1String("delete"))
            journal = QStringLiteral("WAL");
    } catch (const DbError& e) {
        if (!e.isBusy()) {
            waitAs(m_waiting);
            throw;
        }
    }
    waitAs(m_waiting);
    return journal;
}

void SqliteEngine::endBulkJournal(const QString& journal)
{
    try {
        journalMode(m_db, journal);
    } catch (const DbError&) {
        // The file works with a rollback journal as well: only readers beside a writer wait more.
    }
}

QStringList SqliteEngine::ownedTables(const QStringList& tables)
{
    return tables;
}

std::vector<std::pair<QString, QString>> SqliteEngine::plainIndexes(const QString& table)
{
    // A unique index stays: it is what refuses a second row of the same key while the rows go in.
    SqliteStatement indexes(m_db, QStringLiteral("SELECT m.name, m.sql FROM sqlite_master m JOIN pragma_index_list(?1) "
                                                 "i ON i.name = m.name WHERE m.type = 'index' AND i.\"unique\" = 0 AND "
                                                 "i.origin = 'c' AND m.sql IS NOT NULL"));
    indexes.bind(1, table);
    std::vector<std::pair<QString, QString>> out;
    while (indexes.step()) {
        QString name = indexes.text(0);
        out.emplace_back(QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'),
                         indexes.text(1));
    }
    return out;
}

QStringList SqliteEngine::emptyForLoad(const QStringList&)
{
    // A file writes an emptied table's rows no faster.
    return {};
}

void SqliteEngine::makeIndexes(const QStringList& statements, const QStringList&)
{
    if (statements.isEmpty())
        return;
    // The engine sorts an index's rows faster on several threads of its own.
    execScript("PRAGMA threads = 4");
    for (const QString& sql : statements)
        execute(sql, {});
    execScript("PRAGMA threads = 0");
}

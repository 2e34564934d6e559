// The server's bulk work: a bulk append's and a table copy's rows by COPY, and a bulk load's frozen rows,
// indexes and statistics.

#include "data/pg/PgServerEngine.h"

#include "data/DbError.h"

#include <charconv>
#include <string>

namespace {

// The rows go by COPY: far faster than INSERTs for the import's many rows.
class ServerBulkWriter final : public BulkWriter
{
public:
    ServerBulkWriter(PgConnection& connection, const QString& table, const QStringList& columns,
                     const QStringList& fixedColumns, const QVariantList& fixedValues)
        : m_copy(connection, table, columns + fixedColumns), m_columns(int(columns.size())), m_fixed(fixedValues)
    {
    }

    void write(const BulkValue* values, std::size_t rows) override
    {
        std::size_t at = 0;
        for (std::size_t row = 0; row < rows; ++row) {
            for (int column = 0; column < m_columns; ++column, ++at) {
                const BulkValue& v = values[at];
                if (v.isText)
                    m_copy.add(v.text);
                else
                    m_copy.add(v.number);
            }
            for (const QVariant& fixed : m_fixed) {
                if (fixed.isNull())
                    m_copy.addNull();
                else if (fixed.typeId() == QMetaType::QString)
                    m_copy.add(fixed.toString());
                else
                    m_copy.add(static_cast<std::int64_t>(fixed.toLongLong()));
            }
            m_copy.endRow();
        }
    }

    // The COPY ends here, so a refusal of its rows is told here.
    void finish() override { m_copy.finish(); }

private:
    PgCopy m_copy;
    int m_columns;
    QVariantList m_fixed;
};

QString selectOf(const QString& table, const QStringList& columns)
{
    return QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table);
}

// A value of the COPY text format with its escapes undone, into `out`.
std::string_view unescaped(std::string_view field, std::string& out)
{
    if (field.find('\\') == std::string_view::npos)
        return field;
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            switch (field[++i]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            default:
                c = field[i];
            }
        }
        out += c;
    }
    return out;
}

// A server's rows, read with one COPY out.
class ServerRows final : public CopyRows
{
public:
    ServerRows(PgConnection& server, const QString& table, const QStringList& columns)
        : m_out(server, selectOf(table, columns)), m_texts(static_cast<size_t>(columns.size()))
    {
        values.resize(static_cast<size_t>(columns.size()));
        hasLine = true;
    }
    bool next() override
    {
        if (!m_out.next(line))
            return false;
        size_t at = 0;
        for (size_t c = 0; c < values.size(); ++c) {
            const size_t tab = c + 1 < values.size() ? line.find('\t', at) : line.size();
            if (tab == std::string_view::npos)
                throw DbError(DbCode::Error, QStringLiteral("в строке данных сервера меньше значений, чем столбцов"));
            const std::string_view field = line.substr(at, tab - at);
            at = tab + 1;
            CopyValue& v = values[c];
            if (field == "\\N") {
                v.kind = CopyValue::Null;
            } else if (m_out.isInteger(int(c))) {
                v.kind = CopyValue::Integer;
                const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), v.number);
                if (error != std::errc() || end != field.data() + field.size())
                    throw DbError(DbCode::Error, QStringLiteral("не целое число: %1")
                                                     .arg(QString::fromUtf8(field.data(), qsizetype(field.size()))));
            } else {
                v.kind = CopyValue::Text;
                v.text = unescaped(field, m_texts[c]);
            }
        }
        return true;
    }

private:
    PgCopyOut m_out;
    std::vector<std::string> m_texts;
};

} // namespace

std::unique_ptr<BulkWriter> PgServerEngine::bulkWriter(const QString& table, const QStringList& columns,
                                                       const QStringList& fixedColumns, const QVariantList& fixedValues,
                                                       int)
{
    return std::make_unique<ServerBulkWriter>(*m_connection, table, columns, fixedColumns, fixedValues);
}

std::unique_ptr<CopyRows> PgServerEngine::readRows(const QString& table, const QStringList& columns)
{
    return std::make_unique<ServerRows>(*m_connection, table, columns);
}

std::int64_t PgServerEngine::writeRows(CopyRows& rows, const QString& table, const QStringList& columns, bool frozen)
{
    PgCopy in(*m_connection, table, columns, frozen);
    std::int64_t written = 0;
    while (rows.next()) {
        if (rows.hasLine) {
            // A server's row goes to another server as it came.
            in.addRow(rows.line);
        } else {
            for (const CopyValue& v : rows.values) {
                if (v.kind == CopyValue::Null)
                    in.addNull();
                else if (v.kind == CopyValue::Integer)
                    in.add(v.number);
                else
                    in.add(v.text);
            }
            in.endRow();
        }
        ++written;
    }
    in.finish();
    return written;
}

QString PgServerEngine::beginBulkJournal()
{
    // The server keeps its own log whatever the load.
    return {};
}

void PgServerEngine::endBulkJournal(const QString&) {}

QStringList PgServerEngine::ownedTables(const QStringList& tables)
{
    // Only the tables' owner may drop their indexes and empty them: another role (an importer restoring a
    // backup) writes them as they are.
    PgStatement owner(*m_connection,
                      QStringLiteral("SELECT CAST(pg_catalog.pg_has_role(current_user, c.relowner, 'USAGE') AS "
                                     "INTEGER) FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass(?1)"));
    QStringList owned;
    for (const QString& table : tables) {
        owner.reset();
        owner.bind(1, table);
        if (owner.step() && owner.int64(0) == 1)
            owned << table;
    }
    return owned;
}

std::vector<std::pair<QString, QString>> PgServerEngine::plainIndexes(const QString& table)
{
    // A unique index stays: it is what refuses a second row of the same key while the rows go in. A server
    // gives the name quoted where it needs that.
    PgStatement indexes(*m_connection,
                        QStringLiteral("SELECT x.indexrelid::regclass::text, pg_catalog.pg_get_indexdef(x.indexrelid) "
                                       "FROM pg_catalog.pg_index x WHERE x.indrelid = pg_catalog.to_regclass(?1) "
                                       "AND NOT x.indisunique AND NOT x.indisprimary"));
    indexes.bind(1, table);
    std::vector<std::pair<QString, QString>> out;
    while (indexes.step())
        out.emplace_back(indexes.text(0), indexes.text(1));
    return out;
}

QStringList PgServerEngine::emptyForLoad(const QStringList& tables)
{
    if (tables.isEmpty())
        return {};
    // A COPY may write frozen rows only into a table emptied in its own transaction; only the table's own
    // rows go, and nobody else sees them before the commit anyway.
    execute(QStringLiteral("TRUNCATE %1").arg(tables.join(QStringLiteral(", "))), {});
    return tables;
}

void PgServerEngine::makeIndexes(const QStringList& statements, const QStringList& loadedTables)
{
    for (const QString& sql : statements)
        execute(sql, {});
    // Without figures of the rows the server would plan the first reports as for empty tables.
    if (!loadedTables.isEmpty())
        execute(QStringLiteral("ANALYZE %1").arg(loadedTables.join(QStringLiteral(", "))), {});
}

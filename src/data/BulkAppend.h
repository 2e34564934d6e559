#pragma once

#include "data/Statement.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Database;
class PgCopy;

// Appends many rows to a table as fast as the engine takes them: the rows are gathered into statements
// of many rows each, which take about half the time of as many statements of one row. Each row gives
// its values in the order of `columns`; the fixed columns carry the same value in every row. Texts are
// bound as they are: they must stay valid until flush() (or the statement of their row) has run.
class BulkAppend
{
public:
    static constexpr int kRowsPerStatement = 64;

    BulkAppend(Database& db, const QString& table, const QStringList& columns, const QStringList& fixedColumns = {},
               const QVariantList& fixedValues = {});
    ~BulkAppend();

    BulkAppend& add(std::int64_t value)
    {
        m_values.push_back({value, {}, false});
        return *this;
    }
    BulkAppend& add(std::string_view utf8)
    {
        m_values.push_back({0, utf8, true});
        return *this;
    }
    // Ends the row begun by the values added since the last one; a statement runs once enough rows wait.
    void endRow()
    {
        if (m_values.size() == m_perStatement)
            runMany();
    }
    // Writes the rows still waiting.
    void flush();

private:
    struct Value
    {
        std::int64_t number;
        std::string_view text;
        bool isText;
    };
    void bindRows(Statement& stmt, std::size_t rows);
    void runMany();
    void copyRows();

    int m_columns;
    int m_fixed;
    std::size_t m_perStatement;
    Statement m_many;
    Statement m_one;
    std::vector<Value> m_values;
    // On a database server the rows go by COPY instead.
    std::unique_ptr<PgCopy> m_copy;
    QVariantList m_fixedValues;
};

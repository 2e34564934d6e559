#pragma once

#include "data/BulkValue.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Database;
class BulkWriter;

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
    void runMany();

    int m_columns;
    std::size_t m_perStatement;
    std::vector<BulkValue> m_values;
    std::unique_ptr<BulkWriter> m_writer;
};

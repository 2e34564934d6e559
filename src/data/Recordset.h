#pragma once

#include "data/Statement.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

// A forward-only result, standing on its first row once opened.
class Recordset
{
public:
    class Field
    {
    public:
        Field(const Statement& stmt, int column) : m_stmt(stmt), m_column(column) {}
        QVariant Value() const { return m_stmt.value(m_column); }
        QString toString() const { return m_stmt.text(m_column); }
        std::int32_t toInt() const { return m_stmt.int32(m_column); }
        std::int64_t toInt64() const { return m_stmt.int64(m_column); }
        bool isNull() const { return m_stmt.isNull(m_column); }

    private:
        const Statement& m_stmt;
        int m_column;
    };

    Recordset() = default;
    explicit Recordset(Statement&& stmt);

    // EOF of the design; the C library claims that name as a macro.
    bool Eof() const { return m_eof; }
    // Non-zero exactly when the result has a row, read right after opening.
    int RecordCount() const { return m_hadRow ? 1 : 0; }
    Field Fields(int column) const;
    int fieldCount() const;
    void MoveNext();
    void Close();
    bool isOpen() const { return m_stmt != nullptr; }

private:
    std::unique_ptr<Statement> m_stmt;
    bool m_eof = true;
    bool m_hadRow = false;
};

/*
 * Steps a statement forward row by row; m_eof guards field reads and further moves.
 */
#include "data/Recordset.h"

#include "data/DbError.h"

Recordset::Recordset(Statement&& stmt) : m_stmt(std::make_unique<Statement>(std::move(stmt)))
{
    m_eof = !m_stmt->step();
    // Never updated later, so RecordCount() stays 1 even after Close().
    m_hadRow = !m_eof;
}

Recordset::Field Recordset::Fields(int column) const
{
    if (!m_stmt || m_eof)
        throw DbError(DbCode::Misuse, QStringLiteral("Нет текущей записи"));
    if (column < 0 || column >= m_stmt->columnCount())
        throw DbError(DbCode::Range, QStringLiteral("Нет поля с номером %1").arg(column));
    // The field refers to the statement and holds no value: read it before MoveNext() or Close().
    return Field(*m_stmt, column);
}

int Recordset::fieldCount() const
{
    return m_stmt ? m_stmt->columnCount() : 0;
}

void Recordset::MoveNext()
{
    if (!m_stmt || m_eof)
        throw DbError(DbCode::Misuse, QStringLiteral("Нет текущей записи"));
    m_eof = !m_stmt->step();
}

void Recordset::Close()
{
    m_stmt.reset();
    m_eof = true;
}

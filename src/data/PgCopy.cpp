#include "data/PgConnection.h"

#include "data/DbError.h"

#include <libpq-fe.h>

// A transaction and the bulk copy of rows, the two ways a writer holds the server for many rows.

PgTransaction::PgTransaction(PgConnection& connection, PgIsolation isolation) : m_connection(connection)
{
    m_connection.execute(isolation == PgIsolation::RepeatableReadOnly
                             ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                             : QStringLiteral("BEGIN"));
}

PgTransaction::~PgTransaction()
{
    if (!m_done)
        m_connection.rollbackQuietly();
}

void PgTransaction::commit()
{
    m_done = true;
    m_connection.execute(QStringLiteral("COMMIT"));
}

PgCopy::PgCopy(PgConnection& connection, const QString& table, const QStringList& columns)
    : m_connection(connection), m_columns(static_cast<int>(columns.size())),
      // The table and its columns come from the program's own fixed set, never from outside.
      m_sql(QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns.join(QStringLiteral(", "))).toUtf8())
{
    m_buffer.reserve(kChunk + 4096);
}

PgCopy::~PgCopy() = default;

void PgCopy::separate()
{
    if (m_inRow > 0)
        m_buffer += '\t';
    ++m_inRow;
}

PgCopy& PgCopy::add(std::int64_t value)
{
    separate();
    m_buffer += QByteArray::number(static_cast<qlonglong>(value));
    return *this;
}

PgCopy& PgCopy::add(const QString& value)
{
    return add(std::string_view(value.toUtf8().toStdString()));
}

PgCopy& PgCopy::add(std::string_view bytes)
{
    separate();
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            m_buffer += "\\\\";
            break;
        case '\t':
            m_buffer += "\\t";
            break;
        case '\n':
            m_buffer += "\\n";
            break;
        case '\r':
            m_buffer += "\\r";
            break;
        default:
            m_buffer += c;
        }
    }
    return *this;
}

PgCopy& PgCopy::addNull()
{
    separate();
    m_buffer += "\\N";
    return *this;
}

void PgCopy::endRow()
{
    if (m_inRow != m_columns)
        throw DbError(DbCode::Misuse, QStringLiteral("в строке %1 значений из %2").arg(m_inRow).arg(m_columns));
    m_buffer += '\n';
    m_inRow = 0;
    ++m_rows;
    if (m_buffer.size() >= kChunk)
        flush();
}

void PgCopy::flush()
{
    if (m_buffer.isEmpty())
        return;
    // One COPY per chunk: between chunks the connection serves other statements as usual.
    pg_conn* conn = m_connection.handle();
    m_connection.settle();
    m_connection.check(PQexec(conn, m_sql.constData()));
    const bool sent = PQputCopyData(conn, m_buffer.constData(), static_cast<int>(m_buffer.size())) == 1 &&
                      PQputCopyEnd(conn, nullptr) == 1;
    PGresult* result = PQgetResult(conn);
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
    m_buffer.clear();
    if (!sent) {
        PQclear(result);
        m_connection.fail(nullptr);
    }
    m_connection.check(result);
}

std::int64_t PgCopy::finish()
{
    flush();
    return m_rows;
}

#include "data/pg/PgConnection.h"

#include "data/DbError.h"

#include <libpq-fe.h>

#include <charconv>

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

namespace {

// One value of the COPY text format, its special characters escaped.
void appendEscaped(QByteArray& out, std::string_view bytes)
{
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        // Most texts hold nothing to escape and go in one piece.
        const char* plain = at;
        while (plain < end && *plain != '\\' && *plain != '\t' && *plain != '\n' && *plain != '\r')
            ++plain;
        out.append(at, static_cast<qsizetype>(plain - at));
        if (plain == end)
            break;
        switch (*plain) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += "\\r";
        }
        at = plain + 1;
    }
}

} // namespace

PgCopy::PgCopy(PgConnection& connection, const QString& table, const QStringList& columns, bool frozen)
    : m_connection(connection), m_columns(static_cast<int>(columns.size())),
      // The table and its columns come from the program's own fixed set, never from outside.
      m_sql(QStringLiteral("COPY %1 (%2) FROM STDIN%3")
                .arg(table, columns.join(QStringLiteral(", ")), frozen ? QStringLiteral(" WITH (FREEZE)") : QString())
                .toUtf8())
{
    m_buffer.reserve(kChunk + 4096);
}

PgCopy::~PgCopy()
{
    if (!m_open)
        return;
    if (m_connection.copying == this)
        m_connection.copying = nullptr;
    try {
        end();
    } catch (...) {
        // As for any statement: the spoiled transaction refuses its next one.
    }
}

void PgCopy::separate()
{
    if (m_inRow > 0)
        m_buffer += '\t';
    ++m_inRow;
}

PgCopy& PgCopy::add(std::int64_t value)
{
    separate();
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    m_buffer.append(digits, static_cast<qsizetype>(end - digits));
    return *this;
}

PgCopy& PgCopy::add(const QString& value)
{
    return add(std::string_view(value.toUtf8().toStdString()));
}

PgCopy& PgCopy::add(std::string_view bytes)
{
    separate();
    appendEscaped(m_buffer, bytes);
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

void PgCopy::addRow(std::string_view line)
{
    m_buffer.append(line.data(), static_cast<qsizetype>(line.size()));
    m_inRow = m_columns;
    endRow();
}

void PgCopy::flush()
{
    if (m_buffer.isEmpty())
        return;
    pg_conn* conn = m_connection.handle();
    if (!m_open) {
        m_connection.settle();
        PGresult* started = PQexec(conn, m_sql.constData());
        if (PQresultStatus(started) != PGRES_COPY_IN)
            m_connection.fail(started);
        PQclear(started);
        m_open = true;
        m_connection.copying = this;
    }
    const bool sent = PQputCopyData(conn, m_buffer.constData(), static_cast<int>(m_buffer.size())) == 1;
    m_buffer.clear();
    if (!sent) {
        m_open = false;
        m_connection.copying = nullptr;
        m_connection.fail(nullptr);
    }
}

void PgCopy::end()
{
    m_open = false;
    pg_conn* conn = m_connection.handle();
    const bool ended = PQputCopyEnd(conn, nullptr) == 1;
    PGresult* result = PQgetResult(conn);
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
    if (!ended) {
        PQclear(result);
        m_connection.fail(nullptr);
    }
    m_connection.check(result);
}

std::int64_t PgCopy::finish()
{
    flush();
    if (m_open) {
        m_connection.copying = nullptr;
        end();
    }
    return m_rows;
}

PgCopyOut::PgCopyOut(PgConnection& connection, const QString& query) : m_connection(connection)
{
    m_connection.settle();
    pg_conn* conn = m_connection.handle();
    // The columns' types, from the query's description: the COPY text says nothing of them.
    m_connection.check(PQprepare(conn, "", query.toUtf8().constData(), 0, nullptr));
    PGresult* description = PQdescribePrepared(conn, "");
    m_connection.check(description, false);
    for (int column = 0; column < PQnfields(description); ++column) {
        const Oid type = PQftype(description, column);
        // int8, int2, int4 in the server's fixed numbering.
        m_integer.push_back(type == 20 || type == 21 || type == 23);
    }
    PQclear(description);
    // The query is the program's own (its tables and columns), never a value from outside.
    PGresult* started = PQexec(conn, ("COPY (" + query + ") TO STDOUT").toUtf8().constData());
    if (PQresultStatus(started) != PGRES_COPY_OUT)
        m_connection.fail(started);
    PQclear(started);
}

PgCopyOut::~PgCopyOut()
{
    release();
    if (m_done)
        return;
    // Left before its end: the server is told to stop, and what it sent meanwhile is let go.
    pg_conn* conn = m_connection.handle();
    if (PGcancel* cancel = PQgetCancel(conn)) {
        char reason[256];
        PQcancel(cancel, reason, sizeof reason);
        PQfreeCancel(cancel);
    }
    char* line = nullptr;
    while (PQgetCopyData(conn, &line, 0) > 0)
        PQfreemem(line);
    while (PGresult* rest = PQgetResult(conn))
        PQclear(rest);
}

void PgCopyOut::release()
{
    if (m_line)
        PQfreemem(m_line);
    m_line = nullptr;
}

bool PgCopyOut::next(std::string_view& line)
{
    release();
    if (m_done)
        return false;
    pg_conn* conn = m_connection.handle();
    const int length = PQgetCopyData(conn, &m_line, 0);
    if (length > 0) {
        // Every row of the text format ends with its line end.
        line = std::string_view(m_line, static_cast<size_t>(length) - (m_line[length - 1] == '\n' ? 1 : 0));
        return true;
    }
    m_done = true;
    if (length == -2)
        m_connection.fail(nullptr);
    PGresult* result = PQgetResult(conn);
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
    m_connection.check(result);
    return false;
}

/*
 * Wraps a server transaction and moves rows in COPY's text format in both directions. PgCopy takes
 * values one by one, escapes them into a buffer and starts its COPY only when the first chunk is
 * flushed, while PgCopyIn starts its COPY on construction and sends text already laid out in its
 * buffer. PgCopyOut reads a query's rows line by line. A running COPY occupies the connection, so
 * each class ends it and reads results until libpq returns null, on success and in its destructor
 * alike. Writers call finish() to have their last rows sent and the server's verdict checked.
 */
#include "data/PgConnection.h"

#include "data/DbError.h"

#include <libpq-fe.h>

// A transaction and the bulk copy of rows, the two ways a writer holds the server for many rows.

PgTransaction::PgTransaction(PgConnection& connection, PgIsolation isolation) : m_connection(connection)
{
    // If BEGIN throws, the object was never constructed, so its destructor sends no rollback.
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
    // Set before the statement runs, so a COMMIT that throws is not followed by a rollback from
    // the destructor.
    m_done = true;
    m_connection.execute(QStringLiteral("COMMIT"));
}

PgCopy::PgCopy(PgConnection& connection, const QString& table, const QStringList& columns)
    : m_connection(connection), m_columns(static_cast<int>(columns.size())),
      // The table and its columns come from the program's own fixed set, never from outside.
      m_sql(QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns.join(QStringLiteral(", "))).toUtf8())
{
    // A flush waits for the end of a row, so the buffer passes kChunk by part of the last one; the
    // extra 4096 bytes usually spare a reallocation.
    m_buffer.reserve(kChunk + 4096);
}

PgCopy::~PgCopy()
{
    if (!m_open)
        return;
    if (m_connection.copying == this)
        m_connection.copying = nullptr;
    // Ending the copy takes the connection out of COPY mode. Rows still in m_buffer are not sent;
    // only finish() flushes them.
    try {
        end();
    } catch (...) {
        // As for any statement: the spoiled transaction refuses its next one.
    }
}

void PgCopy::separate()
{
    // The tab goes before each value but the first, so a row has no trailing separator.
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
    appendCopyText(m_buffer, bytes);
    return *this;
}

PgCopy& PgCopy::addNull()
{
    separate();
    // Written past appendCopyText, which would double the backslash; a text value that reads \N is
    // escaped and so stays distinct from a null.
    m_buffer += "\\N";
    return *this;
}

void PgCopy::endRow()
{
    // A short or long row is caught here, before its line end is written: 2 values for 3 columns
    // throw.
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
    // With no rows added, no COPY is ever started, and finish() returns 0.
    if (m_buffer.isEmpty())
        return;
    pg_conn* conn = m_connection.handle();
    if (!m_open) {
        m_connection.settle();
        PGresult* started = PQexec(conn, m_sql.constData());
        if (PQresultStatus(started) != PGRES_COPY_IN)
            m_connection.fail(started);
        PQclear(started);
        // Marked open only once the server has accepted the COPY, so a refused one leaves the
        // destructor nothing to end.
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
    // Cleared first, so that an error thrown below does not make the destructor end the copy a
    // second time.
    m_open = false;
    pg_conn* conn = m_connection.handle();
    const bool ended = PQputCopyEnd(conn, nullptr) == 1;
    PGresult* result = PQgetResult(conn);
    // libpq takes no new command until PQgetResult has returned null; the first result carries the
    // outcome.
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

namespace {

// Copies runs of plain bytes whole and escapes the byte that stops each run: the three bytes a,
// tab, b become the four bytes a, \, t, b. Unescaped, a tab or line end inside a value would split
// the column or row.
template <typename Out> void appendEscaped(Out& out, std::string_view bytes)
{
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        // Most texts hold nothing to escape and go in one piece.
        const char* plain = at;
        while (plain < end && *plain != '\\' && *plain != '\t' && *plain != '\n' && *plain != '\r')
            ++plain;
        out.append(at, static_cast<size_t>(plain - at));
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

void appendCopyText(QByteArray& out, std::string_view bytes)
{
    appendEscaped(out, bytes);
}

void appendCopyText(std::string& out, std::string_view bytes)
{
    appendEscaped(out, bytes);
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
        // Kept by column position, in the order the fields of each line come.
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
    // Rows already on their way must be read off before the connection can be used again; -1 (end)
    // or -2 (error) stops the loop.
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

// The line points into libpq's buffer, which the next call or the destructor frees, so a caller
// copies what it keeps.
bool PgCopyOut::next(std::string_view& line)
{
    release();
    if (m_done)
        return false;
    pg_conn* conn = m_connection.handle();
    // Waits for a whole row: a positive length is a row, -1 the end, -2 a failure. A row of 5
    // bytes with its line end is handed out as 4.
    const int length = PQgetCopyData(conn, &m_line, 0);
    if (length > 0) {
        // Every row of the text format ends with its line end.
        line = std::string_view(m_line, static_cast<size_t>(length) - (m_line[length - 1] == '\n' ? 1 : 0));
        return true;
    }
    // Set before the checks, so a throw from them does not send the destructor to cancel a copy
    // that is over.
    m_done = true;
    if (length == -2)
        m_connection.fail(nullptr);
    PGresult* result = PQgetResult(conn);
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
    // An error that stops the query midway shows up here, after the rows already handed out; a
    // result is complete only once this returns false.
    m_connection.check(result);
    return false;
}

// The server accepts FREEZE only for a table created or truncated in the current transaction.
PgCopyIn::PgCopyIn(PgConnection& connection, const QString& table, const QStringList& columns, bool frozen)
    : m_connection(connection)
{
    m_connection.settle();
    // The table and its columns come from the program's own fixed set, never from outside.
    PGresult* started = PQexec(m_connection.handle(), QStringLiteral("COPY %1 (%2) FROM STDIN%3")
                                                          .arg(table, columns.join(QStringLiteral(", ")),
                                                               frozen ? QStringLiteral(" WITH (FREEZE)") : QString())
                                                          .toUtf8());
    if (PQresultStatus(started) != PGRES_COPY_IN)
        m_connection.fail(started);
    PQclear(started);
    m_open = true;
    m_buffer.reserve(kChunk + 4096);
}

PgCopyIn::~PgCopyIn()
{
    if (!m_open)
        return;
    pg_conn* conn = m_connection.handle();
    // An end with an error message makes the server fail the COPY and drop its rows, unlike
    // PgCopy's destructor, which ends it normally. The resulting error is expected, so the results
    // are discarded unchecked.
    PQputCopyEnd(conn, "abandoned");
    while (PGresult* rest = PQgetResult(conn))
        PQclear(rest);
}

void PgCopyIn::send()
{
    if (!m_buffer.empty() &&
        PQputCopyData(m_connection.handle(), m_buffer.data(), static_cast<int>(m_buffer.size())) != 1) {
        // The copy is given up here, so the destructor does not try to end it.
        m_open = false;
        m_connection.fail(nullptr);
    }
    m_buffer.clear();
}

void PgCopyIn::finish()
{
    send();
    pg_conn* conn = m_connection.handle();
    // Cleared after send(), which may still need the destructor's cleanup, and before the end is
    // sent, so that it goes out once.
    m_open = false;
    if (PQputCopyEnd(conn, nullptr) != 1)
        m_connection.fail(nullptr);
    PGresult* result = PQgetResult(conn);
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
    m_connection.check(result);
}

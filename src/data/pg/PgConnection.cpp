/*
 * Runs SQL on a PostgreSQL server through libpq, with prepared statements whose rows stream in one
 * at a time. A statement is prepared in its constructor, sent with its parameters as text on the
 * first step(), and then yields one libpq result per row. The connection can serve one command at
 * a time, so settle() runs before a new one: it makes the streaming statement queue its remaining
 * results and ends an open COPY. Failures go through fail(), which turns the server's SQLSTATE
 * into a DbCode and throws. Statements keep a reference to their connection and use it in their
 * destructor, so they must go before it does.
 */
#include "data/pg/PgConnection.h"

#include "data/DbError.h"

#include <QStringList>

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The server's condition (SQLSTATE) as the code the program names for it.
int codeOf(const char* state)
{
    // A failure inside libpq carries no state; it compares as an empty string here and falls
    // through to Error.
    const QByteArray s(state ? state : "");
    if (s == "53100")
        return DbCode::Full;
    if (s == "53200")
        return DbCode::NoMem;
    // Another writer holds what is needed: a lock that outlasted its wait, a deadlock, a conflict of
    // two transactions' snapshots, too many connections at once.
    if (s == "55P03" || s == "40P01" || s == "40001" || s == "57014" || s == "53300")
        return DbCode::Busy;
    // The whole class of integrity violations: 23505 (a duplicate key) and 23503 (a missing
    // foreign key) both end here.
    if (s.startsWith("23"))
        return DbCode::Constraint;
    if (s == "25006")
        return DbCode::ReadOnly;
    // fail() turns this code into Refused with a message of its own, unless the connection is
    // lost.
    if (s == "42501")
        return DbCode::Perm;
    if (s.startsWith("08"))
        return DbCode::Server;
    return DbCode::Error;
}

QString trimmed(const char* text)
{
    // libpq ends its messages with a line break, which would split the sentences they are put
    // into; a null text becomes an empty one.
    return QString::fromUtf8(text ? text : "").trimmed();
}

// The server's built-in types the program reads (pg_type's fixed oids).
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kName = 19;
constexpr Oid kVarchar = 1043;
constexpr Oid kNumeric = 1700;

// A number's text as the server sends it.
QByteArray numberText(std::int64_t value)
{
    return QByteArray::number(static_cast<qlonglong>(value));
}

} // namespace

// A bare "?" takes the number after the last one used, so "a = ?2 AND b = ?" becomes "a = $2 AND b
// = $3".
QString toServerPlaceholders(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + 8);
    int next = 1;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            out += c;
            // A doubled quote needs no case of its own: in 'it''s' the second quote closes the
            // text and the third opens it again, with nothing between them to replace.
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
            continue;
        }
        if (c != QLatin1Char('?')) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        while (j < sql.size() && sql.at(j).isDigit())
            ++j;
        if (j > i + 1) {
            out += QLatin1Char('$') + sql.mid(i + 1, j - i - 1);
            next = sql.mid(i + 1, j - i - 1).toInt() + 1;
            // Stands on the last digit, as the loop's own step moves past it: for "?12" the next
            // character looked at is the one after the 2.
            i = j - 1;
        } else {
            out += QLatin1Char('$') + QString::number(next++);
        }
    }
    return out;
}

// The pieces keep their comments and blanks but lose the semicolon. "SELECT 1; -- end" gives one
// statement, since the second piece holds only a comment.
QStringList splitStatements(const QString& sql)
{
    // A piece holding only blanks and comments is no statement.
    const auto holdsCode = [](const QString& piece) {
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const QChar c = piece.at(i);
            if (c.isSpace())
                continue;
            if (piece.mid(i, 2) == QLatin1String("--")) {
                const qsizetype end = piece.indexOf(QLatin1Char('\n'), i);
                if (end < 0)
                    return false;
                i = end;
                continue;
            }
            if (piece.mid(i, 2) == QLatin1String("/*")) {
                const qsizetype end = piece.indexOf(QLatin1String("*/"), i + 2);
                if (end < 0)
                    return false;
                i = end + 1;
                continue;
            }
            return true;
        }
        return false;
    };
    QStringList out;
    QString current;
    QChar quote;
    bool lineComment = false;
    bool blockComment = false;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        const QChar next = i + 1 < sql.size() ? sql.at(i + 1) : QChar();
        // The comment states are tested before the quotes and the semicolon, so an apostrophe or a
        // semicolon inside a comment neither opens a text nor splits the statement.
        if (lineComment) {
            lineComment = c != QLatin1Char('\n');
        } else if (blockComment) {
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                current += c;
                current += next;
                ++i;
                blockComment = false;
                continue;
            }
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            lineComment = true;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            blockComment = true;
        } else if (c == QLatin1Char(';')) {
            if (holdsCode(current))
                out << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The last statement needs no semicolon after it.
    if (holdsCode(current))
        out << current;
    return out;
}

PgConnection::PgConnection(const Location& location) : m_location(location)
{
    if (location.heldInFile())
        throw DbError(DbCode::Misuse, QStringLiteral("не адрес сервера PostgreSQL: %1").arg(location.shown()));
    const QByteArray uri = location.text().toUtf8();
    // The program's texts travel as UTF-8 whatever the server's or the client's locale.
    const char* keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* values[] = {uri.constData(), "UTF8", "kelvora", nullptr};
    // The final 1 lets "dbname" hold a whole connection address. The encoding stands after it in
    // the list, so it wins over one given in the address, while the fallback name applies only
    // where the address names no application.
    m_conn = PQconnectdbParams(keys, values, 1);
    if (!m_conn)
        throw DbError(DbCode::NoMem, QStringLiteral("недостаточно памяти"));
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message lies in the connection's memory, so it is copied before PQfinish frees it.
        // The handle is closed by hand because a constructor that throws gets no destructor call.
        const QString reason = maskPasswords(trimmed(PQerrorMessage(m_conn)));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(DbCode::Server,
                      QStringLiteral("не удалось подключиться к базе данных %1: %2").arg(location.shown(), reason));
    }
    // libpq would print the server's notices and warnings on standard error in the server's language (a
    // shutdown's "terminating connection" before the program's own Russian reason); what matters of them
    // reaches the user as the failure of the statement they belong to.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    // Days and texts are compared as the program compares them, never by the server's locale; notices
    // (an index that exists already) are of no interest to a user.
    execute(QStringLiteral("SET client_min_messages = warning"));
}

PgConnection::~PgConnection()
{
    PQfinish(m_conn);
}

std::string PgConnection::nextStatementName()
{
    // Appended rather than "k" + ...: GCC 12's optimiser warns about that form where nothing overlaps.
    std::string name = "k";
    // Names count up from "k1" and are not reused, so a statement whose DEALLOCATE the server
    // refused cannot clash with a later one.
    name += std::to_string(++m_statements);
    return name;
}

// Takes over the result, frees it and throws. With no result, the text comes from the connection
// itself.
void PgConnection::fail(pg_result* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    QString message = result ? trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) : QString();
    if (message.isEmpty())
        message = trimmed(PQerrorMessage(m_conn));
    int code = codeOf(state);
    // A write into a connection the server closed fails before libpq has read the close, and the connection
    // counts as lost only once it reads: a failure of libpq's own (no state from the server) reads it.
    if (PQstatus(m_conn) == CONNECTION_BAD || (!state && PQconsumeInput(m_conn) == 0) ||
        PQstatus(m_conn) == CONNECTION_BAD) {
        code = DbCode::Server;
        message = QStringLiteral("связь с сервером базы данных %1 потеряна: %2")
                      .arg(m_location.shown(), message.simplified());
    } else if (code == DbCode::Perm) {
        // The role lacks a right the server named (a schema it may not create tables in, a table not
        // granted): said with the database, not as a file's missing write right.
        code = DbCode::Refused;
        message = QStringLiteral("Недостаточно прав в базе данных %1: %2.").arg(m_location.shown(), message);
    }
    // A sum past 64 bits, which the program tells in its own words.
    const bool overflow = state && std::strcmp(state, "22003") == 0;
    // `state` points into the result, so the comparison above has to come before this.
    PQclear(result);
    if (overflow)
        throw DbError::overflow();
    throw DbError(code, maskPasswords(message));
}

// With takeOwnership false a good result stays with the caller, who must clear it; a bad one is
// freed by fail() either way. A null result counts as a failure.
void PgConnection::check(pg_result* result, bool takeOwnership)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN) {
        if (takeOwnership)
            PQclear(result);
        return;
    }
    fail(result);
}

void PgConnection::execute(const QString& sql, const QVariantList& params)
{
    if (params.isEmpty()) {
        // PQexec throws away results still unread from an earlier command, so a streaming
        // statement would lose its rows without this.
        settle();
        PGresult* result = PQexec(m_conn, sql.toUtf8().constData());
        check(result, false);
        const char* n = PQcmdTuples(result);
        // A command that counts no rows, such as SET, gives an empty text here and so sets 0. For
        // a script, the count is that of its last statement. The text belongs to the result, which
        // is therefore cleared afterwards.
        lastChanges = *n ? std::strtoll(n, nullptr, 10) : 0;
        PQclear(result);
        return;
    }
    PgStatement statement(*this, sql);
    statement.bindAll(params).run();
}

QString PgConnection::value(const QString& sql, const QVariantList& params)
{
    PgStatement statement(*this, sql);
    statement.bindAll(params);
    // A query without rows gives an empty string just as a null does. Rows after the first are
    // dropped when the statement goes.
    return statement.step() ? statement.text(0) : QString();
}

void PgConnection::rollbackQuietly() noexcept
{
    // Results still to come would keep the connection busy. A failed transaction is not idle
    // either, so it too gets its ROLLBACK.
    settleQuietly();
    if (m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        PQclear(PQexec(m_conn, "ROLLBACK"));
}

void PgConnection::settle()
{
    if (streaming)
        streaming->takeInTheRest();
    if (PgCopy* copy = copying) {
        // Cleared before end(), which may throw: a later settle() must not end the same COPY
        // twice.
        copying = nullptr;
        copy->end();
    }
}

void PgConnection::settleQuietly() noexcept
{
    try {
        settle();
    } catch (...) {
        // The failure shows again where it matters: the transaction it spoiled refuses its next statement.
    }
}

bool PgConnection::inTransaction()
{
    // While results are outstanding libpq reports an active command, which would look like an open
    // transaction even outside one.
    settle();
    return m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

QString PgConnection::currentSchema()
{
    QString schema = value(QStringLiteral("SELECT current_schema()"));
    // current_schema() is null when no schema of the search path exists, and value() makes that an
    // empty string.
    if (schema.isEmpty())
        throw DbError(
            DbCode::Server,
            QStringLiteral("в базе данных %1 нет ни одной схемы из пути поиска (search_path)").arg(m_location.shown()));
    return schema;
}

PgStatement::PgStatement(PgConnection& connection, const QString& sql)
    : m_connection(connection), m_name(connection.nextStatementName())
{
    // The split serves only to make sure there is exactly one statement; the text prepared below
    // is the whole original, so a closing semicolon does no harm.
    const QStringList statements = splitStatements(sql);
    if (statements.isEmpty())
        throw DbError(DbCode::Misuse, QStringLiteral("Пустая инструкция SQL"));
    if (statements.size() > 1)
        throw DbError(DbCode::Misuse, QStringLiteral("В тексте больше одной инструкции SQL: %1").arg(sql));
    const QByteArray text = toServerPlaceholders(sql).toUtf8();
    pg_conn* conn = connection.handle();
    connection.settle();
    connection.check(PQprepare(conn, m_name.c_str(), text.constData(), 0, nullptr));
    // The server tells how many parameters there are: "a = ?1 OR b = ?1" has one, while two bare
    // "?" make two.
    PGresult* description = PQdescribePrepared(conn, m_name.c_str());
    connection.check(description, false);
    m_parameterCount = PQnparams(description);
    PQclear(description);
    m_values.assign(static_cast<size_t>(m_parameterCount), std::string());
    // Every parameter starts as null, so one that is never bound is sent as null.
    m_null.assign(static_cast<size_t>(m_parameterCount), true);
}

PgStatement::~PgStatement()
{
    // Also takes this statement out of the connection's `streaming`, which would otherwise point
    // at a destroyed object.
    discard();
    m_connection.settleQuietly();
    if (PQstatus(m_connection.handle()) == CONNECTION_OK) {
        // A failed transaction refuses this until it ends; the statement then goes with the connection.
        const std::string sql = "DEALLOCATE " + m_name;
        // Sent by PQexec rather than the connection's execute(), which could throw in a destructor
        // and would overwrite lastChanges, the count that callers read after a statement has gone.
        PQclear(PQexec(m_connection.handle(), sql.c_str()));
    }
}

PgStatement& PgStatement::bind(int index, std::int64_t value)
{
    if (index < 1 || index > m_parameterCount)
        throw DbError(DbCode::Range, QStringLiteral("нет параметра %1").arg(index));
    // Kept until bound again or cleared, so a statement can be reset and run with only some of its
    // parameters changed.
    m_values[static_cast<size_t>(index - 1)] = numberText(value).toStdString();
    m_null[static_cast<size_t>(index - 1)] = false;
    return *this;
}

PgStatement& PgStatement::bind(int index, const QString& value)
{
    if (index < 1 || index > m_parameterCount)
        throw DbError(DbCode::Range, QStringLiteral("нет параметра %1").arg(index));
    m_values[static_cast<size_t>(index - 1)] = value.toStdString();
    m_null[static_cast<size_t>(index - 1)] = false;
    return *this;
}

PgStatement& PgStatement::bindUtf8(int index, std::string_view value)
{
    if (index < 1 || index > m_parameterCount)
        throw DbError(DbCode::Range, QStringLiteral("нет параметра %1").arg(index));
    // execute() passes the values on as C strings, so the text must not contain a zero byte.
    m_values[static_cast<size_t>(index - 1)].assign(value.data(), value.size());
    m_null[static_cast<size_t>(index - 1)] = false;
    return *this;
}

PgStatement& PgStatement::bindNull(int index)
{
    if (index < 1 || index > m_parameterCount)
        throw DbError(DbCode::Range, QStringLiteral("нет параметра %1").arg(index));
    // The old text stays in m_values; the flag alone decides what execute() sends.
    m_null[static_cast<size_t>(index - 1)] = true;
    return *this;
}

PgStatement& PgStatement::bind(int index, const QVariant& value)
{
    if (value.isNull())
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::Long:
        return bind(index, static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Bool:
        // Sent as 1 or 0, so the server reads a whole number, not a word.
        return bind(index, static_cast<std::int64_t>(value.toBool() ? 1 : 0));
    default:
        // Doubles and unsigned 64-bit numbers also come here and travel as their text.
        return bind(index, value.toString());
    }
}

PgStatement& PgStatement::bindAll(const QVariantList& values)
{
    // A list shorter than the parameters leaves the others as they were; a longer one throws Range
    // at the first value too many.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

void PgStatement::execute()
{
    discard();
    m_connection.settle();
    std::vector<const char*> values(static_cast<size_t>(m_parameterCount));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = m_null[i] ? nullptr : m_values[i].c_str();
    pg_conn* conn = m_connection.handle();
    if (PQsendQueryPrepared(conn, m_name.c_str(), m_parameterCount, values.data(), nullptr, nullptr, 0) != 1)
        m_connection.fail(nullptr);
    // libpq accepts this only right after the send, before the first result is fetched; without it
    // the whole answer would be gathered in memory first.
    PQsetSingleRowMode(conn);
    m_streaming = true;
    m_connection.streaming = this;
    m_ran = true;
}

void PgStatement::takeInTheRest()
{
    if (!m_streaming)
        return;
    // Reading goes on until the null that marks the end, as only then does the connection take
    // another command. An error is queued like a row, so it is thrown by this statement's own
    // step() and not at the one that needed the connection.
    while (PGresult* r = PQgetResult(m_connection.handle()))
        m_pending.push_back(r);
    m_streaming = false;
    if (m_connection.streaming == this)
        m_connection.streaming = nullptr;
}

void PgStatement::discard()
{
    // A query left half read is still received to its end here, however many rows remain. The
    // bound values are not touched.
    takeInTheRest();
    for (PGresult* r : m_pending)
        PQclear(r);
    m_pending.clear();
    PQclear(m_result);
    m_result = nullptr;
    m_row = -1;
    m_ran = false;
    m_done = false;
}

// After the last row it keeps returning false until reset() or run(); it does not start the
// statement again by itself.
bool PgStatement::step()
{
    if (!m_ran)
        execute();
    while (!m_done) {
        PQclear(m_result);
        m_result = nullptr;
        m_row = -1;
        PGresult* next = nullptr;
        // Queued results arrived before anything still on the wire, so they go first to keep the
        // rows in order.
        if (!m_pending.empty()) {
            next = m_pending.front();
            m_pending.pop_front();
        } else if (m_streaming) {
            next = PQgetResult(m_connection.handle());
        }
        if (!next) {
            m_done = true;
            // Nothing is left to read at this point; the call clears the streaming marks here and
            // on the connection.
            takeInTheRest();
            break;
        }
        const ExecStatusType status = PQresultStatus(next);
        if (status == PGRES_SINGLE_TUPLE) {
            m_result = next;
            m_row = 0;
            return true;
        }
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            const char* n = PQcmdTuples(next);
            // Rows in single-row mode end with a result that has no rows, so INSERT ... RETURNING
            // of three rows sets 3 here. A command without a count sets 0, but a row result
            // without one leaves the old number.
            if (status == PGRES_COMMAND_OK || *n)
                m_connection.lastChanges = *n ? std::strtoll(n, nullptr, 10) : 0;
            PQclear(next);
            continue;
        }
        // A failure: whatever else the statement sent is of no use.
        m_done = true;
        // The connection must be free and no longer point here before fail() throws. `next` has
        // already left the queue, so fail() is the one to free it.
        takeInTheRest();
        for (PGresult* r : m_pending)
            PQclear(r);
        m_pending.clear();
        m_connection.fail(next);
    }
    return false;
}

void PgStatement::run()
{
    // Starts afresh even after an earlier run, unlike step(). The loop then reads to the end, so
    // that a failure is thrown and the row count is set; any rows are dropped.
    execute();
    while (step()) {
    }
}

void PgStatement::reset()
{
    discard();
}

void PgStatement::clearBindings()
{
    m_null.assign(m_null.size(), true);
}

int PgStatement::columnCount() const
{
    // Columns are known only while a row is current: before the first step() and after the last
    // row this is 0.
    return m_result ? PQnfields(m_result) : 0;
}

// The pointer lies in m_result, which the next step() or reset() frees. A null value reads as an
// empty string, so callers who care must ask isNull().
const char* PgStatement::cell(int column) const
{
    if (!m_result || m_row < 0 || m_row >= PQntuples(m_result) || column < 0 || column >= PQnfields(m_result))
        throw DbError(DbCode::Range, QStringLiteral("нет столбца %1 в текущей строке").arg(column));
    return PQgetvalue(m_result, m_row, column);
}

bool PgStatement::isNull(int column) const
{
    // Called only for its range check: libpq itself would report a column that does not exist as
    // null.
    cell(column);
    return PQgetisnull(m_result, m_row, column) == 1;
}

std::int64_t PgStatement::int64(int column) const
{
    const char* text = cell(column);
    if (PQgetisnull(m_result, m_row, column))
        return 0;
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE would pass for an overflow.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno == ERANGE)
        throw DbError::overflow();
    // The whole text must be digits: "12.5" stops at the point and throws, while
    // 9223372036854775808 was already caught above as an overflow.
    if (end == text || *end != '\0')
        throw DbError(DbCode::Error, QStringLiteral("не целое число: %1").arg(QString::fromUtf8(text)));
    return value;
}

std::int32_t PgStatement::int32(int column) const
{
    const std::int64_t value = int64(column);
    // A null passes as 0; 2147483648 is the first positive number refused.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw DbError(DbCode::Range, QStringLiteral("число %1 не помещается в 32 бита").arg(value));
    return static_cast<std::int32_t>(value);
}

QString PgStatement::text(int column) const
{
    return QString::fromUtf8(cell(column));
}

std::string_view PgStatement::utf8(int column) const
{
    const char* text = cell(column);
    // The view points into the current row's result, so it must be copied before the next step().
    return {text, static_cast<size_t>(PQgetlength(m_result, m_row, column))};
}

bool PgStatement::isInteger(int column) const
{
    if (isNull(column))
        return false;
    const Oid type = PQftype(m_result, column);
    // A sum of 64-bit integers comes as a numeric: a whole number all the same.
    if (type == kNumeric)
        return std::strpbrk(PQgetvalue(m_result, m_row, column), ".eE") == nullptr;
    return type == kInt8 || type == kInt4 || type == kInt2;
}

// Not the opposite of isInteger(): a null, a boolean or a numeric with a fraction is neither,
// though text() still reads it.
bool PgStatement::isText(int column) const
{
    if (isNull(column))
        return false;
    const Oid type = PQftype(m_result, column);
    return type == kText || type == kVarchar || type == kName;
}

QVariant PgStatement::value(int column) const
{
    if (isNull(column))
        return QVariant();
    // A numeric counts as whole when its text has no point or exponent: "300" becomes a number,
    // "300.00" stays text. A whole one past 64 bits throws the overflow from int64().
    if (isInteger(column))
        return QVariant::fromValue(static_cast<qlonglong>(int64(column)));
    return text(column);
}

std::int64_t PgStatement::changes() const
{
    // The count belongs to the connection, so it must be read before another statement runs there.
    return m_connection.lastChanges;
}

#pragma once

// The PostgreSQL engine's connection, statement and transaction. Only src/data includes this header:
// the rest of the program reaches the engine through the data layer's own operations.

#include "data/Engine.h"
#include "data/Location.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

class PgConnection;
class PgCopy;

// A statement of the program's dialect for the server: "?1".."?N" (and bare "?") become "$1".."$N",
// outside quoted text and names.
QString toServerPlaceholders(const QString& sql);

// The statements of a text, split at the semicolons outside quoted text and names (empty ones left out).
QStringList splitStatements(const QString& sql);

// One statement, prepared on the server once and run any number of times with new parameters. Its rows
// come one at a time as step() asks for them, so a read of millions of rows holds one; should another
// statement need the connection first, the rows still to come are taken in and wait in memory.
// Positions follow the file engine's Statement: parameters from 1, columns from 0.
class PgStatement final : public StatementEngine
{
public:
    PgStatement(PgConnection& connection, const QString& sql);
    ~PgStatement() override;

    PgStatement& bind(int index, std::int64_t value) override;
    PgStatement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    PgStatement& bind(int index, const QString& value) override;
    PgStatement& bindUtf8(int index, std::string_view value) override;
    PgStatement& bindNull(int index) override;
    PgStatement& bind(int index, const QVariant& value) override;
    PgStatement& bindAll(const QVariantList& values);

    // Runs the statement on its first call after a reset, then stands on each row in turn: true while a
    // row is there.
    bool step() override;
    void run() override;
    void reset() override;
    void clearBindings() override;

    int columnCount() const override;
    int parameterCount() const override { return m_parameterCount; }
    bool isNull(int column) const override;
    // The column's type on the server: a whole number, or text.
    bool isInteger(int column) const override;
    bool isText(int column) const override;
    std::int64_t int64(int column) const override;
    std::int32_t int32(int column) const;
    QString text(int column) const override;
    // Valid until the statement runs again or goes.
    std::string_view utf8(int column) const override;
    QVariant value(int column) const override;
    // Rows changed by the last run of an INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    // Takes in the rows still to come, so the connection is free for another statement.
    void takeInTheRest();

private:
    friend class PgConnection;
    void execute();
    void discard();
    const char* cell(int column) const;

    PgConnection& m_connection;
    std::string m_name;
    int m_parameterCount = 0;
    std::vector<std::string> m_values;
    std::vector<bool> m_null;
    pg_result* m_result = nullptr;
    // Results taken in while another statement needed the connection.
    std::deque<pg_result*> m_pending;
    int m_row = -1;
    bool m_ran = false;
    bool m_streaming = false;
    bool m_done = false;
};

// How a transaction reads: the server's default (each statement sees what was committed before it),
// or one state of the database for the whole transaction, read only (a report).
enum class PgIsolation
{
    ReadCommitted,
    RepeatableReadOnly,
};

// A connection to the server that a Location names, closed when it goes. Every failure is a DbError
// with a code the program names and the server's own text (any password masked); the location is shown
// masked too.
class PgConnection
{
public:
    explicit PgConnection(const Location& location);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const Location& location() const { return m_location; }
    pg_conn* handle() const { return m_conn; }

    // Runs one statement with its parameters, or a script of several without any.
    void execute(const QString& sql, const QVariantList& params = {});
    // The first column of the first row, as text (null: an empty string).
    QString value(const QString& sql, const QVariantList& params = {});

    // The next name for a prepared statement of this connection.
    std::string nextStatementName();
    // Throws the DbError for a result that is not a success, and the connection's own error for none.
    void check(pg_result* result, bool takeOwnership = true);
    [[noreturn]] void fail(pg_result* result);

    // The schema the program's tables live in (the first of the search path that exists).
    QString currentSchema();
    // Ends a transaction that is open, without a word where that fails.
    void rollbackQuietly() noexcept;
    bool inTransaction();

    // Rows changed by the last INSERT, UPDATE or DELETE that ran on the connection.
    std::int64_t lastChanges = 0;

    // Frees the connection for a new command: the statement whose rows are coming takes in the rest, and
    // a COPY still open ends (throwing the server's refusal of its rows).
    void settle();
    // The same where nothing may be thrown (a rollback, a statement that goes).
    void settleQuietly() noexcept;
    // The statement whose rows are coming (null: none).
    PgStatement* streaming = nullptr;
    // The COPY still taking rows (null: none).
    PgCopy* copying = nullptr;

private:
    pg_conn* m_conn = nullptr;
    Location m_location;
    int m_statements = 0;
};

// Rolls back unless committed, so a failure leaves nothing half-written.
class PgTransaction
{
public:
    explicit PgTransaction(PgConnection& connection, PgIsolation isolation = PgIsolation::ReadCommitted);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    void commit();

private:
    PgConnection& m_connection;
    bool m_done = false;
};

// A query's rows read with one COPY (query) TO STDOUT, in the COPY text format: far faster out of the
// server than rows one at a time, and only one row is held at once. Nothing else may use the connection
// until the rows are read to their end, or the reading goes (which cancels the rest).
class PgCopyOut
{
public:
    PgCopyOut(PgConnection& connection, const QString& query);
    ~PgCopyOut();
    PgCopyOut(const PgCopyOut&) = delete;
    PgCopyOut& operator=(const PgCopyOut&) = delete;

    // The next row's line without its line end, valid until the next call; false after the last row.
    bool next(std::string_view& line);
    // Whether the query's column holds whole numbers (its values then are their digits).
    bool isInteger(int column) const { return m_integer.at(static_cast<size_t>(column)); }

private:
    void release();

    PgConnection& m_connection;
    std::vector<bool> m_integer;
    char* m_line = nullptr;
    bool m_done = false;
};

// Rows sent to a table with COPY, inside whatever transaction is open: far faster than INSERTs for the
// import's many rows. A value is a 64-bit integer, a text, or null. Rows are gathered and sent a chunk at
// a time into one COPY, which the server works through while the next chunk is made; another statement
// on the connection ends that COPY first (and a later chunk begins another), so statements may run
// between chunks. finish() sends the rest and ends the COPY, so a refusal of its rows is told there;
// rows not yet sent when the copy goes unfinished are dropped.
class PgCopy
{
public:
    // `frozen`: the table was emptied in this transaction, and its rows are written frozen.
    PgCopy(PgConnection& connection, const QString& table, const QStringList& columns, bool frozen = false);
    ~PgCopy();
    PgCopy(const PgCopy&) = delete;
    PgCopy& operator=(const PgCopy&) = delete;

    PgCopy& add(std::int64_t value);
    PgCopy& add(const QString& value);
    PgCopy& add(std::string_view utf8);
    PgCopy& addNull();
    // Ends the row; its values must be as many as the columns.
    void endRow();
    // A whole row already in the COPY text format, without its line end: a server's row going to another
    // server as it came.
    void addRow(std::string_view line);
    // Sends what is left; returns the rows taken so far.
    std::int64_t finish();
    // Sends the rows gathered so far.
    void flush();

private:
    friend class PgConnection;
    void separate();
    // Ends the open COPY: the server's answer for all its rows.
    void end();

    static constexpr qsizetype kChunk = 1 << 16;
    PgConnection& m_connection;
    int m_columns;
    QByteArray m_sql;
    int m_inRow = 0;
    std::int64_t m_rows = 0;
    QByteArray m_buffer;
    bool m_open = false;
};

/*
 * Puts one sqlite3_stmt behind the StatementEngine interface, with bind calls that return the
 * statement itself so that they can be chained, as in bind(1, a).bind(2, b).
 */
#pragma once

#include "data/Engine.h"

#include <sqlite3.h>

// The file engine's prepared statement, finalized when it goes.
class SqliteStatement final : public StatementEngine
{
public:
    // Throws DbError where the text is no statement or more than one.
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement() override;

    SqliteStatement& bind(int index, std::int64_t value) override;
    SqliteStatement& bind(int index, const QString& value) override;
    SqliteStatement& bindUtf8(int index, std::string_view value) override;
    SqliteStatement& bindNull(int index) override;
    SqliteStatement& bind(int index, const QVariant& value) override;
    bool step() override;
    void run() override;
    void reset() override;
    void clearBindings() override;
    int columnCount() const override;
    int parameterCount() const override;
    bool isNull(int column) const override;
    bool isInteger(int column) const override;
    bool isText(int column) const override;
    std::int64_t int64(int column) const override;
    QString text(int column) const override;
    std::string_view utf8(int column) const override;
    QVariant value(int column) const override;

    // Ownership stays here: a caller that finalizes the handle would make the destructor finalize
    // it twice.
    sqlite3_stmt* handle() const { return m_stmt; }

private:
    void check(int rc) const;

    // Borrowed and not closed here; it must outlive the statement, because error texts are read
    // from it.
    sqlite3* m_db = nullptr;
    // Null only until the constructor has succeeded.
    sqlite3_stmt* m_stmt = nullptr;
};

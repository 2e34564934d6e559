#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string_view>

// The engine's own statement, behind the data layer's interface.
class StatementEngine;

// One prepared statement, finalized when it goes. Prepared once, it can be bound, stepped
// and reset any number of times, which is what the import's hot loop relies on.
// Parameter and column positions follow the engine: parameters from 1, columns from 0. The text is
// exactly one statement: a second one after it is an error, not silently left out.
class Statement
{
public:
    // Made by the data layer from its engine's statement.
    explicit Statement(std::unique_ptr<StatementEngine> engine);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, const QString& value);
    // UTF-8 text that stays valid until the statement is stepped.
    Statement& bindUtf8(int index, std::string_view value);
    Statement& bindNull(int index);
    Statement& bind(int index, const QVariant& value);
    Statement& bindAll(const QVariantList& values);

    // Runs to the next row: true when a row is there, false when the statement is done.
    bool step();
    // Runs a statement that yields no row (or whose rows are of no interest).
    void run();
    void reset();
    void clearBindings();

    int columnCount() const;
    // The highest parameter number the statement names.
    int parameterCount() const;
    bool isNull(int column) const;
    // The stored type, asked before the value is read (reading it may convert it).
    bool isInteger(int column) const;
    bool isText(int column) const;
    std::int64_t int64(int column) const;
    // A value the caller keeps as a 32-bit integer: one outside that range is an error.
    std::int32_t int32(int column) const;
    QString text(int column) const;
    std::string_view utf8(int column) const;
    QVariant value(int column) const;

    // The engine's own statement, for the data layer's bulk writes.
    StatementEngine& engine() const { return *m_engine; }

private:
    std::unique_ptr<StatementEngine> m_engine;
};

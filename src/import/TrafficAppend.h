#pragma once

#include "data/Statement.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

class Database;

// Appends a file's summed rows to the traffic table, many rows to one statement: the engine takes about half
// the time of as many statements of one row each. Every row carries the ledger's id of the import (none
// where importId is 0). The texts are bound as they are: they must stay valid until flush().
class TrafficAppend
{
public:
    static constexpr int kRowsPerStatement = 64;

    TrafficAppend(Database& db, const QString& table, std::int64_t importId);

    // The row goes in with the next statement; a statement runs here once enough rows wait.
    void add(std::int64_t user, std::string_view url, std::int64_t send, std::int64_t recv, std::string_view day)
    {
        m_rows.push_back({user, send, recv, url, day});
        if (m_rows.size() == kRowsPerStatement)
            runMany();
    }
    // Writes the rows still waiting.
    void flush();

private:
    struct Row
    {
        std::int64_t user;
        std::int64_t send;
        std::int64_t recv;
        std::string_view url;
        std::string_view day;
    };
    void runMany();

    Statement m_many;
    Statement m_one;
    std::vector<Row> m_rows;
};

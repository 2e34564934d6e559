#pragma once

#include "data/WriteTables.h"

class Database;

// Rolls back unless committed, so a failure leaves nothing half-written.
class Transaction
{
public:
    // Takes the write lock of the tables at once (waited for as the database's busy wait says), so a busy
    // database fails here rather than mid-way.
    explicit Transaction(Database& db, WriteTables tables = WriteTables::All);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

#pragma once

#include "data/Database.h"

#include <QTemporaryDir>

#include <cstdint>
#include <memory>

// The ledger's records whose sums differ from the rows that carry their ids, and the ids that rows carry
// without a record of their table: "" where the ledger and the tables agree.
QString ledgerMismatches(Database& db);

class PgScratch;

// A fresh database made from the shipped schema: a file in a folder of its own, or, in a run of a test
// on the server (KELVORA_TEST_ENGINE=postgresql, which CTest sets for each test's "_pg" twin), a database
// of its own on the run's PostgreSQL server. The folder is there either way.
class TestDatabase
{
public:
    TestDatabase();
    ~TestDatabase();
    // The test runs on the database server.
    static bool onServer();
    // Where the database is: the file's path, or the server database's URI.
    QString path() const;
    QString folder() const { return m_dir.path(); }
    Database& db() { return m_db; }

    std::int32_t addUser(const QString& login, const QString& display = QString());
    std::int32_t addGroup(const QString& name);
    void addMember(std::int32_t userId, std::int32_t groupId);
    void addTraffic(const QString& table, std::int32_t userId, const QString& url, std::int64_t send, std::int64_t recv,
                    const QString& dt);
    // A single value of a query, as text.
    QString scalar(const QString& sql, const QVariantList& params = {});
    std::int64_t count(const QString& table);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PgScratch> m_server;
    Database m_db;
};

// Skips the test where it runs on the server: what it checks is the file engine's alone.
#define KELVORA_FILE_ONLY()                                                                                            \
    do {                                                                                                               \
        if (TestDatabase::onServer())                                                                                  \
            QSKIP("the database file's own behaviour");                                                                \
    } while (false)

#pragma once

#include "data/Database.h"

#include <QTemporaryDir>

#include <cstdint>

// The ledger's records whose sums differ from the rows that carry their ids, and the ids that rows carry
// without a record of their table: "" where the ledger and the tables agree.
QString ledgerMismatches(Database& db);

// A fresh database made from the shipped schema in a folder of its own.
class TestDatabase
{
public:
    TestDatabase();
    QString path() const { return m_dir.filePath(QStringLiteral("kelvora.mdb")); }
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
    Database m_db;
};

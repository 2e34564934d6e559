#include "support/TestDatabase.h"

#include "data/Schema.h"

TestDatabase::TestDatabase()
{
    Schema::createDatabase(path());
    m_db.OpenDatabase(path());
}

std::int32_t TestDatabase::addUser(const QString& login, const QString& display)
{
    m_db.Execute(QStringLiteral("INSERT INTO Users (name, display) VALUES (?1, ?2)"),
                 {login, display.isNull() ? login : display});
    return static_cast<std::int32_t>(m_db.lastInsertRowId());
}

std::int32_t TestDatabase::addGroup(const QString& name)
{
    m_db.Execute(QStringLiteral("INSERT INTO Groups (name) VALUES (?1)"), {name});
    return static_cast<std::int32_t>(m_db.lastInsertRowId());
}

void TestDatabase::addMember(std::int32_t userId, std::int32_t groupId)
{
    m_db.Execute(QStringLiteral("INSERT INTO Ingroup (user_id, group_id) VALUES (?1, ?2)"), {userId, groupId});
}

void TestDatabase::addTraffic(const QString& table, std::int32_t userId, const QString& url, std::int64_t send,
                              std::int64_t recv, const QString& dt)
{
    m_db.Execute(QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt) VALUES (?1, ?2, ?3, ?4, ?5)").arg(table),
                 {userId, url, qlonglong(send), qlonglong(recv), dt});
}

QString TestDatabase::scalar(const QString& sql, const QVariantList& params)
{
    Recordset rs = m_db.OpenRecordset(sql, params);
    return rs.Eof() ? QString() : rs.Fields(0).toString();
}

std::int64_t TestDatabase::count(const QString& table)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
}

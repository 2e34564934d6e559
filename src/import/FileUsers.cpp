/*
 * Numbers a file's users as they are read and finds their ids later. A number indexes both m_names
 * and m_ids; m_ids may be the shorter until resolve() fills it up.
 */
#include "import/FileUsers.h"

#include "data/Database.h"
#include "data/UserDirectory.h"

std::int32_t FileUsers::number(const QString& name)
{
    auto it = m_numbers.constFind(name);
    if (it == m_numbers.constEnd()) {
        it = m_numbers.insert(name, static_cast<std::int32_t>(m_names.size()));
        m_names.push_back(name);
    }
    return *it;
}

void FileUsers::resolve(UserDirectory& users)
{
    // The length of m_ids is the next number to look up: with 5 names and 3 ids, only 3 and 4 are
    // asked for.
    while (m_ids.size() < m_names.size())
        m_ids.push_back(users.GetUserId(m_names[m_ids.size()]));
}

std::int32_t FileUsers::id(UserDirectory& users, std::int32_t number)
{
    const auto i = static_cast<std::size_t>(number);
    if (i >= m_ids.size())
        resolve(users);
    return m_ids[i];
}

// Parameters 1 to 5 are left for the caller to bind.
Statement prepareTrafficInsert(Database& db, const QString& table, std::int64_t importId)
{
    Statement insert = db.prepare(
        QStringLiteral("INSERT INTO %1 (user_id, url, send, recv, dt, import_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
            .arg(table));
    // A reset keeps the bindings, and every row of the file carries the same id.
    if (importId > 0)
        insert.bind(6, importId);
    else
        insert.bindNull(6);
    return insert;
}

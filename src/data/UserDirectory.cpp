/*
 * Keeps the users in an array, with hashes that lead from a login to its first slot, its later ids
 * or the user it was merged into. Both loads clear everything and refill it through add, but only
 * the import's load brings in the aliases and the change count. GetUserId tries exact names, then
 * aliases, and only then has the engine make a row.
 */
#include "data/UserDirectory.h"

#include "data/Database.h"
#include "data/DbError.h"
#include "data/Engine.h"
#include "data/Queries.h"
#include "data/Schema.h"
#include "data/WriteTables.h"

#include <limits>

UserDirectory::UserDirectory(Database& db) : m_db(db) {}

UserDirectory::~UserDirectory() = default;

void UserDirectory::add(UserEntry entry)
{
    // Rows (3, ann) and (7, ann) met in that order as the first two give ann slot 0 and the later
    // ids [7].
    if (!m_firstIndex.contains(entry.name))
        m_firstIndex.insert(entry.name, UserCount);
    else
        m_laterIds[entry.name].append(entry.id);
    if (UserCache.size() <= UserCount)
        UserCache.resize(UserCount + 1);
    UserCache[UserCount] = std::move(entry);
    ++UserCount;
}

void UserDirectory::ClearUserCache()
{
    UserCache.clear();
    m_firstIndex.clear();
    m_laterIds.clear();
    m_aliases.clear();
    UserCount = 0;
    m_loadedVersion = -1;
}

void UserDirectory::LoadUserCache()
{
    ClearUserCache();
    Statement rs = m_db.prepare(Queries::kUsersByLogin);
    while (rs.step()) {
        if (rs.isNull(0) || rs.isNull(1) || rs.isNull(2))
            throw DbError(DbCode::Constraint, QStringLiteral("Пустое значение в таблице Users"));
        add({rs.int32(0), rs.text(1), rs.text(2)});
    }
}

void UserDirectory::refreshForImport()
{
    if (m_db.changeCounter() != m_loadedVersion)
        LoadUserCacheForImport();
}

void UserDirectory::LoadUserCacheForImport()
{
    ClearUserCache();
    // Read before the rows: a change landing between the two makes the next refresh load again
    // instead of going unnoticed.
    m_loadedVersion = m_db.changeCounter();
    Statement rs = m_db.prepare(QStringLiteral("SELECT id, name From Users ORDER BY 1;"));
    while (rs.step()) {
        if (rs.isNull(0) || rs.isNull(1))
            throw DbError(DbCode::Constraint, QStringLiteral("Пустое значение в таблице Users"));
        add({rs.int32(0), rs.text(1), QString()});
    }
    loadAliases();
}

void UserDirectory::loadAliases()
{
    if (!Schema::hasAliases(m_db))
        return;
    Statement rs = m_db.prepare(QStringLiteral("SELECT folded, user_id FROM Aliases"));
    while (rs.step())
        m_aliases.insert(rs.text(0), rs.int32(1));
}

std::optional<std::int32_t> UserDirectory::aliasUserId(const QString& login) const
{
    if (m_aliases.isEmpty())
        return std::nullopt;
    // The keys are folded logins, so the one sought must be folded too.
    const auto it = m_aliases.constFind(Database::foldCase(login));
    if (it == m_aliases.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<std::int32_t> UserDirectory::findUserId(const QString& login) const
{
    const auto it = m_firstIndex.constFind(login);
    if (it == m_firstIndex.constEnd())
        return std::nullopt;
    return UserCache[*it].id;
}

QList<std::int32_t> UserDirectory::laterUserIds(const QString& login) const
{
    return m_laterIds.value(login);
}

std::int32_t UserDirectory::GetUserId(const QString& login)
{
    if (const auto id = findUserId(login))
        return *id;
    if (const auto id = aliasUserId(login))
        return *id;
    // The row just made, not a look-up by name: another letter case may name an older user (an engine that
    // holds one user per folded login gives the one whichever writer made).
    const std::int64_t rowId = m_db.engine().addUser(login);
    // Checked before the cast, as 2147483648 does not fit the 32-bit ids held here.
    if (rowId > std::numeric_limits<std::int32_t>::max())
        throw DbError(DbCode::Full, QStringLiteral("Исчерпаны номера пользователей"));
    const auto id = static_cast<std::int32_t>(rowId);
    // Held at once, so the next look-up of this login finds it and makes no second row.
    add({id, login, login});
    return id;
}

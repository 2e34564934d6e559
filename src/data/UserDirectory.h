#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

class Database;
class Statement;

struct UserEntry
{
    std::int32_t id = 0;
    QString name;
    QString display;
};

// The in-memory copy of the Users table: turns logins into ids without a query per log
// line, and creates the user the first time a login is met. It is reloaded before each
// use and does not follow the table in between.
class UserDirectory
{
public:
    explicit UserDirectory(Database& db);
    ~UserDirectory();
    UserDirectory(const UserDirectory&) = delete;
    UserDirectory& operator=(const UserDirectory&) = delete;

    // All users with their display names, in login order.
    void LoadUserCache();
    // Ids and logins only, in id order: all the import needs.
    void LoadUserCacheForImport();
    // Inside the import's write transaction: loads the directory again where another program has
    // changed the file since it was loaded, so a login that one made meanwhile is found, not made twice.
    void refreshForImport();
    void ClearUserCache();
    // The id of the login (exact comparison, first entry wins); a login merged into another user gives
    // that user's id; creates the user when neither.
    std::int32_t GetUserId(const QString& login);
    // The id of the login if the directory holds it; never creates a user.
    std::optional<std::int32_t> findUserId(const QString& login) const;
    // The user a merged login now counts for (letter case ignored), if the login is such an alias.
    std::optional<std::int32_t> aliasUserId(const QString& login) const;
    // The ids of the login's later rows, after the one findUserId gives: a file may hold a login
    // more than once (made by an older version, or with the engine's own tools), and its traffic is that
    // of all its rows.
    QList<std::int32_t> laterUserIds(const QString& login) const;

    // Entries in use: UserCache[0 .. UserCount-1].
    QVector<UserEntry> UserCache;
    std::int32_t UserCount = 0;

private:
    void add(UserEntry entry);
    void loadAliases();

    Database& m_db;
    // The file's change count (of other connections) when the import's directory was loaded.
    std::int64_t m_loadedVersion = -1;
    // The first entry of each login, so look-ups need not scan.
    QHash<QString, std::int32_t> m_firstIndex;
    // The later ids of the logins held more than once; almost always empty.
    QHash<QString, QList<std::int32_t>> m_laterIds;
    // Merged logins, folded, and the user each counts for; loaded with the import's directory.
    QHash<QString, std::int32_t> m_aliases;
};

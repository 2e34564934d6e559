#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class Database;

// The other logins of merged people: each counts for one user, letter case ignored.
namespace AliasRecords {

// The user the login has been merged into; nothing when it is no alias (or the file has no such table yet).
std::optional<std::int32_t> owner(Database& db, const QString& login);
// Remembers the login as an alias of the user. The engine's key refuses one already taken.
void add(Database& db, const QString& login, std::int32_t userId);
// Ends the alias where it is one of this user's; false when it is not.
bool remove(Database& db, const QString& login, std::int32_t userId);
// The aliases of these users come to `intoId`; those of removed users go with them.
void moveToUser(Database& db, const QList<std::int32_t>& fromIds, std::int32_t intoId);
void removeForUsers(Database& db, const QList<std::int32_t>& ids);

struct Alias
{
    QString alias;
    QString login; // the login of the user it counts for
};
// Every alias by the login it counts for, then by itself, letter case ignored.
QList<Alias> all(Database& db);

} // namespace AliasRecords

#pragma once

#include "users/UserRecords.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class Database;

// Groups and their members. A group is looked up by name with letter case ignored.
namespace GroupRecords {

using UserRecords::Outcome;

std::optional<std::int32_t> groupId(Database& db, const QString& name);
// The group's name as stored, for a name typed in any letter case.
std::optional<QString> storedName(Database& db, const QString& name);

// Inserts a group named exactly as typed, neither trimmed nor upper-cased.
Outcome addGroup(Database& db, const QString& name);

enum class RemoveGroup
{
    Removed,
    HasMembers,
    NoSuchGroup,
};
RemoveGroup removeGroup(Database& db, const QString& name);

// The logins of the group's members, in no particular order; none when the group is gone.
QStringList memberLogins(Database& db, const QString& name);

// The rows a login stands for in a group: every row of the login, or for a login merged into a person
// every row of the person's login (as a report's selection takes it); none when it names nobody.
QList<std::int32_t> memberRows(Database& db, const QString& login);

// Puts the users with these logins into the group, passing over members and logins that name nobody
// (those are added to *missing when it is given). Returns the memberships made, or nothing
// when the group is gone.
std::optional<int> addMembers(Database& db, const QString& group, const QStringList& logins,
                              QStringList* missing = nullptr);
// Takes the users out of the group, likewise. Returns the memberships ended, or nothing when the
// group is gone.
std::optional<int> removeMembers(Database& db, const QString& group, const QStringList& logins,
                                 QStringList* missing = nullptr);

// The group names the four group submenus of the user list offer.
struct MenuGroups
{
    QStringList assign;   // "Добавить в группу"
    QStringList unassign; // "Удалить из группы"
    QStringList all;      // "Выбрать группу" and "Удалить группу"
};
// For one selected user the user submenus offer the groups he is out of and in, by name; for
// none, several, or a login that has no row any more, every group.
MenuGroups menuGroups(Database& db, const std::optional<QString>& singleLogin);

// Every group with each of its members, groups by name and members by login (letter case
// ignored); a group without members once, with no login.
struct Membership
{
    QString group;
    std::optional<QString> login;
};
QList<Membership> memberships(Database& db);

} // namespace GroupRecords

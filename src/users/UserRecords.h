#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class Database;

// The users the administrator keeps by hand: adding, removing and renaming. Look-ups by login
// ignore letter case, as the engine's comparison of names always did.
namespace UserRecords {

enum class Outcome
{
    Done,
    // The login (or group name) is empty once blanks are trimmed.
    EmptyName,
    // Another user already has the login, in some letter case.
    Duplicate,
    // No user has the login any more.
    NoSuchUser,
};

// The id of the user with this login, letter case ignored; the oldest when several match.
std::optional<std::int32_t> userId(Database& db, const QString& login);
// Every row of the login, oldest first: a file may hold a login more than once (made by an older
// version, or in the sqlite3 shell), and what is done to the user is done to all of them.
QList<std::int32_t> userIds(Database& db, const QString& login);
// Ids read from the database as the text of an "IN (...)" list.
QString idList(const QList<std::int32_t>& ids);
// The display name of the user with this login, or nothing when the login has no row.
std::optional<QString> displayName(Database& db, const QString& login);

// How a new user's boxes are stored: the login in upper case, untrimmed; a display name of
// blanks only replaced by that login, any other kept exactly as typed.
QString newUserLogin(const QString& typed);
QString newUserDisplay(const QString& login, const QString& typed);

// Inserts the user as given (already rewritten by the two functions above). The new id is
// written to *id when it is given.
Outcome addUser(Database& db, const QString& login, const QString& display, std::int32_t* id = nullptr);

// Removes the users with these logins, memberships and merged logins first, all in one transaction. Logins
// without a row are passed over. Returns how many users were removed.
int removeUsers(Database& db, const QStringList& logins);

// Writes a new login and display name, exactly as given, to the user of `login`. The new login
// must not be empty nor belong to another user.
Outcome changeUser(Database& db, const QString& login, const QString& newLogin, const QString& newDisplay);

// Writes the display name, exactly as given, to every row of the login.
Outcome setDisplay(Database& db, const QString& login, const QString& display);

bool isBlank(const QString& text);

// Every login in the order the user list shows them: by login, letter case ignored; a login held
// more than once is listed once.
QStringList loginsInListOrder(Database& db);

// Every user as id, login and display name, in the same order.
struct UserRow
{
    std::int64_t id = 0;
    QString login;
    QString display;
};
QList<UserRow> usersInListOrder(Database& db);

} // namespace UserRecords

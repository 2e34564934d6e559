#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class Database;

// One person, several logins: the traffic, memberships and other logins of one user moved to another,
// and the login remembered, so a later import counts it for that user.
namespace UserMerge {

// Inside the caller's transaction: moves every row of `fromIds` (the rows of the login `fromLogin`) to
// `intoId`, takes their display name where the user's own is still his login, removes them and
// remembers `fromLogin` as an alias of `intoId`.
void mergeRows(Database& db, std::int32_t intoId, const QList<std::int32_t>& fromIds, const QString& fromLogin);

enum class Status
{
    Done,
    // `names` lists the logins that have no user (INTO first, where it is gone).
    NoSuchUser,
    // `names` holds the login named as both INTO and one to merge.
    SameUser,
    // `names` holds the alias, then the login of the user it already counts for.
    AliasOfAnother,
};

struct Result
{
    Status status = Status::Done;
    QStringList names;
    // One line per login, what was done with it.
    QStringList lines;
};

// Merges the users of `logins` into the user of `into`, all or nothing in one transaction. A login that is
// already an alias of `into` is left as it is.
Result merge(Database& db, const QString& into, const QStringList& logins);

enum class Unmerge
{
    Done,
    NoSuchUser,
    NoSuchAlias,
};
// Ends the alias: later imports make the login again. The traffic already counted stays with the user.
Unmerge unmerge(Database& db, const QString& into, const QString& login);

// The line that tells a merge.
QString mergedLine(const QString& login, const QString& into);

} // namespace UserMerge

#pragma once

#include "users/PeopleFile.h"

#include <QList>
#include <QString>
#include <QStringList>

class Database;

// People from a file or the directory server brought into the user list: logins not yet known added,
// display names set, memberships added (and with `exact` those the source does not name removed), the
// other logins of one person merged into his first, all in one transaction.
namespace PeopleLoad {

struct Options
{
    bool exact = false;
    // Everything is done and told, then rolled back.
    bool dryRun = false;
};

struct Result
{
    // One line per change, in the order made.
    QStringList lines;
    int usersAdded = 0;
    int namesChanged = 0;
    int groupsAdded = 0;
    int joined = 0;
    int left = 0;
    int merged = 0;
    int aliases = 0;

    int changes() const { return usersAdded + namesChanged + groupsAdded + joined + left + merged + aliases; }
    QString summary(bool dryRun) const;
};

// A person that cannot be taken (a login merged into somebody else already) throws PeopleError and
// changes nothing.
Result apply(Database& db, const QList<PersonLine>& people, const Options& options);

} // namespace PeopleLoad

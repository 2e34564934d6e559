#include "users/UserVerbs.h"

#include "common/CliArgs.h"
#include "data/Database.h"
#include "users/GroupRecords.h"
#include "users/UserRecords.h"

namespace {

// The listings take no argument but --database.
void openForListing(Cli::Context& ctx, Database& db)
{
    const QString path = Cli::databasePath(ctx.args, ctx);
    Cli::rejectLeftovers(ctx.args);
    Cli::openDatabase(db, path, ctx);
}

} // namespace

int runUsersVerb(Cli::Context& ctx)
{
    Database db;
    openForListing(ctx, db);
    for (const UserRecords::UserRow& u : UserRecords::usersInListOrder(db))
        ctx.print(QStringLiteral("%1\t%2\t%3").arg(u.id).arg(u.login, u.display));
    return Cli::Success;
}

int runGroupsVerb(Cli::Context& ctx)
{
    Database db;
    openForListing(ctx, db);
    for (const GroupRecords::Membership& m : GroupRecords::memberships(db))
        ctx.print(m.login ? m.group + QLatin1Char('\t') + *m.login : m.group);
    return Cli::Success;
}

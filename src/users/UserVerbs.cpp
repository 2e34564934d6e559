/*
 * Serves the two verbs that show people and groups, and the load of people from a file. Options
 * are taken out of ctx.args one at a time, what remains is rejected, and the database is opened
 * after that, so a mistyped option fails before any database is touched. Rows go to ctx.print,
 * tab-separated.
 */
#include "users/UserVerbs.h"

#include "common/CliArgs.h"
#include "data/Database.h"
#include "users/GroupRecords.h"
#include "users/PeopleFile.h"
#include "users/PeopleLoad.h"
#include "users/UserRecords.h"

namespace {

// The listings take no argument but --database.
void openForListing(Cli::Context& ctx, Database& db)
{
    const Location database = Cli::database(ctx.args, ctx);
    Cli::rejectLeftovers(ctx.args);
    Cli::openDatabase(db, database, ctx);
}

int loadPeople(Cli::Context& ctx, const QString& file)
{
    const bool exact = Cli::takeFlag(ctx.args, QStringLiteral("--exact"));
    const bool dryRun = Cli::takeFlag(ctx.args, QStringLiteral("--dry-run"));
    // Stays unset without --kind, and PeopleFile::read then gets no kind at all. A word that
    // kindOption does not know is a usage error, raised before the file is read.
    std::optional<PeopleFile::Kind> kind;
    if (const QString k = Cli::takeValue(ctx.args, QStringLiteral("--kind")); !k.isNull()) {
        kind = PeopleFile::kindOption(k);
        if (!kind)
            throw Cli::UsageError(QStringLiteral("--kind: csv, names или groups, а не %1").arg(k));
    }
    const Location database = Cli::database(ctx.args, ctx);
    Cli::rejectLeftovers(ctx.args);
    try {
        // The whole file is read and checked before the database is touched.
        const PeopleFile::Contents contents = PeopleFile::read(file, kind);
        Database db;
        Cli::openDatabase(db, database, ctx);
        db.requireWritable();
        const PeopleLoad::Result result = PeopleLoad::apply(db, contents.people, {exact, dryRun});
        for (const QString& line : result.lines)
            ctx.print(line);
        ctx.print(result.summary(dryRun));
    } catch (const PeopleError& e) {
        // Catches what PeopleFile::read or PeopleLoad::apply raise as PeopleError; other
        // exceptions pass on to the caller.
        ctx.printError(QStringLiteral("kelvora: ") + e.message() + QStringLiteral(". База данных не изменена."));
        return Cli::Failure;
    }
    return Cli::Success;
}

} // namespace

int runUsersVerb(Cli::Context& ctx)
{
    // Taken first: openForListing rejects leftovers and would refuse --load.
    const QString file = Cli::takeValue(ctx.args, QStringLiteral("--load"));
    if (!file.isEmpty())
        return loadPeople(ctx, file);
    Database db;
    openForListing(ctx, db);
    // The two-argument arg() fills %2 and %3 in one pass, so a login that contains "%3" is printed
    // as it is.
    for (const UserRecords::UserRow& u : UserRecords::usersInListOrder(db))
        ctx.print(QStringLiteral("%1\t%2\t%3").arg(u.id).arg(u.login, u.display));
    return Cli::Success;
}

int runGroupsVerb(Cli::Context& ctx)
{
    Database db;
    openForListing(ctx, db);
    // An entry without a login prints the group's name alone, with no tab after it.
    for (const GroupRecords::Membership& m : GroupRecords::memberships(db))
        ctx.print(m.login ? m.group + QLatin1Char('\t') + *m.login : m.group);
    return Cli::Success;
}

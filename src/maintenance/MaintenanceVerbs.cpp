#include "maintenance/MaintenanceVerbs.h"

#include "common/CliArgs.h"
#include "common/Progress.h"
#include "data/Database.h"
#include "maintenance/Maintenance.h"

namespace {

Location databaseArgument(Cli::Context& ctx)
{
    Location database = Cli::database(ctx.args, ctx);
    Cli::rejectLeftovers(ctx.args);
    return database;
}

// A message box's line break, as a line of a terminal or a log ends.
QString asLines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

int runClearTempVerb(Cli::Context& ctx)
{
    const Location database = databaseArgument(ctx);
    Database db;
    Cli::openDatabase(db, database, ctx);
    Maintenance::clearTemp(db);
    ctx.print(Maintenance::kClearDone);
    return Cli::Success;
}

int runCompactVerb(Cli::Context& ctx)
{
    const Location database = databaseArgument(ctx);
    Progress progress;
    // A long wait at a terminal says what it is; a scheduled run logs only the outcome.
    if (ctx.errIsTerminal)
        progress.setStatus = [&ctx](const QString& text) { ctx.printError(text); };
    const Maintenance::CompactResult result = Maintenance::compactDatabase(database, progress);
    if (!result.compacted) {
        ctx.printError(asLines(result.message()));
        return Cli::Failure;
    }
    ctx.print(result.message());
    return Cli::Success;
}

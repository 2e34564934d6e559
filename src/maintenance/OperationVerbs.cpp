/*
 * Turns the arguments of five database operations into calls of the Maintenance and Schema code,
 * and their results into printed lines and an exit status. Each verb takes what it knows out of
 * ctx.args and rejects the leftovers before it starts the operation, so a mistyped command changes
 * nothing. Wrong usage leaves as a UsageError for the caller to handle, while an operation that
 * was refused or failed with a result is printed on the error stream and returned as Cli::Failure.
 */
#include "maintenance/OperationVerbs.h"

#include "data/Database.h"
#include "data/Location.h"
#include "data/Schema.h"
#include "maintenance/Backup.h"
#include "maintenance/CopyDatabase.h"
#include "maintenance/Purge.h"
#include "maintenance/Restore.h"
#include "maintenance/ServerRestore.h"
#include "common/DayText.h"
#include "common/CliArgs.h"

#include <QDir>
#include <QFileInfo>

using Cli::UsageError;

int runCreateDatabaseVerb(Cli::Context& ctx)
{
    const Location location = Cli::database(ctx.args, ctx, true);
    Cli::rejectLeftovers(ctx.args);
    const QString& path = location.text();
    // exists() follows links, so a link whose target is missing counts as absent; isSymLink()
    // catches that case, and the name is treated as taken. A database not held in a file skips
    // this check and goes straight to Schema::createDatabase.
    if (location.heldInFile() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        ctx.printError(
            QStringLiteral("kelvora: файл %1 уже существует, новая база данных не создана").arg(location.shown()));
        return Cli::Failure;
    }
    Schema::createDatabase(location);
    ctx.print(QStringLiteral("Создана новая база данных: %1").arg(location.shown()));
    // What the owner gives the other administrators' and the report readers' roles (names to taste).
    const QStringList grants = Schema::grantStatements(location);
    // With no statements to show, the heading is left out too.
    if (!grants.isEmpty()) {
        ctx.print(QStringLiteral("Права для роли импорта (kelvora_import) и роли чтения отчетов (kelvora_read):"));
        for (const QString& line : grants)
            ctx.print(QStringLiteral("  ") + line);
    }
    return Cli::Success;
}

int runBackupVerb(Cli::Context& ctx)
{
    const Location database = Cli::database(ctx.args, ctx);
    // Runs before takeFirst(), so that a mistyped option is not taken for the name of the target
    // file.
    Cli::rejectUnknownOptions(ctx.args);
    if (ctx.args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл резервной копии (kelvora backup [--database FILE] TARGET)"));
    const QString target = ctx.args.takeFirst();
    Cli::rejectLeftovers(ctx.args);
    const Maintenance::BackupResult result = Maintenance::backupDatabase(database, target);
    // Said like the import's notes, on the error stream, so a scheduled run's log keeps them.
    for (const QString& note : result.notes)
        ctx.printError(note);
    // The notes are already out by now, so they are seen for a failed backup as well as for a
    // written one.
    if (!result.written) {
        ctx.printError(QStringLiteral("kelvora: ") + result.failureMessage());
        return Cli::Failure;
    }
    ctx.print(QStringLiteral("Резервная копия базы данных записана: %1").arg(QDir::toNativeSeparators(target)));
    return Cli::Success;
}

// The steps are printed only after success, on standard output; a failure prints its one message
// and nothing of what was done before it.
int runRestoreVerb(Cli::Context& ctx)
{
    const Location database = Cli::database(ctx.args, ctx, true);
    Cli::rejectUnknownOptions(ctx.args);
    if (ctx.args.isEmpty())
        throw UsageError(QStringLiteral("Не указан файл резервной копии (kelvora restore [--database FILE] BACKUP)"));
    const QString backup = ctx.args.takeFirst();
    Cli::rejectLeftovers(ctx.args);
    // A file is put back as a whole file; a database with no file of its own takes the backup's rows.
    const Maintenance::RestoreResult result = database.heldInFile()
                                                  ? Maintenance::restoreDatabase(database, backup)
                                                  : Maintenance::restoreServerDatabase(database, backup);
    if (!result.restored) {
        ctx.printError(QStringLiteral("kelvora: ") + result.failureMessage());
        return Cli::Failure;
    }
    for (const QString& step : result.steps)
        ctx.print(step);
    return Cli::Success;
}

// Options are picked out of the arguments by name, so their order on the command line does not
// matter. The day itself is kept: --before 2005-01-01 removes 12/31/04 and leaves 01/01/05.
int runPurgeVerb(Cli::Context& ctx)
{
    QStringList& args = ctx.args;
    const Location database = Cli::database(args, ctx);
    const QString value = Cli::takeValue(args, QStringLiteral("--before"));
    // An absent --before shows up here as an empty value, so both end in the same message.
    if (value.isEmpty())
        throw UsageError(QStringLiteral("Не указан параметр --before ДЕНЬ"));
    const auto before = DayText::parseCommandLine(value);
    if (!before)
        throw UsageError(
            QStringLiteral("--before %1: это не день в виде MM/DD/YY или YYYY-MM-DD (1969-2068)").arg(value));
    const TargetTable table = targetTable(Cli::takeFlag(args, QStringLiteral("--temp")));
    const bool dryRun = Cli::takeFlag(args, QStringLiteral("--dry-run"));
    Cli::rejectLeftovers(args);

    // Opened only when every argument has been understood, so wrong usage is reported without
    // touching the database.
    Database db;
    Cli::openDatabase(db, database, ctx);
    const Maintenance::PurgeResult result = Maintenance::purgeBefore(db, table, *before, dryRun);
    // Days and rows in one line, so a log of scheduled runs shows what each one took.
    const QString detail =
        QStringLiteral("%1, дней: %2, до %3").arg(tableName(table)).arg(result.days).arg(DayText::of(*before));
    if (dryRun)
        ctx.print(
            QStringLiteral("Будет удалено записей траффика: %1 (%2); ничего не удалено").arg(result.rows).arg(detail));
    else
        ctx.print(QStringLiteral("Удалено записей траффика: %1 (%2)").arg(result.rows).arg(detail));
    return Cli::Success;
}

namespace {

// A location given on the command line: a server's without a password (every user sees the arguments).
Location commandLineLocation(const QString& text)
{
    // An empty refusal means the location is accepted. The check stands here because both ends of
    // a copy come from the arguments, and neither passes through Cli::database.
    Location location(text);
    const QString refusal = commandLinePasswordRefusal(location);
    if (!refusal.isEmpty())
        throw UsageError(refusal);
    return location;
}

} // namespace

// Both locations are positional, source first. Only CopyRefused becomes an exit status here; other
// exceptions pass on to the caller.
int runCopyDatabaseVerb(Cli::Context& ctx)
{
    Cli::rejectUnknownOptions(ctx.args);
    // Both takeFirst() calls below need an element to take, so the count is checked once for the
    // two.
    if (ctx.args.size() < 2)
        throw UsageError(QStringLiteral("Не указаны источник и цель копирования (kelvora copy-database FROM TO)"));
    const Location from = commandLineLocation(ctx.args.takeFirst());
    const Location to = commandLineLocation(ctx.args.takeFirst());
    Cli::rejectLeftovers(ctx.args);
    // Only a source held in a file can be looked for this way; the target may well be absent, so
    // it is not checked.
    if (from.isFile() && !QFileInfo::exists(from.text()))
        throw UsageError(
            QStringLiteral("Файл базы данных не найден: %1").arg(maskPasswords(QDir::toNativeSeparators(from.text()))));
    try {
        const Maintenance::CopyResult result = Maintenance::copyDatabase(from, to);
        ctx.print(
            QStringLiteral("База данных %1 скопирована в %2; обе стороны сходятся:").arg(from.shown(), to.shown()));
        for (const QString& line : result.lines())
            ctx.print(QStringLiteral("  ") + line);
        return Cli::Success;
    } catch (const Maintenance::CopyRefused& e) {
        ctx.printError(QStringLiteral("kelvora: ") + e.message());
        return Cli::Failure;
    }
}

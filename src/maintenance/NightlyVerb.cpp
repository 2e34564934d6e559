/*
 * Runs the nightly job over one open database: directory sync, log import, backup, then removal of
 * old traffic. A failed sync or import does not stop the later steps; it is remembered and turns
 * the exit code into a failure. Removal alone depends on an earlier step: it needs a backup
 * completed in the same run. Outcomes go to print, while progress and per-file notes go to
 * printError.
 */
#include "maintenance/NightlyVerb.h"

#include "common/CliArgs.h"
#include "common/Progress.h"
#include "common/Texts.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/Location.h"
#include "data/UserDirectory.h"
#include "import/ImportBatch.h"
#include "import/LogFiles.h"
#include "maintenance/Backup.h"
#include "maintenance/KeptBackups.h"
#include "maintenance/Purge.h"
#include "users/DirectorySync.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

QString shown(const QString& path)
{
    return Location(path).shown();
}

// Keeps only the file names for the summary lines, so logs of the same name in two folders read
// alike there.
QString names(const QStringList& paths)
{
    QStringList n;
    for (const QString& p : paths)
        n << QFileInfo(p).fileName();
    return n.join(QStringLiteral(", "));
}

// Brings the directory's people in before the import, so tonight's logins already count for their people;
// false when the sync failed (the import runs all the same).
bool directoryStep(const Cli::Context& ctx, Database& db)
{
    const Config& c = ctx.config;
    // No directory configured is a normal setup, not a failure.
    if (c.ldap.isEmpty())
        return true;
    DirectorySync::Options o;
    o.uri = c.ldap;
    o.base = c.ldapBase;
    o.bindDn = c.ldapBind;
    // Assigned only when configured, so that an empty setting does not replace the default in
    // Options.
    if (!c.ldapGroups.isEmpty())
        o.groupsAttr = c.ldapGroups;
    o.domain = c.ldapDomain;
    // Declared outside the try so that the code after the handlers can still overwrite it.
    QByteArray password;
    try {
        // Without a bind DN the password file is not read and sync gets an empty password.
        if (!o.bindDn.isEmpty())
            password = DirectorySync::readPasswordFile(c.ldapPasswordFile);
        const DirectorySync::Result result = DirectorySync::sync(db, o, password);
        // Overwritten as soon as sync returns, before the result is printed.
        password.fill('\0');
        for (const QString& line : result.load.lines)
            ctx.printError(line);
        ctx.print(QStringLiteral("Каталог: ") + result.summary(false));
        return true;
    } catch (const DirectorySync::DirectoryError& e) {
        ctx.print(QStringLiteral("Каталог: синхронизация не выполнена: ") + e.message());
    } catch (const PeopleError& e) {
        ctx.print(QStringLiteral("Каталог: синхронизация не выполнена: ") + e.message());
    } catch (const DbError& e) {
        ctx.print(QStringLiteral("Каталог: синхронизация не выполнена: ") + Texts::databaseError(e));
    } catch (const ReadOnlyFile& e) {
        ctx.print(QStringLiteral("Каталог: синхронизация не выполнена: ") + e.message());
    }
    // Reached only from the handlers above, as success has already returned; the password is
    // overwritten on this path too.
    password.fill('\0');
    return false;
}

// Imports the configured logs; false when a file could not be imported or a log entry not listed.
bool importStep(const Cli::Context& ctx, Database& db)
{
    // Nothing to import counts as success, so a job set up only for sync or backup does not fail
    // every night.
    if (ctx.config.logs.isEmpty()) {
        ctx.print(QStringLiteral("Импорт: в файле настроек не задан ни один лог (logs), импортировать нечего"));
        return true;
    }
    const LogFiles::Listing listing = LogFiles::list(ctx.config.logs);
    for (const QString& problem : listing.problems)
        ctx.printError(QStringLiteral("kelvora: logs: ") + problem);
    QStringList files;
    QStringList unknown;
    for (const QString& f : listing.files) {
        // An unrecognised file is reported and left out, but does not make the step fail: the
        // return value looks only at failed files and listing problems.
        if (LogFiles::recognised(f)) {
            files << f;
        } else {
            unknown << f;
            ctx.printError(LogFiles::unrecognisedNote(f));
        }
    }

    UserDirectory users(db);
    const Progress progress;
    int imported = 0;
    int skipped = 0;
    QStringList failed;
    bool stopped = false;
    // Bad input in one file does not keep the files after it out; a database failure ends the step.
    QStringList remaining = files;
    // Each pass runs one batch over the files not yet tried. A pass without an error ends the
    // loop; one with an input error drops everything up to and including the failing file, so the
    // list shrinks each time and the loop ends.
    while (!remaining.isEmpty()) {
        ImportBatch batch{
            db,
            users,
            progress,
            [] { return TargetTable::Traf; },
            [&ctx, done = files.size() - remaining.size(), all = files.size()](int index, const QString& p) {
                ctx.printError(
                    QStringLiteral("Импорт файла %1 из %2: %3").arg(done + index + 1).arg(all).arg(shown(p)));
            },
            {}};
        batch.options.badLines = ctx.config.skipBadLines ? BadLinePolicy::Skip : BadLinePolicy::Refuse;
        batch.options.badLinesMax = ctx.config.badLinesMax;
        batch.note = [&ctx](const QString& text) { ctx.printError(text); };
        batch.waiting = batch.note;
        const BatchResult result = batch.run(remaining);
        for (const ImportedFile& f : result.files)
            if (f.stats.badLines > 0)
                ctx.printError(ImportTexts::badLinesNote(shown(f.path), f.stats));
        for (const ImportedFile& f : result.files)
            ctx.printError(QStringLiteral("%1: прочитано строк %2, добавлено записей %3")
                               .arg(shown(f.path))
                               .arg(f.stats.lines)
                               .arg(f.stats.rowsAdded));
        // Added before the error check, so files finished ahead of a failing one are still
        // counted.
        imported += static_cast<int>(result.files.size());
        skipped += static_cast<int>(result.skipped.size());
        if (!result.error)
            break;
        failed << result.error->path();
        // The failing file's position tells where to resume. If its path is not in the list there
        // is no such point, and the loop stops as it does for a database failure.
        const qsizetype at = remaining.indexOf(result.error->path());
        if (result.error->cause() == ImportError::Cause::Database || at < 0) {
            ctx.printError(result.message(QStringLiteral("\n")));
            stopped = true;
            break;
        }
        // The job goes on with the next file: the message says that this one is left out, not that all stops.
        ctx.printError(result.error->skippedMessage(QStringLiteral("\n")));
        // For remaining files A, B, C with a failure at B, at is 1 and only C is left; A was
        // handled by the batch that has just ended.
        remaining = remaining.mid(at + 1);
    }

    QString line = QStringLiteral("Импорт: файлов %1, импортировано %2, пропущено (уже импортированы) %3")
                       .arg(listing.files.size())
                       .arg(imported)
                       .arg(skipped);
    if (!unknown.isEmpty())
        line += QStringLiteral(", формат не распознан: ") + names(unknown);
    if (!failed.isEmpty())
        line += QStringLiteral(", не импортированы из-за ошибок: ") + names(failed);
    if (stopped)
        line += QStringLiteral(", импорт остановлен ошибкой базы данных");
    if (!listing.problems.isEmpty())
        line += QStringLiteral(", не найдено: ") + listing.problems.join(QStringLiteral("; "));
    ctx.print(line);
    // A stop on a database error needs no check of its own: the file it struck is already in
    // failed.
    return failed.isEmpty() && listing.problems.isEmpty();
}

// Writes the night's backup and removes the job's old ones; false when no backup was written whole.
bool backupStep(const Cli::Context& ctx, const Location& database, bool& pruneFailed)
{
    // A server's database is backed up as a file's is: into the same kind of checked database file.
    const QString folder = ctx.config.backups;
    // Checked before a name is chosen; the folder is not created here, and a missing one fails the
    // step.
    if (!QFileInfo(folder).isDir()) {
        ctx.print(QStringLiteral("Резервная копия не создана: папка %1 не найдена").arg(shown(folder)));
        return false;
    }
    QString target = QDir(folder).filePath(KeptBackups::fileName(QDateTime::currentDateTime()));
    // A second run within the same second waits for a name of its own.
    if (QFileInfo::exists(target)) {
        // Names carry whole seconds, so a wait of 1100 ms is enough for the clock to give a
        // different one.
        QThread::msleep(1100);
        target = QDir(folder).filePath(KeptBackups::fileName(QDateTime::currentDateTime()));
    }
    // Every night's backup has a name of its own: a killed one's work file is any later night's to remove.
    Maintenance::BackupOptions options;
    options.sameKind = KeptBackups::isBackupName;
    const Maintenance::BackupResult result = Maintenance::backupDatabase(database, target, options);
    for (const QString& note : result.notes)
        ctx.print(note);
    if (!result.written) {
        ctx.print(result.failureMessage());
        return false;
    }
    // A database with no file (a server's) has no mode and group to follow: its copy stays its owner's alone.
    const QString shared = database.heldInFile() ? KeptBackups::shareLikeDatabase(target, database.text()) : QString();
    // A backup that could not be given the database's group and mode stays on disk but counts as
    // not made: returning here skips the pruning, and the caller then removes no traffic.
    if (!shared.isEmpty()) {
        ctx.print(QStringLiteral("Резервная копия записана: %1, но %2; она доступна только владельцу")
                      .arg(shown(target), shared));
        return false;
    }
    QString line = QStringLiteral("Резервная копия записана: %1").arg(shown(target));
    // Old copies go only after the new one is complete, so a failed night never reduces the
    // backups already kept. Without a configured count nothing is pruned.
    if (ctx.config.keepBackups) {
        const KeptBackups::Pruned pruned = KeptBackups::removeBeyond(folder, *ctx.config.keepBackups);
        line += QStringLiteral(", удалено старых копий: %1 (хранится не больше %2)")
                    .arg(pruned.removed.size())
                    .arg(*ctx.config.keepBackups);
        if (!pruned.failed.isEmpty()) {
            line += QStringLiteral(", не удалось удалить: ") + names(pruned.failed);
            // Reported apart from the return value: the run fails, but the new backup is good, so
            // retention may still go ahead.
            pruneFailed = true;
        }
    }
    ctx.print(line);
    return true;
}

// Dereferences keepMonths unchecked, so the caller must have made sure it is set.
void retentionStep(const Cli::Context& ctx, Database& db)
{
    const QDate today = QDate::currentDate();
    // Counts back from the first of the current month, so the bound always falls on a month's
    // start. On 15 May with keepMonths 3 it is 1 February; with 0 it is 1 May.
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-*ctx.config.keepMonths);
    const Maintenance::PurgeResult result = Maintenance::purgeBefore(db, TargetTable::Traf, first, false);
    ctx.print(QStringLiteral("Хранение: удалено записей траффика %1 (дней: %2, до %3)")
                  .arg(result.rows)
                  .arg(result.days)
                  .arg(first.toString(Qt::ISODate)));
}

} // namespace

int runNightlyVerb(Cli::Context& ctx)
{
    QStringList& args = ctx.args;
    if (ctx.config.isEmpty())
        throw Cli::UsageError(QStringLiteral("Не задан файл настроек (kelvora nightly --config FILE)"));
    const Location database = Cli::database(args, ctx);
    // Arguments are checked before the database is opened, so a mistyped one ends the run with no
    // step begun.
    Cli::rejectLeftovers(args);

    bool failed = false;
    Database db;
    Cli::openDatabase(db, database, ctx);
    failed = !directoryStep(ctx, db);
    try {
        // importStep must stay on the left of the ||: with failed first, a failed sync would
        // short-circuit the expression and skip the import.
        failed = !importStep(ctx, db) || failed;
    } catch (const DbError& e) {
        // A database failure during the import is noted and the run goes on, so the backup is
        // still attempted.
        ctx.print(QStringLiteral("Импорт не выполнен: ") + Texts::databaseError(e));
        failed = true;
    } catch (const ReadOnlyFile& e) {
        ctx.print(QStringLiteral("Импорт не выполнен: ") + e.message());
        failed = true;
    }

    // Stays false when no backup folder is configured, which also blocks the traffic removal
    // below.
    bool backedUp = false;
    if (ctx.config.backups.isEmpty()) {
        ctx.print(QStringLiteral("Резервная копия: папка не задана (backups), копия не создается"));
    } else {
        bool pruneFailed = false;
        backedUp = backupStep(ctx, database, pruneFailed);
        failed = failed || !backedUp || pruneFailed;
    }

    if (!ctx.config.keepMonths) {
        ctx.print(QStringLiteral("Хранение: срок не задан (keep-months), траффик хранится весь"));
    } else if (!backedUp) {
        // Traffic is deleted only when this run has a backup to hold it. With keep-months set but
        // no folder, nothing is removed and this branch does not itself fail the run.
        ctx.print(QStringLiteral("Хранение: траффик не удаляется, так как резервная копия не создана"));
    } else {
        try {
            retentionStep(ctx, db);
        } catch (const DbError& e) {
            ctx.print(QStringLiteral("Хранение: траффик не удален: ") + Texts::databaseError(e));
            failed = true;
        } catch (const ReadOnlyFile& e) {
            ctx.print(QStringLiteral("Хранение: траффик не удален: ") + e.message());
            failed = true;
        }
    }
    return failed ? Cli::Failure : Cli::Success;
}

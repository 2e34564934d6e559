/*
 * Two command-line verbs over the import ledger: one prints it, or the bad lines kept for one
 * import, and the other undoes imports by id. Both work through the arguments in ctx.args and
 * check the ids before they open the database, so a malformed id is reported without opening it.
 * Each then leaves the ledger work to ImportLedger and prints tab-separated lines or messages
 * through ctx. Bad usage and unknown ids leave as Cli::UsageError; otherwise the verbs return
 * Cli::Success.
 */
#include "import/LedgerVerbs.h"

#include "common/CliArgs.h"
#include "data/Database.h"
#include "import/ImportLedger.h"

int runImportsVerb(Cli::Context& ctx)
{
    // The known options are read first, since whatever is still in the arguments afterwards goes
    // to rejectLeftovers.
    const QString bad = Cli::takeValue(ctx.args, QStringLiteral("--bad"));
    const Location database = Cli::database(ctx.args, ctx);
    Cli::rejectLeftovers(ctx.args);
    // Zero means no import was asked for and selects the full listing below; it can't clash with a
    // given id, as those must be positive.
    std::int64_t badId = 0;
    if (!bad.isEmpty()) {
        bool ok = false;
        badId = bad.toLongLong(&ok);
        // ok is false for text such as "12x" and for a number too large for 64 bits; "0" and "-3"
        // parse but are refused by the second test.
        if (!ok || badId <= 0)
            throw Cli::UsageError(QStringLiteral("%1: это не номер импорта").arg(bad));
    }
    Database db;
    Cli::openDatabase(db, database, ctx);
    if (badId > 0) {
        // Without this look-up an unknown id would look like an import that had no bad lines: no
        // output and success.
        if (!ImportLedger::find(db, badId))
            throw Cli::UsageError(QStringLiteral("Нет импорта с номером %1").arg(badId));
        // The line's number and its first bytes, as the ledger keeps them (escaped already).
        for (const BadLineEntry& b : ImportLedger::badLines(db, badId))
            ctx.print(QString::number(b.line) + QLatin1Char('\t') + b.text);
        return Cli::Success;
    }
    for (const LedgerEntry& e : ImportLedger::all(db)) {
        // The order of the fields is the column order scripts see. An import never continued gets
        // "-" as its time, so the later columns keep their places.
        const QStringList fields{QString::number(e.id),
                                 e.table,
                                 e.shownTime(),
                                 e.name,
                                 QString::number(e.fileSize),
                                 QString::number(e.lines),
                                 QString::number(e.rows),
                                 QString::number(e.rowsReceived),
                                 QString::number(e.rowsSent),
                                 QString::number(e.logReceived),
                                 QString::number(e.logSent),
                                 QString::number(e.leftOutLines),
                                 QString::number(e.leftOutBytes),
                                 QString::number(e.unendedBytes),
                                 QString::number(e.badLines),
                                 QString::number(e.badBytes),
                                 e.continuations > 0 ? e.shownContinuedTime() : QStringLiteral("-"),
                                 QString::number(e.continuations),
                                 QString::number(e.deniedLines),
                                 QString::number(e.deniedBytes),
                                 QString::number(e.denials),
                                 QString::number(e.denialBytes),
                                 QString::number(e.cacheBytes),
                                 QString::number(e.rules)};
        ctx.print(fields.join(QLatin1Char('\t')));
    }
    return Cli::Success;
}

int runUndoImportVerb(Cli::Context& ctx)
{
    QStringList& args = ctx.args;
    const Location database = Cli::database(args, ctx);
    // What remains after the database option is taken as ids, so a stray option has to be refused
    // before the loop.
    Cli::rejectUnknownOptions(args);
    if (args.isEmpty())
        throw Cli::UsageError(QStringLiteral("Не указан номер импорта (kelvora undo-import [--database FILE] ID...)"));
    QVector<std::int64_t> ids;
    for (const QString& a : args) {
        bool ok = false;
        const qlonglong id = a.toLongLong(&ok);
        if (!ok || id <= 0)
            throw Cli::UsageError(QStringLiteral("%1: это не номер импорта").arg(a));
        // A repeated id is passed on once, in first-seen order: "7 9 7" gives 7, 9.
        if (!ids.contains(id))
            ids.push_back(id);
    }
    Database db;
    Cli::openDatabase(db, database, ctx);
    const ImportLedger::UndoResult result = ImportLedger::undo(db, ids);
    // Ids are positive here, so zero is free to mean that every one was found.
    if (result.unknownId)
        throw Cli::UsageError(QStringLiteral("Нет импорта с номером %1, ничего не удалено").arg(result.unknownId));
    for (const ImportLedger::Undone& u : result.undone)
        ctx.print(QStringLiteral("Отменен импорт %1 (%2, %3, %4): удалено записей %5")
                      .arg(u.entry.id)
                      .arg(u.entry.table, u.entry.shownTime(), u.entry.name)
                      .arg(u.rows));
    return Cli::Success;
}

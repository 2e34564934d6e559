#include "import/ImportBatch.h"

#include "common/Progress.h"
#include "data/Database.h"
#include "data/DbError.h"
#include "data/FailureReason.h"
#include "data/Transaction.h"
#include "data/UserDirectory.h"
#include "import/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

struct ClearOnExit
{
    UserDirectory& users;
    Database& db;
    ~ClearOnExit()
    {
        users.ClearUserCache();
        // Never a throw from here: where the server was lost, its failure is what the batch tells.
        db.resetBusyWaitQuietly();
    }
};

} // namespace

QString BatchResult::skippedText(const QString& lineBreak) const
{
    QStringList same;
    QStringList grown;
    for (const SkippedFile& f : skipped)
        (f.grown ? grown : same) << QFileInfo(f.path).fileName();
    QStringList lines;
    if (!same.isEmpty())
        lines << QStringLiteral("Пропущены (уже импортированы): ") + same.join(QStringLiteral(", "));
    // Their new part is not in: "already imported" would say it is.
    if (!grown.isEmpty())
        lines << QStringLiteral("Пропущены дополненные файлы (прежний импорт сохранен): ") +
                     grown.join(QStringLiteral(", "));
    return lines.join(lineBreak);
}

QString BatchResult::notesText(const QString& lineBreak) const
{
    QStringList lines;
    if (const QString s = skippedText(lineBreak); !s.isEmpty())
        lines << s;
    for (const QString& path : unended)
        lines << ImportTexts::unendedNote(path);
    for (const ImportedFile& f : files)
        if (f.stats.badLines > 0)
            lines << ImportTexts::badLinesNote(f.path, f.stats);
    return lines.join(lineBreak);
}

QString BatchResult::message(const QString& lineBreak) const
{
    if (!error && stoppedBefore.isEmpty())
        return QString();
    QString text = error ? error->message(lineBreak)
                         : QStringLiteral("Ожидание базы данных отменено: файл ") +
                               QDir::toNativeSeparators(stoppedBefore) +
                               QStringLiteral(" не импортирован, импорт остановлен.");
    if (!error || error->cause() == ImportError::Cause::Database) {
        // So that a batch run again does not count the kept files twice.
        QStringList names;
        for (const ImportedFile& f : files)
            names << QFileInfo(f.path).fileName();
        text += lineBreak + QStringLiteral("Импортированы полностью: ") +
                (names.isEmpty() ? QStringLiteral("нет") : names.join(QStringLiteral(", ")));
    }
    return text;
}

BatchResult ImportBatch::run(const QStringList& paths)
{
    db.requireWritable();
    ClearOnExit clear{users, db};
    BatchResult result;
    // Whether the last wait was told of, so its end is told too.
    bool waitShown = false;
    const auto over = [&] {
        if (std::exchange(waitShown, false) && waitOver)
            waitOver();
    };
    db.setBusyWait({busyWaitMs, busyNoticeMs,
                    [this, &waitShown] {
                        waitShown = true;
                        const QString text = ImportTexts::waitingNote(busyWaitMs);
                        if (waiting)
                            waiting(text);
                        else
                            progress.status(text);
                    },
                    [this] { progress.events(); }, cancelWait});
    users.LoadUserCacheForImport();
    const QString workFolder = db.workFolder();
    const double start = progress.now();
    // The time a question stood open is the administrator's, not the import's.
    double asking = 0;
    const auto ask = [&](const auto& question, const QString& path, const LedgerEntry& earlier) {
        const double asked = progress.now();
        const bool yes = question(path, earlier);
        asking += progress.now() - asked;
        return yes;
    };
    const auto skip = [&](const QString& path, const LedgerEntry& earlier, bool grown = false) {
        result.skipped.push_back({path, earlier, grown});
        if (note && !grown)
            note(ImportLedger::skippedNote(path, earlier));
    };
    const auto skipStart = [&](const QString& path, const LedgerEntry& earlier) {
        result.skipped.push_back({path, earlier});
        if (note)
            note(ImportLedger::startNote(path, earlier));
    };
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        if (fileStarting)
            fileStarting(i, path);
        const TargetTable target = table ? table() : TargetTable::Traf;
        over();
        try {
            // A grown file goes on from where its record ends, reading only the bytes after it.
            if (std::optional<Continuable> from = continuable(path, target); from) {
                std::unique_ptr<PreparedLog> onward = continueLogFile(path, target, progress, options, from->from);
                if (!onward) {
                    if (note)
                        note(ImportTexts::readWholeNote(path, ImportTexts::kNoState));
                } else if (continueFile(path, target, std::move(onward), *from, result, over,
                                        [&](const LedgerEntry& earlier) {
                                            if (!replaceGrown)
                                                return true;
                                            over();
                                            return ask(replaceGrown, path, earlier);
                                        })) {
                    continue;
                }
            }
            // Read whole before the write lock is taken: a question below may stand open for long.
            const std::unique_ptr<PreparedLog> log =
                ReadLogFile(path, target, workFolder, progress, options, ImportLedger::sizes(db, target));
            const FileFacts& facts = log->facts();
            // Said whether the file is imported now or was before: that line is in neither.
            if (log->stats().unendedBytes > 0) {
                const QString text = ImportTexts::unendedNote(path);
                result.unended << path;
                progress.status(text);
                if (note)
                    note(text);
            }
            const std::optional<LedgerEntry> same = ImportLedger::findSame(db, target, facts);
            std::optional<LedgerEntry> startOf;
            std::optional<LedgerEntry> grown;
            const auto asked = [&] {
                over();
                return true;
            };
            if (same) {
                if (!importAgain || (asked() && !ask(importAgain, path, *same))) {
                    skip(path, *same);
                    continue;
                }
            } else if ((startOf = ImportLedger::findStartOf(db, target, path, facts))) {
                // The noon copy of a log whose night copy is in already: its lines are in the table.
                if (!importStart || (asked() && !ask(importStart, path, *startOf))) {
                    skipStart(path, *startOf);
                    continue;
                }
            } else if ((grown = ImportLedger::findGrown(db, target, path, facts))) {
                if (replaceGrown && asked() && !ask(replaceGrown, path, *grown)) {
                    skip(path, *grown, true);
                    continue;
                }
            }

            // The target's own lock: an import into the other table goes on meanwhile, one into this one
            // waits, and the ledger is looked up again below under it.
            Transaction tx(db, writeTables(target));
            over();
            // Holding the write lock now, the directory sees the users that other programs made meanwhile.
            users.refreshForImport();
            // Another program may have imported the file while this one read it or asked.
            if (const auto now = ImportLedger::findSame(db, target, facts); now && (!same || now->id != same->id)) {
                skip(path, *now);
                continue;
            }
            // Or a copy of it that has grown further (the night's while this is the noon's): it holds this
            // one already. Or a shorter copy, which this one replaces as it would have without the race.
            if (!same) {
                if (const auto now = ImportLedger::findStartOf(db, target, path, facts);
                    now && (!startOf || now->id != startOf->id)) {
                    skipStart(path, *now);
                    continue;
                }
                if (!startOf) {
                    if (auto now = ImportLedger::findGrown(db, target, path, facts))
                        grown = std::move(now);
                }
            }
            db.emptyStaging();
            ImportedFile done{path, {}, 0, std::nullopt};
            if (grown) {
                // Undone meanwhile, it needs no replacing.
                if (const auto still = ImportLedger::find(db, grown->id)) {
                    ImportLedger::remove(db, *still);
                    done.replaced = still;
                }
            }
            done.importId = ImportLedger::begin(db, target, path, facts, log->stats());
            done.stats = log->write(db, users, done.importId);
            ImportLedger::finish(db, done.importId, done.stats);
            tx.commit();
            over();
            if (done.replaced && note)
                note(ImportTexts::replacedNote(path, *done.replaced));
            result.files.push_back(done);
        } catch (const ImportError& e) {
            over();
            // The rollback took the file's new users with it; the directory must not hand out their ids.
            if (db.busyWaitCancelled())
                result.stoppedBefore = path;
            else
                result.error = e;
            break;
        } catch (const DbError& e) {
            over();
            if (db.busyWaitCancelled())
                result.stoppedBefore = path;
            else
                result.error = ImportError(path, 0, failureReason(e), ImportError::Cause::Database);
            break;
        }
    }
    over();
    // Nor is the time another program kept the database locked.
    result.seconds = std::max(0.0, progress.now() - start - asking - db.busyWaited());
    return result;
}

std::optional<Continuable> ImportBatch::continuable(const QString& path, TargetTable target)
{
    std::optional<Continuable> from = ImportLedger::findContinuable(db, target, path);
    if (!from)
        return std::nullopt;
    const LedgerEntry& e = from->entry;
    // Not grown (or cut, or another file under the name): the usual look-ups say what it is.
    const FileNames::Status file = FileNames::status(path);
    if (!file.exists || !file.regular || file.size <= e.fileSize || e.contentSize <= 0)
        return std::nullopt;
    if (FileFacts::headOf(path, e.contentSize) != e.head)
        return std::nullopt;
    // A record of before the kept state, or of a log whose sessions join over the whole file: read whole.
    if (from->from.state.isEmpty() || from->tail.isEmpty()) {
        if (note)
            note(ImportTexts::readWholeNote(path, ImportTexts::kNoState));
        return std::nullopt;
    }
    // The same file up to the record's end, as far as its head and its last MiB tell, read again.
    if (FileFacts::tailOf(path, e.contentSize) != from->tail)
        return std::nullopt;
    // A record whose last line was taken without its end (--complete): what follows may be the rest of that line,
    // which a whole reading joins to it.
    if (!FileFacts::endsWithLineEnd(path, e.contentSize))
        return std::nullopt;
    // Its days would fall otherwise than the record's did.
    if (from->timeZone != FileFacts::currentTimeZone()) {
        if (note)
            note(ImportTexts::readWholeNote(path, ImportTexts::otherZone(from->timeZone)));
        return std::nullopt;
    }
    return from;
}

bool ImportBatch::continueFile(const QString& path, TargetTable target, std::unique_ptr<PreparedLog> onward,
                               const Continuable& from, BatchResult& result, const std::function<void()>& over,
                               const std::function<bool(const LedgerEntry&)>& grownWanted)
{
    if (onward->stats().unendedBytes > 0) {
        const QString text = ImportTexts::unendedNote(path);
        result.unended << path;
        progress.status(text);
        if (note)
            note(text);
    }
    // No new whole line: the file is the record's content still, with a longer unended line.
    if (onward->facts().contentSize == from.entry.contentSize) {
        result.skipped.push_back({path, from.entry, false});
        if (note)
            note(ImportLedger::skippedNote(path, from.entry));
        return true;
    }
    // Asked before the transaction, as for a file read whole: "Нет" keeps the import as it was.
    if (!grownWanted(from.entry)) {
        result.skipped.push_back({path, from.entry, true});
        return true;
    }
    Transaction tx(db, writeTables(target));
    over();
    users.refreshForImport();
    // Another program may have read the file on, or undone its import, meanwhile.
    std::optional<Continuable> now = ImportLedger::findContinuable(db, target, path);
    if (!now || now->entry.id != from.entry.id)
        return false;
    if (now->entry.contentSize != from.entry.contentSize) {
        if (now->entry.contentSize >= onward->facts().contentSize) {
            result.skipped.push_back({path, now->entry, false});
            if (note)
                note(ImportLedger::skippedNote(path, now->entry));
            return true;
        }
        // Read on from its new end, under the lock, so the same bytes are never added twice.
        onward = continueLogFile(path, target, progress, options, now->from);
        if (!onward)
            return false;
    }
    db.emptyStaging();
    ImportedFile done{path, {}, now->entry.id, std::nullopt};
    done.continued = true;
    done.stats = onward->write(db, users, now->entry.id);
    if (!ImportLedger::extend(db, *now, onward->facts(), done.stats))
        throw ImportError(path, 0, ImportTexts::kChanged, ImportError::Cause::Database);
    tx.commit();
    over();
    if (note)
        note(ImportTexts::continuedNote(path, done.stats.lines));
    result.files.push_back(done);
    return true;
}

namespace ImportTexts {

QString readWholeNote(const QString& path, const QString& reason)
{
    return QStringLiteral("Файл ") + path + QStringLiteral(" дополнен и прочитан целиком: ") + reason +
           QLatin1Char('.');
}

QString otherZone(const QString& zone)
{
    return QStringLiteral("дни прежнего импорта считались в другом часовом поясе (") + zone +
           QStringLiteral("), прежний импорт заменен");
}

QString continuedNote(const QString& path, std::int64_t lines)
{
    return QStringLiteral("Файл ") + path + QStringLiteral(" дополнен: добавлено строк ") + QString::number(lines);
}

QString waitingNote(int busyWaitMs)
{
    const QString limit = busyWaitMs >= 60000 && busyWaitMs % 60000 == 0
                              ? QString::number(busyWaitMs / 60000) + QStringLiteral(" мин.")
                              : QString::number((busyWaitMs + 999) / 1000) + QStringLiteral(" с");
    return QStringLiteral("База данных занята другой программой: импорт ждет ее освобождения (не дольше ") + limit +
           QStringLiteral(")");
}

QString importAgainQuestion(const QString& path, const QString& name, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + name + QStringLiteral(" уже импортирован ") + earlier.shownTime() +
           ImportLedger::underEarlierName(path, earlier) + QStringLiteral(" (записей: ") +
           QString::number(earlier.rows) + QStringLiteral("). Импортировать его еще раз?");
}

QString startQuestion(const QString& name, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + name + QStringLiteral(" совпадает с началом файла ") + earlier.name +
           QStringLiteral(", импортированного ") + earlier.shownTime() + QStringLiteral(". Импортировать его еще раз?");
}

QString replaceQuestion(const QString& name, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + name + QStringLiteral(" дополнен после импорта ") + earlier.shownTime() +
           QStringLiteral(". Заменить прежний импорт новым?");
}

QString replacedNote(const QString& path, const LedgerEntry& earlier)
{
    return QStringLiteral("Файл ") + path + QStringLiteral(" дополнен после импорта ") + earlier.shownTime() +
           QStringLiteral(": прежний импорт (записей: ") + QString::number(earlier.rows) +
           QStringLiteral(") заменен новым.");
}

QString badLinesNote(const QString& path, const ImportStats& stats)
{
    const std::int64_t first = stats.badSample.empty() ? 0 : stats.badSample.front().line;
    return QStringLiteral("Файл ") + path + QStringLiteral(": ") + skippedBadLines(stats.badLines, first);
}

QString unendedNote(const QString& path)
{
    return QStringLiteral("Последняя строка файла ") + path + QStringLiteral(" не дописана и пока не учтена.");
}

QString undoQuestion(const LedgerEntry& entry)
{
    return QStringLiteral("Отменить импорт файла ") + entry.name + QStringLiteral(" от ") + entry.shownTime() +
           QStringLiteral("? Будет удалено записей: ") + QString::number(entry.rows) + QLatin1Char('.');
}

QString undoneStatus(const LedgerEntry& entry, std::int64_t rows)
{
    return QStringLiteral("Импорт файла ") + entry.name + QStringLiteral(" отменен, удалено записей: ") +
           QString::number(rows);
}

} // namespace ImportTexts

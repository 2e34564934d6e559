#pragma once

#include "import/ImportLedger.h"
#include "import/LogImport.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class Database;
class UserDirectory;
struct Progress;

struct ImportedFile
{
    QString path;
    ImportStats stats;
    std::int64_t importId = 0;
    // The earlier import of the file's first part that this one replaced.
    std::optional<LedgerEntry> replaced;
    // The file was read on from the end of its record importId: stats are the part added.
    bool continued = false;
};

// A file left out because the ledger holds it (or the part it has grown from, or a file it is the start of)
// already.
struct SkippedFile
{
    QString path;
    LedgerEntry earlier;
    // A file grown since its import, whose earlier import was kept ("Нет" to replacing it).
    bool grown = false;
};

struct BatchResult
{
    // The files imported whole, in order.
    QVector<ImportedFile> files;
    QVector<SkippedFile> skipped;
    // The files whose last line had no line end yet: it was left for a later import.
    QStringList unended;
    // Seconds from the start of the batch to the end of its last file.
    double seconds = 0;
    // The bad input that stopped the batch; the file it names left nothing behind.
    std::optional<ImportError> error;
    // The file before which the batch stopped because its wait for the database was cancelled.
    QString stoppedBefore;

    // "Пропущены (уже импортированы): " and the names of the files imported already, then on a line of its
    // own "Пропущены дополненные файлы (прежний импорт сохранен): " and those grown but kept as they were;
    // empty when none was skipped.
    QString skippedText(const QString& lineBreak = QStringLiteral("\r\n")) const;
    // What the end of the batch says besides the time: the skipped files, then a line per unended last line
    // (ImportTexts::unendedNote) and one per file whose bad lines were skipped (ImportTexts::badLinesNote); empty
    // when there is nothing to say.
    QString notesText(const QString& lineBreak = QStringLiteral("\r\n")) const;
    // What the error says, and after a database failure or a cancelled wait also the files that are in:
    // "Импортированы полностью: " and their names, or "нет". Empty when the batch went through.
    QString message(const QString& lineBreak = QStringLiteral("\r\n")) const;
};

// The import batch of the dialog and of the command line: the user directory loaded once, and for
// each file in turn the file read, digested and paired, the ledger asked, and then Tm emptied and the
// file written in a transaction of its own, so a file is in the traffic table whole or not at all and
// no question waits while the file is locked.
inline constexpr int kImportBusyWaitMs = 10 * 60 * 1000;

struct ImportBatch
{
    Database& db;
    UserDirectory& users;
    const Progress& progress;
    // The target table, asked at the start of every file; the main one when not given.
    std::function<TargetTable()> table;
    // Told before each file, with its place in the list.
    std::function<void(int index, const QString& path)> fileStarting;
    ImportOptions options;
    // Asked when the ledger holds the same content for the table: true imports it once more. Not given: skipped.
    std::function<bool(const QString& path, const LedgerEntry& earlier)> importAgain = nullptr;
    // Asked when the file's content is the start of a recorded import's: true imports it all the same.
    // Not given: skipped.
    std::function<bool(const QString& path, const LedgerEntry& earlier)> importStart = nullptr;
    // Asked when the file has grown from a recorded import: true replaces that one (or, where the file is read on
    // from the record's end, adds the new part into it). Not given: replaced (or added).
    std::function<bool(const QString& path, const LedgerEntry& earlier)> replaceGrown = nullptr;
    // What happened to a file beyond its import (skipped, replaced), as a line for standard error.
    std::function<void(const QString& text)> note = nullptr;
    // A file that another program holds is waited for this long: that one may be importing a log of
    // millions of lines. The other commands keep the usual 10 s.
    int busyWaitMs = kImportBusyWaitMs;
    // Told once a wait has lasted busyNoticeMs; the status line where not given.
    std::function<void(const QString& text)> waiting = nullptr;
    // The command line says it after 2 s, when a short wait is no news; a window says it at once.
    int busyNoticeMs = 2000;
    // Asked while the batch waits for the database: true gives the wait up, and the batch stops before the
    // file it waited for.
    std::function<bool()> cancelWait = nullptr;
    // Told when a wait that `waiting` was told of is over, however it ended.
    std::function<void()> waitOver = nullptr;

    // Bad input, and a database failure while a file is imported, end the batch with BatchResult::error;
    // a failure before the first file is thrown. Either way the user directory is cleared at the end, as
    // after every batch.
    BatchResult run(const QStringList& paths);

private:
    // The record a grown file is read on into: the newest of its path, whose end the file still has as it was;
    // none where the file is read whole (said where the record cannot be gone on from).
    std::optional<Continuable> continuable(const QString& path, TargetTable target);
    // The new part written into the record in a transaction of its own; false (nothing written) where the record
    // went meanwhile, and the file is read whole instead.
    bool continueFile(const QString& path, TargetTable target, std::unique_ptr<PreparedLog> onward,
                      const Continuable& from, BatchResult& result, const std::function<void()>& over,
                      const std::function<bool(const LedgerEntry&)>& grownWanted);
};

namespace ImportTexts {
// `path` is the file's whole path, `name` as it is shown.
QString importAgainQuestion(const QString& path, const QString& name, const LedgerEntry& earlier);
// "Файл NAME совпадает с началом файла NAME, импортированного WHEN. Импортировать его еще раз?"
QString startQuestion(const QString& name, const LedgerEntry& earlier);
QString replaceQuestion(const QString& name, const LedgerEntry& earlier);
QString replacedNote(const QString& path, const LedgerEntry& earlier);
// "Последняя строка файла " + path + " не дописана и пока не учтена."
QString unendedNote(const QString& path);
inline const QString kNoState =
    QStringLiteral("состояние его прежнего импорта не сохранено или записано другой версией программы");
// "дни прежнего импорта считались в другом часовом поясе (ZONE), прежний импорт заменен"
QString otherZone(const QString& zone);
// "Файл PATH дополнен и прочитан целиком: REASON."
QString readWholeNote(const QString& path, const QString& reason);
// "Файл PATH дополнен: добавлено строк N"
QString continuedNote(const QString& path, std::int64_t lines);
// "Файл " + path + ": Пропущено нераспознанных строк: N (первая: строка L)"
QString badLinesNote(const QString& path, const ImportStats& stats);
QString undoQuestion(const LedgerEntry& entry);
QString undoneStatus(const LedgerEntry& entry, std::int64_t rows);
// Said when the import has waited 2 s for another program's lock.
QString waitingNote(int busyWaitMs);
} // namespace ImportTexts

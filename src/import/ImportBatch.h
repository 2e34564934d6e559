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
};

// A file left out because the ledger holds it (or the part it has grown from) already.
struct SkippedFile
{
    QString path;
    LedgerEntry earlier;
};

struct BatchResult
{
    // The files imported whole, in order.
    QVector<ImportedFile> files;
    QVector<SkippedFile> skipped;
    // Seconds from the start of the batch to the end of its last file.
    double seconds = 0;
    // The bad input that stopped the batch; the file it names left nothing behind.
    std::optional<ImportError> error;

    // "Пропущены (уже импортированы): " and the names, or empty when none was skipped.
    QString skippedText() const;
};

// The import batch of the dialog and of the command line: the user directory loaded once, and for
// each file in turn the file read, digested and paired, the ledger asked, and then Tm emptied and the
// file written in a transaction of its own, so a file is in the traffic table whole or not at all and
// no question waits while the file is locked.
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
    // Asked when the file has grown from a recorded import: true replaces that one. Not given: replaced.
    std::function<bool(const QString& path, const LedgerEntry& earlier)> replaceGrown = nullptr;
    // What happened to a file beyond its import (skipped, replaced), as a line for standard error.
    std::function<void(const QString& text)> note = nullptr;

    // Bad input ends the batch with BatchResult::error; a database failure is thrown. Either way the
    // user directory is cleared at the end, as after every batch.
    BatchResult run(const QStringList& paths);
};

namespace ImportTexts {
QString importAgainQuestion(const QString& name, const LedgerEntry& earlier);
QString replaceQuestion(const QString& name, const LedgerEntry& earlier);
QString replacedNote(const QString& path, const LedgerEntry& earlier);
QString undoQuestion(const LedgerEntry& entry);
QString undoneStatus(const LedgerEntry& entry, std::int64_t rows);
} // namespace ImportTexts

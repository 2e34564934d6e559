#pragma once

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
};

struct BatchResult
{
    // The files imported whole, in order.
    QVector<ImportedFile> files;
    // Seconds from the start of the batch to the end of its last file.
    double seconds = 0;
    // The bad input that stopped the batch; the file it names left nothing behind.
    std::optional<ImportError> error;
};

// The import batch of the dialog and of the command line: the user directory loaded once, and for
// each file in turn Tm emptied and the file imported in a transaction of its own, so a file is in
// the traffic table whole or not at all.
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

    // Bad input ends the batch with BatchResult::error; a database failure is thrown. Either way the
    // user directory is cleared at the end, as after every batch.
    BatchResult run(const QStringList& paths);
};

#pragma once

#include "data/Location.h"

#include <QString>

#include <functional>

namespace Maintenance {

struct BackupOptions
{
    // How long to wait for another program's lock before giving up.
    int busyTimeoutMs = 10000;
    // Pages copied per step; -1 copies the whole file in one step, under one read snapshot.
    int pagesPerStep = -1;
    // Runs after every step that left pages to copy.
    std::function<void()> stepDone;
};

struct BackupResult
{
    bool written = false;
    // Why not, in Russian, without a final full stop.
    QString reason;

    // "Резервная копия не создана: <reason>."
    QString failureMessage() const;
};

// Writes a consistent copy of the database at source into a new file target, through the
// engine's online backup, while other programs may read and write the source. The copy is
// made under a temporary name beside target, integrity-checked, made private to its owner and
// only then given its name; an existing target is never replaced, and on any failure no file
// is left behind. Never throws.
BackupResult backupDatabase(const Location& source, const QString& target, const BackupOptions& options = {});

} // namespace Maintenance

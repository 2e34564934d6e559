#pragma once

#include "data/Location.h"

#include <QString>
#include <QStringList>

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
    // The names of the other targets in target's folder whose killed work files are this run's to remove
    // too (a job's backups, each under a name of its own); none where empty.
    std::function<bool(const QString& fileName)> sameKind;
};

struct BackupResult
{
    bool written = false;
    // Why not, in Russian, without a final full stop.
    QString reason;
    // What the run cleaned up on its way, whole sentences: the work files of earlier backups to the same
    // target that were killed mid-copy.
    QStringList notes;

    // "Резервная копия не создана: <reason>."
    QString failureMessage() const;
};

// Writes a consistent copy of the database at source into a new file target, through the
// engine's online backup, while other programs may read and write the source. The copy is
// made under a work file's name beside target (target.XXXXXX.part, locked while the copy runs),
// integrity-checked, made private to its owner and only then given its name; an existing target is
// never replaced, and on any failure no file is left behind. Work files of earlier backups to the
// same target (or to a target of options.sameKind) that were killed are removed first, and said so in
// notes. Never throws.
BackupResult backupDatabase(const Location& source, const QString& target, const BackupOptions& options = {});

} // namespace Maintenance

#pragma once

#include <QString>
#include <QStringList>

namespace Maintenance {

struct RestoreOptions
{
    // How long to wait for another program's lock on the database before refusing.
    int busyTimeoutMs = 3000;
};

struct RestoreResult
{
    bool restored = false;
    // Why not, in Russian, without a final full stop.
    QString reason;
    // What was done, one line each, in order.
    QStringList steps;

    // "База данных не восстановлена: <reason>."
    QString failureMessage() const;
};

// Why the backup cannot be taken before it is read at all (not there, no file, a log beside it that holds part
// of it), in Russian without a final full stop; "" where it can.
QString backupFileRefusal(const QString& backup);

// Puts the backup in the database's place. The backup must be a whole database of this program; the
// database must be held by no other program. The old file keeps its data (its write-ahead log folded in
// where it can be, or with its log files beside it where it cannot) under the first free name of
// database.before-restore, .before-restore.2, ...; the backup is copied beside the database, checked,
// given the old file's mode and group (and owner, run as root) and renamed over it in one step, so the
// name never stands for half a file and no log of the old file is left to be read into the new one. A
// refusal or failure changes nothing. Never throws.
RestoreResult restoreDatabase(const QString& database, const QString& backup, const RestoreOptions& options = {});

} // namespace Maintenance

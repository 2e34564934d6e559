#pragma once

#include "data/Location.h"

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
    // Where the refusal is a whole message of its own (what to do about the backup), that message.
    QString message;
    // What was done, one line each, in order.
    QStringList steps;

    // "База данных не восстановлена: <reason>.", or the refusal's own message.
    QString failureMessage() const;
};

// Why the backup cannot be taken before it is read at all (not there, no file, a log beside it that holds part
// of it), in Russian without a final full stop; "" where it can.
QString backupFileRefusal(const QString& backup);

// The refusals of a backup that holds objects the program did not make (named), or that a newer version of the
// program made (marked with its schema's version): whole sentences.
QString foreignObjectsMessage(const QString& backup, const QStringList& names);
QString newerBackupMessage(const QString& backup, int version);

// Puts the backup in the database's place. The backup must be a whole database of this program; the
// database must be held by no other program. The old file keeps its data (its write-ahead log folded in
// where it can be, or with its log files beside it where it cannot) under the first free name of
// database.before-restore, .before-restore.2, ...; the backup is copied beside the database, checked,
// given the old file's mode and group (and owner, run as root) and renamed over it in one step, so the
// name never stands for half a file and no log of the old file is left to be read into the new one. A backup
// holding what no version of the program's schema defines, or made by a newer version, is refused. A
// refusal or failure changes nothing. Never throws.
RestoreResult restoreDatabase(const Location& database, const QString& backup, const RestoreOptions& options = {});

} // namespace Maintenance

#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The backups the nightly job keeps in its folder: named by the moment they were made, given the
// database's group to read, and the oldest removed beyond a count. Only files of that name pattern are
// ever removed.
namespace KeptBackups {

// "kelvora-YYYY-MM-DDTHHMMSS.mdb", local time.
QString fileName(const QDateTime& when);
bool isBackupName(const QString& name);

// The backup gets the database's group and the database's mode without its write bits (0660 gives 0440);
// a database only its owner reads leaves the backup as it is (0600). Empty on success, else why not; the
// backup then stays readable by its owner only.
QString shareLikeDatabase(const QString& backup, const QString& database);

struct Pruned
{
    QStringList removed;
    // Files that should have gone and could not be removed.
    QStringList failed;
};
// Removes the oldest of the folder's backups (by name, which is by time) beyond `keep`.
Pruned removeBeyond(const QString& folder, int keep);

} // namespace KeptBackups

/*
 * Names the dated backups, opens them to the readers of the database and deletes the oldest beyond
 * a count. The name carries the rule: its parts have fixed widths and run from year to second, so
 * sorting by text sorts by time, and removal considers only names isBackupName accepts. Failures
 * are returned to the caller, as a reason or a list.
 */
#include "maintenance/KeptBackups.h"

#include "data/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace KeptBackups {

QString fileName(const QDateTime& when)
{
    // The time is written without colons, which Windows forbids in file names: 07:08:09 becomes
    // T070809. A change here must be matched in isBackupName, or new backups would never be
    // pruned.
    return QStringLiteral("kelvora-") + when.toString(QStringLiteral("yyyy-MM-ddTHHmmss")) + QStringLiteral(".mdb");
}

bool isBackupName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^kelvora-\\d{4}-\\d{2}-\\d{2}T\\d{6}\\.mdb$"));
    return pattern.match(name).hasMatch();
}

QString shareLikeDatabase(const QString& backup, const QString& database)
{
    const QFileDevice::Permissions source = QFile::permissions(database);
    const QFileDevice::Permissions others =
        source & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther);
    if (!others)
        return QString();
#ifdef Q_OS_UNIX
    // The group first: a mode that lets the group read must never meet a group that is not the database's.
    struct stat db;
    struct stat copy;
    const QByteArray dbName = QFile::encodeName(database);
    const QByteArray copyName = QFile::encodeName(backup);
    if (::stat(dbName.constData(), &db) != 0 || ::stat(copyName.constData(), &copy) != 0)
        return QStringLiteral("не удалось узнать группу файла (%1)").arg(systemReason(errno));
    // An owner of -1 tells chown to leave the owner alone; only the group changes, and only where
    // it differs.
    if (copy.st_gid != db.st_gid && ::chown(copyName.constData(), static_cast<uid_t>(-1), db.st_gid) != 0)
        return QStringLiteral("не удалось передать копию группе базы данных (%1)").arg(systemReason(errno));
#endif
    // 0664 gives 0444. A database at 0620 gets past the early return by its group write bit, yet
    // gives 0400, as no one but the owner may read it.
    const QFileDevice::Permissions mode =
        QFileDevice::ReadOwner | (source & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    if (!QFile::setPermissions(backup, mode))
        return QStringLiteral("не удалось задать права доступа к копии");
    return QString();
}

Pruned removeBeyond(const QString& folder, int keep)
{
    Pruned result;
    QStringList names;
    const QDir dir(folder);
    // Links are not followed or removed: what they point at is not this job's.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden))
        if (isBackupName(info.fileName()))
            names << info.fileName();
    std::sort(names.begin(), names.end());
    // With 5 names and keep 3, i takes 0 and 1, so the two oldest go; with 3 names or fewer none
    // does. A file that cannot be removed is reported, and no newer one goes in its place.
    for (qsizetype i = 0; i + keep < names.size(); ++i) {
        const QString path = dir.filePath(names[i]);
        if (QFile::remove(path))
            result.removed << path;
        else
            result.failed << path;
    }
    return result;
}

} // namespace KeptBackups

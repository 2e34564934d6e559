/*
 * Tells whether a path can be reached and its folder written, and words the refusal for the user.
 * On Unix the system is asked directly through stat and access, elsewhere through QFileInfo.
 * Nothing is cached, so an answer holds only for the moment of the call.
 */
#include "data/FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace FileAccess {

State stateOf(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return State::Present;
    // stat needs search permission on the folders, not read permission on the file, so an
    // unreadable file in an open folder is Present. Any errno other than EACCES counts as Missing.
    return errno == EACCES ? State::Denied : State::Missing;
#else
    return QFileInfo::exists(path) ? State::Present : State::Missing;
#endif
}

bool isDeniedError(int systemError)
{
#ifdef Q_OS_WIN
    return systemError == ERROR_ACCESS_DENIED || systemError == EACCES;
#else
    return systemError == EACCES || systemError == EPERM;
#endif
}

bool inPackageFolder(const QString& path)
{
#ifdef KELVORA_DATABASE_PATH
    const QString folder = QFileInfo(QStringLiteral(KELVORA_DATABASE_PATH)).absolutePath();
    // Compared as cleaned text: symbolic links are not resolved, and a file in a subfolder does
    // not match.
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(folder);
#else
    (void)path;
    return false;
#endif
}

QString deniedMessage(const QString& path)
{
    return deniedMessage(path, inPackageFolder(path));
}

QString deniedMessage(const QString& path, bool inPackage)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (inPackage)
        return QStringLiteral("Нет доступа к базе данных ") + shown +
               QStringLiteral(": нужно состоять в группе kelvora (после добавления в группу выйдите из системы и "
                              "войдите снова).");
    return QStringLiteral("Нет доступа к файлу ") + shown + QLatin1Char('.');
}

// A folder that does not exist also counts as closed.
bool folderClosedForWriting(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
#ifdef Q_OS_UNIX
    // The system's own answer knows read-only mounts and root's rights, which the mode bits do not tell.
    return ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
#else
    return !QFileInfo(folder).isWritable();
#endif
}

} // namespace FileAccess

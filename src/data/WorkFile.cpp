#include "data/WorkFile.h"

#include "data/DbError.h"
#include "data/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kRandomChars = 6;
constexpr int kAttempts = 100;

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseInsensitive;
using Handle = HANDLE;
const Handle kNoHandle = INVALID_HANDLE_VALUE;

Handle handleOf(std::intptr_t value)
{
    return reinterpret_cast<Handle>(value);
}

std::intptr_t valueOf(Handle h)
{
    return reinterpret_cast<std::intptr_t>(h);
}

// The engine locks bytes from 1 GiB on; ours lies far beyond any of them and any file's end.
bool lockHandle(Handle h)
{
    OVERLAPPED where = {};
    where.OffsetHigh = 0x7fffffff;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

// A file another run removed while we were taking its lock waits only for our handle to go.
bool stillNamed(Handle h, const QString&)
{
    FILE_STANDARD_INFO info = {};
    return GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && !info.DeletePending &&
           !info.Directory;
}

// Shared for deleting too, so the file can be renamed or removed while we hold it.
Handle openHandle(const QString& path, bool create)
{
    return CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                       GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

bool existsError()
{
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

QString lastError()
{
    return systemReason(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

void closeHandle(Handle h)
{
    CloseHandle(h);
}
#else
constexpr Qt::CaseSensitivity kNameCase = Qt::CaseSensitive;
using Handle = int;
constexpr Handle kNoHandle = -1;

Handle handleOf(std::intptr_t value)
{
    return static_cast<Handle>(value);
}

std::intptr_t valueOf(Handle fd)
{
    return fd;
}

// The whole-file lock is apart from the engine's byte-range locks: neither disturbs the other.
bool lockHandle(Handle fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The name still leads to the file we locked: another run did not remove it meanwhile.
bool stillNamed(Handle fd, const QString& path)
{
    struct stat open = {};
    struct stat named = {};
    return fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

Handle openHandle(const QString& path, bool create)
{
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    const Handle fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    // A umask may have taken the owner's own bits away.
    if (fd >= 0 && create)
        fchmod(fd, 0600);
    return fd;
}

bool existsError()
{
    return errno == EEXIST;
}

QString lastError()
{
    return systemReason(errno);
}

void closeHandle(Handle fd)
{
    ::close(fd);
}
#endif

QString randomChars()
{
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString out;
    for (int i = 0; i < kRandomChars; ++i)
        out += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
    return out;
}

bool isAsciiAlnum(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

} // namespace

WorkFile::WorkFile(const QString& target, const QString& suffix)
{
    if (makeLockedThenNamed(target, suffix))
        return;
    QString reason;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = target + QLatin1Char('.') + randomChars() + suffix;
        const Handle h = openHandle(path, true);
        if (h == kNoHandle) {
            if (existsError())
                continue;
            reason = lastError();
            break;
        }
        // Another run sweeping the folder may have taken the new file for debris before we locked it:
        // it is gone or going then, and we try another name.
        if (lockHandle(h) && stillNamed(h, path)) {
            m_path = path;
            m_handle = valueOf(h);
            return;
        }
        closeHandle(h);
    }
    if (reason.isEmpty())
        reason = QStringLiteral("нет свободного имени");
    throw DbError(
        DbCode::CantOpen,
        QStringLiteral("не удалось создать файл рядом с %1 (%2)").arg(QDir::toNativeSeparators(target), reason));
}

bool WorkFile::makeLockedThenNamed(const QString& target, const QString& suffix)
{
#ifdef Q_OS_LINUX
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    // A file system without unnamed files refuses: the named way then.
    const Handle fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    fchmod(fd, 0600);
    if (!lockHandle(fd)) {
        closeHandle(fd);
        return false;
    }
    // The unnamed file takes a name through its descriptor's entry, never replacing an existing file.
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = target + QLatin1Char('.') + randomChars() + suffix;
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) ==
            0) {
            m_path = path;
            m_handle = valueOf(fd);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    closeHandle(fd);
    return false;
#else
    Q_UNUSED(target);
    Q_UNUSED(suffix);
    return false;
#endif
}

WorkFile::~WorkFile()
{
    release();
}

void WorkFile::release()
{
    if (m_path.isEmpty())
        return;
    // Closing the handle gives its lock up.
    closeHandle(handleOf(m_handle));
    m_path.clear();
}

bool WorkFile::lockExisting(const QString& path)
{
    const Handle h = openHandle(path, false);
    if (h == kNoHandle)
        return false;
    if (!lockHandle(h) || !stillNamed(h, path)) {
        closeHandle(h);
        return false;
    }
    m_path = path;
    m_handle = valueOf(h);
    return true;
}

bool WorkFile::remove() const
{
    bool gone = true;
    // The file that bears the name goes last: a run killed meanwhile leaves it for the next one to find.
    for (const char* journal : {"-journal", "-wal", "-shm", ""}) {
        const QString file = m_path + QLatin1String(journal);
        QFile::remove(file);
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            gone = false;
    }
    return gone;
}

WorkFile::Move WorkFile::moveTo(const QString& target) const
{
    // Not QFile::rename: where the system refuses because the target exists, it copies over that file.
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(m_path).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()), 0))
        return Move::Moved;
    return existsError() ? Move::Exists : Move::Failed;
#else
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(target);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Move::Moved;
    if (errno == EEXIST)
        return Move::Exists;
    // A file system that cannot do it so: the link below is as safe.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return Move::Failed;
#endif
    // A second name fails where the target exists; the work file's own name then goes.
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EEXIST ? Move::Exists : Move::Failed;
    ::unlink(from.constData());
    return Move::Moved;
#endif
}

bool WorkFile::isWorkName(const QString& fileName, const QString& targetName, const QString& suffix)
{
    if (fileName.size() != targetName.size() + 1 + kRandomChars + suffix.size() ||
        !fileName.startsWith(targetName + QLatin1Char('.'), kNameCase) || !fileName.endsWith(suffix, kNameCase))
        return false;
    const qsizetype start = targetName.size() + 1;
    for (qsizetype i = start; i < start + kRandomChars; ++i) {
        if (!isAsciiAlnum(fileName[i]))
            return false;
    }
    return true;
}

std::vector<std::unique_ptr<WorkFile>> WorkFile::leftovers(const QString& target, const QString& suffix)
{
    const QFileInfo info(target);
    const QString targetName = info.fileName();
    return leftoversIn(
        info.path(), [&targetName](const QString& name) { return name.compare(targetName, kNameCase) == 0; }, suffix);
}

std::vector<std::unique_ptr<WorkFile>>
WorkFile::leftoversIn(const QString& path, const std::function<bool(const QString&)>& isTarget, const QString& suffix)
{
    const QDir folder(path);
    std::vector<std::unique_ptr<WorkFile>> found;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        // The target's name is what stands before the dot, the random letters and the suffix.
        const qsizetype targetLength = name.size() - suffix.size() - 1 - kRandomChars;
        if (targetLength <= 0)
            continue;
        const QString targetName = name.left(targetLength);
        if (!isWorkName(name, targetName, suffix) || !isTarget(targetName))
            continue;
        std::unique_ptr<WorkFile> file(new WorkFile);
        if (file->lockExisting(folder.filePath(name)))
            found.push_back(std::move(file));
    }
    return found;
}

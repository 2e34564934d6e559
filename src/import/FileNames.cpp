/*
 * Translates file names between the disk's bytes and text, and lists, examines and opens files by
 * that text. On Unix the text alone does not tell which encoding the bytes had, so toNative()
 * looks at the disk to decide. regularFiles() gives names through fromNative(), while
 * openForReading() and status() go back through toNative(), so a listed name leads to its file
 * again. Elsewhere QFile and QDir do this work.
 */
#include "import/FileNames.h"

#include "import/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileNames {

// "access.log.12.gz" passes; ".log" does not, having nothing before the dot, nor does
// "access.log-123", whose number is not eight digits long.
bool isLogName(const QString& name)
{
    // logrotate's two ways of naming the old logs: a number, or the day with dateext.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.log(\\.[0-9]+|-[0-9]{8})?(\\.gz)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

#ifdef Q_OS_UNIX
namespace {

bool isUtf8(const QByteArray& bytes)
{
    // Invalid sequences decode to U+FFFD, so they do not come back as the same bytes.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QString componentFromNative(const QByteArray& part)
{
    return isUtf8(part) ? QString::fromUtf8(part) : Cp1251::decode(std::string_view(part.constData(), part.size()));
}

// lstat, so a link counts as present even when its target is gone: the question is whether the
// name is taken.
bool present(const QByteArray& native)
{
    struct stat st;
    return ::lstat(native.constData(), &st) == 0;
}

} // namespace

QString fromNative(const QByteArray& bytes)
{
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes);
    // Part by part: a UTF-8 folder may hold a Windows-1251 name.
    const QList<QByteArray> parts = bytes.split('/');
    QString out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += QLatin1Char('/');
        out += componentFromNative(parts[i]);
    }
    return out;
}

// The UTF-8 name wins where both forms exist. A part found in neither form stays UTF-8 too.
QByteArray toNative(const QString& path)
{
    QByteArray utf8 = path.toUtf8();
    if (path.isEmpty() || present(utf8))
        return utf8;
    const QStringList parts = path.split(QLatin1Char('/'));
    QByteArray built;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            built += '/';
        const QByteArray asUtf8 = parts[i].toUtf8();
        const QByteArray asCp1251 = Cp1251::encode(parts[i]);
        // Plain ASCII is the same in both forms; bytes that are valid UTF-8 would have been read
        // as UTF-8; and the way back rules out characters that encode() turned into "?".
        const bool mayBeCp1251 = asCp1251 != asUtf8 && !isUtf8(asCp1251) && componentFromNative(asCp1251) == parts[i];
        // built holds the real bytes of the parts before this one, so the look-up happens in the
        // folder that is really there.
        if (mayBeCp1251 && !present(built + asUtf8) && present(built + asCp1251))
            built += asCp1251;
        else
            built += asUtf8;
    }
    return built;
}

bool openForReading(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    const QByteArray native = toNative(path);
    // QFile takes its name as text, so a name in other bytes is opened by descriptor. The file
    // owns that descriptor only once open() succeeds; until then it is closed here.
    if (native != path.toUtf8()) {
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
                return true;
            ::close(fd);
        }
    }
    // Also reached when the descriptor way failed, so that the file gets an errorString() of its
    // own.
    file.setFileName(path);
    return file.open(mode);
}

Status status(const QString& path)
{
    Status s;
    struct stat st;
    // stat follows links, so a link to a regular file counts as regular. On failure the defaults
    // stand: not there, size 0, no time.
    if (::stat(toNative(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.size = static_cast<std::int64_t>(st.st_size);
#ifdef Q_OS_LINUX
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
#else
    const qint64 ms = qint64(st.st_mtime) * 1000;
#endif
    s.modified = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    return s;
}

std::optional<QStringList> regularFiles(const QString& folder)
{
    QStringList names;
    const QByteArray native = toNative(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return std::nullopt;
    const QByteArray prefix = native.endsWith('/') ? native : native + '/';
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        struct stat st;
        // An entry that vanished since it was read, or a link leading nowhere, is passed over.
        if (::stat((prefix + name).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(fromNative(name));
    }
    ::closedir(dir);
    // readdir gives the entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

#else

QString fromNative(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}

QByteArray toNative(const QString& path)
{
    return QFile::encodeName(path);
}

bool openForReading(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    file.setFileName(path);
    return file.open(mode);
}

Status status(const QString& path)
{
    const QFileInfo info(path);
    return {info.exists(), info.isFile(), info.size(), info.lastModified()};
}

std::optional<QStringList> regularFiles(const QString& folder)
{
    const QDir dir(folder);
    // entryList() is empty for an unreadable folder as for an empty one, so the two are told apart
    // first.
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    return dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

#endif

QStringList logFiles(const QString& folder)
{
    QStringList names;
    // A folder that cannot be read gives an empty list here, like one without logs.
    for (const QString& name : regularFiles(folder).value_or(QStringList()))
        if (isLogName(name))
            names << name;
    return names;
}

} // namespace FileNames

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QFile;

// Log file names as the administrator sees them. On POSIX a name is bytes: one that is not valid
// UTF-8 comes from a Windows share and is read as Windows-1251, and opening such a name finds the
// file by those bytes again. On Windows names are Unicode already and pass through unchanged.
namespace FileNames {

// A name (or path) of bytes from the system, as shown and kept.
QString fromNative(const QByteArray& bytes);
// The bytes naming the file on disk: the UTF-8 form, or where no such file is, the Windows-1251
// form of each part of the path that exists only so.
QByteArray toNative(const QString& path);
// Opens the file for reading by its real name; false with file's errorString() set otherwise.
bool openForReading(QFile& file, const QString& path, QIODevice::OpenMode mode);

struct Status
{
    bool exists = false;
    // A regular file, or a link to one.
    bool regular = false;
    std::int64_t size = 0;
    QDateTime modified;
};
Status status(const QString& path);

// The names of the regular files in the folder (and links to them), hidden ones left out, in name order;
// nullopt when the folder cannot be read.
std::optional<QStringList> regularFiles(const QString& folder);
// Whether a file name is a log's, in any letter case: "*.log", a rotated one ("*.log.N",
// "*.log-YYYYMMDD"), and any of these compressed ("*.gz").
bool isLogName(const QString& name);
// The names of the regular files of the folder that isLogName takes, hidden ones left out, in name order.
QStringList logFiles(const QString& folder);

} // namespace FileNames

#include "data/FailureReason.h"

#include "data/DbError.h"
#include "data/Location.h"
#include "data/SystemReason.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>

namespace {

const QString kNoSpace = QStringLiteral("недостаточно места на диске");
const QString kNoMemory = QStringLiteral("недостаточно памяти");
const QString kNotFound = QStringLiteral("файл не найден");

// The system's own words for an error number, as Qt puts them into a file's error text.
QString systemText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

namespace {

QString engineReason(const DbError& error)
{
    // Whole sentences of their own, to go inside another.
    if (error.code() == DbCode::Denied || error.code() == DbCode::JournalBeside) {
        QString text = error.message().chopped(1);
        text[0] = text[0].toLower();
        return text;
    }
    if (error.code() == DbCode::Foreign || error.code() == DbCode::Server || error.code() == DbCode::Refused)
        return error.message().endsWith(QLatin1Char('.')) ? error.message().chopped(1) : error.message();
    if (error.code() == DbCode::CantOpenMissing)
        return kNotFound;
    if (error.code() == DbCode::FullDisk)
        return kNoSpace + QStringLiteral(" (%1)").arg(error.message());
    // The engine's SUM and the import's own sums say it alike.
    if (error.code() == DbCode::Overflow)
        return QStringLiteral("сумма байт не помещается в 64 бита");
    switch (error.primaryCode()) {
    case DbCode::Busy:
    case DbCode::Locked:
        return QStringLiteral("база данных занята другой программой");
    case DbCode::Full:
        return kNoSpace;
    case DbCode::NoMem:
        return kNoMemory;
    case DbCode::Corrupt:
    case DbCode::NotADb:
        return QStringLiteral("файл базы данных поврежден");
    case DbCode::Perm:
        return QStringLiteral("нет права записи в файл базы данных");
    case DbCode::ReadOnly:
        return QStringLiteral("база данных открыта только для чтения");
    case DbCode::CantOpen:
        return QStringLiteral("не удалось открыть файл (%1)").arg(error.message());
    case DbCode::IoErr:
        if (error.code() == DbCode::IoErrNoMem)
            return kNoMemory;
        return QStringLiteral("ошибка чтения или записи файла (%1)").arg(error.message());
    default:
        return QStringLiteral("ошибка базы данных (код %1: %2)").arg(error.code()).arg(error.message());
    }
}

} // namespace

QString failureReason(const DbError& error)
{
    // A server's message may quote the connection it was given.
    return maskPasswords(engineReason(error));
}

QString failureReason(const QIODevice& device)
{
    const QString text = device.errorString();
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    const QString path = file ? file->fileName() : QString();
    if (!path.isEmpty()) {
        if (file->error() == QFileDevice::OpenError && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink() &&
            text == systemText(ENOENT))
            return kNotFound;
        // Some systems lose the error number of a write that did not fit (a buffered write flushed at
        // close, a Windows volume): the volume itself tells.
        if (file->error() == QFileDevice::WriteError || file->error() == QFileDevice::ResizeError) {
            const QStorageInfo volume(QFileInfo(path).absolutePath());
            if (volume.isValid() && volume.isReady() && volume.bytesAvailable() == 0)
                return kNoSpace;
        }
    }
    return systemReason(text);
}

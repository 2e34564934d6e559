#include "import/ImportTypes.h"

#include "common/Progress.h"
#include "import/ContentDigest.h"
#include "import/FileNames.h"
#include "data/SystemReason.h"

#include <cmath>

ImportError::ImportError(const QString& path, std::int64_t line, const QString& what, Cause cause)
    : std::runtime_error("bad input"), m_path(path), m_line(line), m_reason(what), m_cause(cause)
{
}

QString ImportError::message(const QString& lineBreak) const
{
    const QString where = m_line > 0 ? QStringLiteral(", строка ") + QString::number(m_line) : QString();
    return QStringLiteral("Ошибка в файле ") + m_path + where + QStringLiteral(": ") + m_reason + QLatin1Char('.') +
           lineBreak + QStringLiteral("Файл не импортирован, импорт остановлен.");
}

QString ImportTexts::readFailure(const QString& reason)
{
    // The reason as the system or Qt wrote it, or the reading's own in Russian.
    return QStringLiteral("не удалось прочитать файл (") + systemReason(reason) + QLatin1Char(')');
}

void showReadProgress(const Progress& progress, const ImportOptions& options, const QString& path, std::int64_t done,
                      std::int64_t total, double elapsedSeconds)
{
    if (options.bytesRead)
        options.bytesRead(done, total);
    // No measurable time yet: no rate to show.
    const std::int64_t rate = elapsedSeconds > 0 ? std::llround(static_cast<double>(done) / elapsedSeconds) / 1024 : 0;
    progress.status(QStringLiteral("Загрузка файла ") + path + QStringLiteral(":  ") + QString::number(done / 1024) +
                    QLatin1Char('/') + QString::number(total / 1024) + QStringLiteral(" (") + QString::number(rate) +
                    QStringLiteral("Kbps)"));
}

FileFacts FileFacts::of(const QString& path, std::int64_t fileSize, const ContentDigest& digest)
{
    FileFacts f;
    f.fileSize = fileSize;
    f.fileModified = modifiedOf(path);
    f.contentSize = digest.size();
    f.digest = digest.digest();
    f.head = digest.head();
    f.marked = digest.taken();
    f.blocks = digest.blocks();
    return f;
}

QString FileFacts::modifiedOf(const QString& path)
{
    return FileNames::status(path).modified.toUTC().toString(Qt::ISODateWithMs);
}

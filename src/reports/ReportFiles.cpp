#include "reports/ReportFiles.h"

#include "data/FailureReason.h"
#include "common/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <stdexcept>

namespace ReportFiles {

const QString kAlphabet =
    QStringLiteral("1234567890qwertyuiop[]asdfghjklzxcvbnm1234567890QWERTYUIOP[]ASDFGHJKLZXCVBNM");

namespace {
// Far more than a free name ever needs; a folder where none can be made is an error, not a hang.
constexpr int kMaxDraws = 10000;
} // namespace

QString temporaryFolder()
{
#if defined(Q_OS_LINUX)
    QString folder = qEnvironmentVariable("TMPDIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
#else
    QString folder = QDir::tempPath();
#endif
    return Format::withTrailingSeparator(folder);
}

QString drawName(QRandomGenerator& generator)
{
    return drawBase(generator) + QStringLiteral(".html");
}

QString drawBase(QRandomGenerator& generator)
{
    QString name;
    for (int i = 0; i < 8; ++i)
        name += kAlphabet[static_cast<qsizetype>(generator.bounded(static_cast<quint32>(kAlphabet.size())))];
    return name;
}

NewFile createFile(const QString& folder, const QString& firstName, const QString& suffix, QRandomGenerator* generator)
{
    QRandomGenerator& gen = generator ? *generator : *QRandomGenerator::system();
    const QString dir = Format::withTrailingSeparator(folder);
    QString name = firstName.isEmpty() ? drawBase(gen) + suffix : firstName;
    for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
        const QString path = dir + name;
        auto file = std::make_unique<QFile>(path);
        // NewOnly is an exclusive create: it fails on anything standing there, a link included.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return {path, std::move(file)};
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            throw std::runtime_error(
                QStringLiteral("Не удалось создать файл отчета %1: %2").arg(path, failureReason(*file)).toStdString());
        name = drawBase(gen) + suffix;
    }
    throw std::runtime_error(
        QStringLiteral("Не удалось подобрать свободное имя файла отчета в %1").arg(dir).toStdString());
}

NewFile MakeReportPath(const QString& folder, QRandomGenerator* generator)
{
    return createFile(folder, QString(), QStringLiteral(".html"), generator);
}

} // namespace ReportFiles

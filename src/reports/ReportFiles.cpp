#include "reports/ReportFiles.h"

#include "data/FailureReason.h"
#include "common/Format.h"
#include "data/SystemReason.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <stdexcept>
#include <system_error>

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

NewFile createFile(const QString& folder, const QString& firstName, const QString& suffix, QRandomGenerator* generator,
                   QFileDevice::Permissions permissions)
{
    QRandomGenerator& gen = generator ? *generator : *QRandomGenerator::system();
    const QString dir = Format::withTrailingSeparator(folder);
    QString name = firstName.isEmpty() ? drawBase(gen) + suffix : firstName;
    for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
        const QString path = dir + name;
        auto file = std::make_unique<QFile>(path);
        // NewOnly is an exclusive create: it fails on anything standing there, a link included.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions))
            return {path, std::move(file), QString(), false};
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

QString ReportNaming::fileName(const QString& kind, const QString& suffix) const
{
    return kind + QLatin1Char('_') + base + suffix;
}

ReportNaming ReportNaming::withPeriod(const QDate& from, const QDate& to, bool temporaryTable) const
{
    ReportNaming n = *this;
    n.base = selection + QLatin1Char('_') + from.toString(Qt::ISODate) + QLatin1Char('_') + to.toString(Qt::ISODate) +
             (temporaryTable ? QStringLiteral("_временная-база") : QString());
    return n;
}

QString groupsSelection(const QStringList& groups)
{
    QString joined;
    for (const QString& g : groups) {
        QString part;
        // A group's name comes from the database: nothing in it may lead the file elsewhere.
        for (const QChar c : g)
            part += c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c) ? QLatin1Char('_') : c;
        if (!joined.isEmpty())
            joined += QLatin1Char('+');
        joined += part;
    }
    // Names longer than the file systems' 255 bytes cannot be made; the longest kind and dates take 80.
    if (joined.toUtf8().size() > 170)
        return QStringLiteral("групп-%1").arg(groups.size());
    return joined;
}

void checkFree(const QString& path, bool replace)
{
    const QFileInfo info(path);
    if (replace ? info.isDir() : (info.exists() || info.isSymLink()))
        throw std::runtime_error((QStringLiteral("Файл ") + QDir::toNativeSeparators(path) +
                                  QStringLiteral(" уже существует (заменить: --replace)."))
                                     .toStdString());
}

NewFile createNamed(const QString& folder, const QString& name, bool replace, QRandomGenerator* generator)
{
    const QString path = Format::withTrailingSeparator(folder) + name;
    checkFree(path, replace);
    // Read and write for all, less what the umask takes away.
    const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther;
    NewFile made = createFile(folder, QString(), QStringLiteral(".part"), generator, everyone);
    made.staging = made.path;
    made.path = path;
    made.replace = replace;
    return made;
}

void commit(NewFile& made)
{
    if (made.staging.isEmpty())
        return;
    if (made.file)
        made.file->close();
    const QString shown = QDir::toNativeSeparators(made.path);
    if (made.replace) {
        std::error_code error;
        // Over the old file in one step: a reader sees the old report or the new one, never a part.
        std::filesystem::rename(std::filesystem::path(made.staging.toStdU16String()),
                                std::filesystem::path(made.path.toStdU16String()), error);
        if (error)
            throw std::runtime_error(
                QStringLiteral("Не удалось записать файл %1: %2").arg(shown, systemReason(error)).toStdString());
    } else if (!QFile::rename(made.staging, made.path)) {
        // rename never replaces a file: one made meanwhile under the name is kept.
        checkFree(made.path, false);
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(shown).toStdString());
    }
    made.staging.clear();
}

void discard(NewFile& made)
{
    if (!made.file)
        return;
    made.file->close();
    QFile::remove(made.staging.isEmpty() ? made.path : made.staging);
}

} // namespace ReportFiles

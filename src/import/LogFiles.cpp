#include "import/LogFiles.h"

#include "import/FileNames.h"
#include "import/formats/FormatTable.h"
#include "import/formats/LineSource.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace LogFiles {
namespace {

bool isPattern(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('['));
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A WinGate line begins with its day, MM/DD/YY, and has Tab-separated fields.
bool looksLikeWinGate(std::string_view line)
{
    const auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() > 8 && digit(0) && digit(1) && line[2] == '/' && digit(3) && digit(4) && line[5] == '/' &&
           digit(6) && digit(7) && line.find('\t') != std::string_view::npos;
}

} // namespace

void sortOldestFirst(QStringList& files)
{
    std::vector<std::pair<QDateTime, QString>> dated;
    dated.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& f : files)
        dated.emplace_back(FileNames::status(f).modified, f);
    std::stable_sort(dated.begin(), dated.end());
    files.clear();
    for (const auto& [when, f] : dated)
        files << f;
}

Listing list(const QStringList& entries)
{
    Listing result;
    QSet<QString> seen;
    const auto add = [&](const QString& path) {
        const QString key = QFileInfo(path).absoluteFilePath();
        if (!seen.contains(key)) {
            seen.insert(key);
            result.files << path;
        }
    };
    for (const QString& entry : entries) {
        const QString shown = QDir::toNativeSeparators(entry);
        const FileNames::Status status = FileNames::status(entry);
        if (status.exists && status.regular) {
            add(entry);
            continue;
        }
        const QFileInfo info(entry);
        if (status.exists && !info.isDir()) {
            result.problems << QStringLiteral("%1 не является обычным файлом или папкой").arg(shown);
            continue;
        }
        const bool folder = status.exists;
        const QString dir = folder ? entry : info.path();
        const QString name = folder ? QString() : info.fileName();
        if (!folder && !isPattern(name)) {
            result.problems << QStringLiteral("нет файла или папки %1").arg(shown);
            continue;
        }
        const std::optional<QStringList> names = FileNames::regularFiles(dir);
        if (!names) {
            result.problems << QStringLiteral("папка %1 не найдена или не читается").arg(QDir::toNativeSeparators(dir));
            continue;
        }
        const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(name.isEmpty() ? QStringLiteral("*") : name));
        for (const QString& n : *names)
            if (folder || match.match(n).hasMatch())
                add(joined(dir, n));
    }
    sortOldestFirst(result.files);
    return result;
}

bool recognised(const QString& path)
{
    const std::string_view format = FormatTable::detect(path).name;
    if (format == "unknown")
        return false;
    if (format != "WinGate")
        return true;
    LogFormat::LineSource source;
    // One that cannot be read is the import's to report.
    if (!source.open(path))
        return true;
    try {
        for (;;) {
            const std::optional<std::string_view> line = source.next();
            const std::string_view text = line ? *line : source.tail();
            if (!text.empty())
                return looksLikeWinGate(text);
            if (!line)
                return true;
        }
    } catch (const LogFormat::LineSource::Failure&) {
        return true;
    }
}

QString unrecognisedNote(const QString& path)
{
    return QStringLiteral("Файл ") + QDir::toNativeSeparators(path) + QStringLiteral(": формат журнала не распознан, пропущен.");
}

} // namespace LogFiles

/*
 * Turns folders, files and wildcard patterns into one list of files without repeats, sorted by
 * age. What cannot be listed is collected as text instead of stopping the work, so a caller gets
 * the usable files and the problems together. Whether a file holds a known log is a separate
 * question, answered through FormatTable.
 */
#include "import/LogFiles.h"

#include "import/FileNames.h"
#include "import/formats/FormatTable.h"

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

// Avoids a doubled slash: "/" and "a.log" give "/a.log", while "logs" and "a.log" give
// "logs/a.log".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// Each time is read once, before sorting, so the order stays consistent even if a log is written
// to meanwhile. Pairs compare by time, then by path.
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
    // The absolute path is the key, so a file named both relatively and absolutely is listed once,
    // in its first spelling. Links are not resolved, so a link and its target count as two.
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
        // Tested before patterns, so an existing file called "a[1].log" is taken literally.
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
        // The expression is anchored, so the whole name must match: "*.log" leaves out "a.log.1".
        const QRegularExpression match(
            QRegularExpression::wildcardToRegularExpression(name.isEmpty() ? QStringLiteral("*") : name));
        for (const QString& n : *names)
            if (folder || match.match(n).hasMatch())
                add(joined(dir, n));
    }
    // Sorted over all entries together, so the order in which they were given is lost.
    sortOldestFirst(result.files);
    return result;
}

bool recognised(const QString& path)
{
    return FormatTable::recognised(FormatTable::detect(path));
}

QString unrecognisedNote(const QString& path)
{
    return QStringLiteral("Файл ") + QDir::toNativeSeparators(path) +
           QStringLiteral(": формат журнала не распознан, пропущен.");
}

} // namespace LogFiles

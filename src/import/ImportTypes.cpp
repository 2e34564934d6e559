/*
 * Words the import's error and note texts, counts a file's bad lines against the most allowed, and
 * gathers the facts a file is recognised by. Bad lines pass through two stages: keepBadLine
 * collects them per block, numbered within it, and BadLineCount counts them over the whole file
 * and is the one that throws. The FileFacts functions that open the file again answer an empty
 * string or false when it cannot be read, so a caller cannot take such an answer as a statement
 * about the content.
 */
#include "import/ImportTypes.h"

#include "common/Progress.h"
#include "import/ContentDigest.h"
#include "import/FileNames.h"
#include "data/SystemReason.h"

#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// Both readFailure, which builds a reason from this text, and skippedMessage, which recognises one
// by it, depend on the same form: this text, then a space and an opening bracket.
const QString kUnreadable = QStringLiteral("не удалось прочитать файл");

QString composed(const QString& path, std::int64_t line, const QString& reason, const QString& lineBreak,
                 const QString& outcome = QStringLiteral("Файл не импортирован, импорт остановлен."))
{
    const QString where = line > 0 ? QStringLiteral(", строка ") + QString::number(line) : QString();
    return QStringLiteral("Ошибка в файле ") + path + where + QStringLiteral(": ") + reason + QLatin1Char('.') +
           lineBreak + outcome;
}

} // namespace

// The message is the exception's text too, so that one caught as any std::exception still says it.
ImportError::ImportError(const QString& path, std::int64_t line, const QString& what, Cause cause)
    : std::runtime_error(composed(path, line, what, QStringLiteral(" ")).toStdString()), m_path(path), m_line(line),
      m_reason(what), m_cause(cause)
{
}

// Composed anew from the stored parts, because what() already has its two sentences joined by a
// space.
QString ImportError::message(const QString& lineBreak) const
{
    return composed(m_path, m_line, m_reason, lineBreak);
}

// For a read failure the path is put between the fixed text and its bracketed cause, which mid()
// returns with its leading space; the line number and lineBreak play no part there.
QString ImportError::skippedMessage(const QString& lineBreak) const
{
    // The reason readFailure made: "не удалось прочитать файл (why)", the file's name then put in.
    if (m_reason.startsWith(kUnreadable + QStringLiteral(" (")))
        return QStringLiteral("kelvora: ") + kUnreadable + QLatin1Char(' ') + m_path +
               m_reason.mid(kUnreadable.size()) + QStringLiteral(", файл пропущен.");
    return composed(m_path, m_line, m_reason, lineBreak, QStringLiteral("Файл не импортирован, пропущен."));
}

QString ImportTexts::readFailure(const QString& reason)
{
    // The reason as the system or Qt wrote it, or the reading's own in Russian.
    return kUnreadable + QStringLiteral(" (") + systemReason(reason) + QLatin1Char(')');
}

QString ImportTexts::tooManyBadLines(const QString& what, std::int64_t max)
{
    return what + QStringLiteral(" (нераспознанных строк больше ") + QString::number(max) +
           QStringLiteral(", bad-lines-max)");
}

QString ImportTexts::skippedBadLines(std::int64_t count, std::int64_t firstLine)
{
    return QStringLiteral("Пропущено нераспознанных строк: ") + QString::number(count) +
           QStringLiteral(" (первая: строка ") + QString::number(firstLine) + QLatin1Char(')');
}

// When bad lines are refused nothing is stored, so the caller has to report the line itself. When
// they are skipped, the line that goes over the limit is stored before false is returned: with a
// limit of 100 the 101st is in the list, and BadLineCount throws on reaching it.
bool keepBadLine(std::vector<BlockBadLine>& bad, std::uint32_t line, std::string_view text, const QString& what,
                 const ImportOptions& options)
{
    if (options.badLines != BadLinePolicy::Skip)
        return false;
    // The length is the whole line's even where the head is cut or left out. Heads stop after 20
    // lines a block, as the file's sample holds no more than that.
    bad.push_back({line, static_cast<std::uint32_t>(text.size()), what,
                   bad.size() < ImportStats::kBadSampleLines ? std::string(text.substr(0, ImportStats::kBadHeadBytes))
                                                             : std::string()});
    // The file's count refuses the file at this line at the latest: the rest of the block can wait.
    return static_cast<std::int64_t>(bad.size()) <= options.badLinesMax;
}

void BadLineCount::add(std::int64_t line, std::string_view text, const QString& what)
{
    add(line, text.size(), text.substr(0, ImportStats::kBadHeadBytes), what);
}

// Both refusals come before any member changes, so a throw leaves the counts as they were.
void BadLineCount::add(std::int64_t line, std::size_t length, std::string_view head, const QString& what)
{
    if (!skipping())
        throw ImportError(m_path, line, what);
    // m_lines includes what startAt put in: with a limit of 100 and 98 lines from earlier
    // readings, two more pass and the third throws.
    if (m_lines >= m_options.badLinesMax)
        throw ImportError(m_path, line, ImportTexts::tooManyBadLines(what, m_options.badLinesMax));
    ++m_lines;
    m_bytes += static_cast<std::int64_t>(length);
    if (m_sample.size() < ImportStats::kBadSampleLines)
        m_sample.push_back({line, std::string(head.substr(0, ImportStats::kBadHeadBytes))});
}

void BadLineCount::into(ImportStats& stats) const
{
    // Only the line count needs the earlier readings taken off; startAt touches neither the bytes
    // nor the sample. The fields are overwritten, not added to.
    stats.badLines = m_lines - m_before;
    stats.badBytes = m_bytes;
    stats.badSample = m_sample;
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

// A file shorter than `end` gives an empty string, not the digest of fewer bytes, which would pass
// for a different tail. With `end` at 3 MiB the third MiB is read; with `end` at 300 all 300 bytes
// are.
QString FileFacts::tailOf(const QString& path, std::int64_t end)
{
    QFile f(path);
    const std::int64_t from = std::max<std::int64_t>(0, end - kTail);
    if (!FileNames::openForReading(f, path, QIODevice::ReadOnly) || !f.seek(from))
        return QString();
    const QByteArray bytes = f.read(end - from);
    if (bytes.size() != end - from)
        return QString();
    return ContentDigest::of(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The digest depends on `end` while that is below 64 KiB, so two heads compare only if taken at
// the same `end` or both at 64 KiB and beyond.
QString FileFacts::headOf(const QString& path, std::int64_t end)
{
    QFile f(path);
    const std::int64_t length = std::min(end, ContentDigest::kHead);
    if (!FileNames::openForReading(f, path, QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.read(length);
    if (bytes.size() != length)
        return QString();
    return ContentDigest::of(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A lone carriage return counts as a line end too. False also covers an `end` of 0 and a failed
// read, so it does not prove that the line is unfinished.
bool FileFacts::endsWithLineEnd(const QString& path, std::int64_t end)
{
    QFile f(path);
    char c = 0;
    if (end <= 0 || !FileNames::openForReading(f, path, QIODevice::ReadOnly) || !f.seek(end - 1) || f.read(&c, 1) != 1)
        return false;
    return c == '\n' || c == '\r';
}

// The prefix keeps the two sources apart: TZ=Europe/Berlin and a system zone Europe/Berlin give
// different texts.
QString FileFacts::currentTimeZone()
{
    // TZ where it is set (the days follow it), else the system's zone.
    if (qEnvironmentVariableIsSet("TZ"))
        return QStringLiteral("TZ=") + qEnvironmentVariable("TZ");
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

// Converted to UTC so that the text for one instant stays the same when the machine's zone or
// summer time changes, as it is compared with recorded text.
QString FileFacts::modifiedOf(const QString& path)
{
    return FileNames::status(path).modified.toUTC().toString(Qt::ISODateWithMs);
}

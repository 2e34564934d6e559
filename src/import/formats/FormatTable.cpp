#include "import/formats/FormatTable.h"

#include "import/ImportTypes.h"
#include "import/RequestLogImport.h"
#include "import/formats/LineSource.h"
#include "import/formats/LogFormat.h"
#include "import/formats/SquidCommonLog.h"
#include "import/formats/SquidLog.h"
#include "import/formats/W3cLog.h"
#include "import/formats/WinGateLog.h"
#include "import/wingate/WinGateImport.h"

#include <QStringList>

#include <iterator>

namespace {

template <typename Parser> std::unique_ptr<LogParser> make()
{
    return std::make_unique<Parser>();
}

bool blankLine(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Content of no format the table knows: bad input at its first non-empty line, saying so.
template <QString (*kWhat)()> class Unrecognised final : public LogParser
{
public:
    static bool recognises(std::string_view) { return false; }
    LineResult parse(std::string_view line, LogRecord&, QString& what) override
    {
        if (blankLine(line))
            return LineResult::Skip;
        what = kWhat();
        return LineResult::Refused;
    }
};

const LogFormatRow kRows[] = {
    {"W3C", &W3cLog::recognises, &make<W3cLog>, &prepareRequestLog},
    {"Squid", &SquidLog::recognises, &make<SquidLog>, &prepareRequestLog},
    {"Squid common", &SquidCommonLog::recognises, &make<SquidCommonLog>, &prepareRequestLog},
    {"WinGate", &WinGateLog::recognises, &make<WinGateLog>, &prepareWinGateLog},
};
// WinGate's row stays last (its lines are the loosest form): a new format goes before it.
const LogFormatRow& kWinGate = kRows[std::size(kRows) - 1];

const LogFormatRow kUnrecognised = {"unrecognised", &Unrecognised<&FormatTable::unrecognisedText>::recognises,
                                    &make<Unrecognised<&FormatTable::unrecognisedText>>, &prepareRequestLog};
// Blank lines only: an empty log (a rotated access.log often is), which imports nothing.
const LogFormatRow kEmpty = {"empty", &Unrecognised<&FormatTable::unrecognisedText>::recognises,
                             &make<Unrecognised<&FormatTable::unrecognisedText>>, &prepareRequestLog};
// Gzip content is read only as a log of one request a line.
const LogFormatRow kUnknown = {"unknown", &Unrecognised<&FormatTable::compressedUnknownText>::recognises,
                               &make<Unrecognised<&FormatTable::compressedUnknownText>>, &prepareRequestLog};

// A first line is looked for this far; a file without a line end in it is left to the WinGate reader.
constexpr int kDetectLines = 1000;

} // namespace

namespace FormatTable {

std::span<const LogFormatRow> rows()
{
    return kRows;
}

const LogFormatRow& ofLine(std::string_view firstLine)
{
    for (const LogFormatRow& row : kRows)
        if (row.recognises(firstLine))
            return row;
    return kUnrecognised;
}

const LogFormatRow& detect(const QString& path)
{
    LogFormat::LineSource source;
    // One that cannot be read is left to the WinGate reading, which says why.
    if (!source.open(path))
        return kWinGate;
    const bool gzip = source.compressed();
    try {
        for (int i = 0; i < kDetectLines; ++i) {
            const std::optional<std::string_view> line = source.next();
            const std::string_view text = line ? *line : source.tail();
            if (!blankLine(text)) {
                const LogFormatRow& row = ofLine(text);
                if (gzip && (&row == &kWinGate || &row == &kUnrecognised))
                    return kUnknown;
                return row;
            }
            if (!line)
                return kEmpty;
        }
    } catch (const LogFormat::LineSource::Failure&) {
        // The reading says what failed.
        return gzip ? kUnknown : kWinGate;
    }
    return gzip ? kUnknown : kUnrecognised;
}

bool recognised(const LogFormatRow& row)
{
    return &row != &kUnknown && &row != &kUnrecognised;
}

QString knownFormats(bool compressed)
{
    // Named as messages name them: the loosest first (WinGate's row is last), each format once.
    QStringList names;
    for (auto row = std::rbegin(kRows); row != std::rend(kRows); ++row) {
        if (compressed && row->prepare != &prepareRequestLog)
            continue;
        const QString name = QString::fromLatin1(row->name).section(QLatin1Char(' '), 0, 0);
        if (!names.contains(name))
            names << name;
    }
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" или ") + last;
}

QString unrecognisedText()
{
    static const QString text = QStringLiteral("формат журнала не распознан (ожидается журнал %1)").arg(knownFormats());
    return text;
}

QString compressedUnknownText()
{
    static const QString text = QStringLiteral("сжатый файл не является журналом %1").arg(knownFormats(true));
    return text;
}

} // namespace FormatTable

#include "import/formats/FormatTable.h"

#include "import/ImportTypes.h"
#include "import/RequestLogImport.h"
#include "import/formats/LineSource.h"
#include "import/formats/LogFormat.h"
#include "import/formats/SquidLog.h"
#include "import/formats/W3cLog.h"
#include "import/formats/WinGateLog.h"
#include "import/wingate/WinGateImport.h"

namespace {

template <typename Parser> std::unique_ptr<LogParser> make()
{
    return std::make_unique<Parser>();
}

// Gzip content that is no log of the others: bad input at its first non-empty line.
class UnknownContent final : public LogParser
{
public:
    static bool recognises(std::string_view) { return false; }
    LineResult parse(std::string_view line, LogRecord&, QString& what) override
    {
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            return LineResult::Skip;
        what = LogFormat::Texts::kCompressedUnknown;
        return LineResult::Bad;
    }
};

const LogFormatRow kRows[] = {
    {"W3C", &W3cLog::recognises, &make<W3cLog>, &prepareRequestLog},
    {"Squid", &SquidLog::recognises, &make<SquidLog>, &prepareRequestLog},
    // Last: it takes every line.
    {"WinGate", &WinGateLog::recognises, &make<WinGateLog>, &prepareWinGateLog},
};

const LogFormatRow kUnknown = {"unknown", &UnknownContent::recognises, &make<UnknownContent>, &prepareRequestLog};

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
    return kRows[std::size(kRows) - 1];
}

const LogFormatRow& detect(const QString& path)
{
    const LogFormatRow& wingate = kRows[std::size(kRows) - 1];
    LogFormat::LineSource source;
    if (!source.open(path))
        return wingate;
    const LogFormatRow& unknown = source.compressed() ? kUnknown : wingate;
    try {
        for (int i = 0; i < kDetectLines; ++i) {
            const std::optional<std::string_view> line = source.next();
            const std::string_view text = line ? *line : source.tail();
            if (!text.empty()) {
                const LogFormatRow& row = ofLine(text);
                return &row == &wingate ? unknown : row;
            }
            if (!line)
                break;
        }
    } catch (const LogFormat::LineSource::Failure&) {
    }
    return unknown;
}

} // namespace FormatTable

#pragma once

#include "common/TargetTable.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ImportOptions;
class PreparedLog;
struct Progress;

// One line of a log as its parser reads it.
struct LogRecord
{
    // Raw bytes as the log has them (escapes included; the import decodes them).
    std::string_view login;
    std::string_view site;
    std::int64_t day = 0; // local days since 1970-01-01
    std::int64_t received = 0;
    std::int64_t sent = 0;
    // Of a request: the received bytes the proxy served from its cache (all of them or none), and whether the
    // proxy refused the reply it had fetched (traffic, and a refusal too).
    std::int64_t cached = 0;
    bool deniedReply = false;

    // A line of a session, paired with the session's other lines after parsing (WinGate's way): the session,
    // what the line is, and its day as the log writes it ("MM/DD/YY").
    enum class Session : std::uint8_t
    {
        None,    // a request with its own bytes
        Request, // names the session's site
        Traffic, // carries the session's bytes
        Other,   // names only the session's user
    };
    Session part = Session::None;
    std::int32_t session = 0;
    std::string_view dayText;
};

// What a parser says of a line.
enum class LineResult : std::uint8_t
{
    Record,
    Skip,    // a blank line or a directive
    LeftOut, // nobody's traffic: counted, with its bytes, and not stored
    Denied,  // the proxy's own refusal: no traffic, counted with its bytes as a refusal of the user's site
    Bad,     // bad input; the parser's what says why
    Refused, // bad input that no skipping passes (the file as a whole is not what it should be)
};

// A log format's grammar: one line at a time, on any parsing thread. A parser serves one block of lines at a
// time; a layout that later lines depend on (W3C's "#Fields:") is noted in file order on the reading thread
// by one parser and handed to each block's own.
class LogParser
{
public:
    virtual ~LogParser() = default;
    // For Record, LeftOut: r filled; for Bad: what says why (and r.login where the line named its user first).
    virtual LineResult parse(std::string_view line, LogRecord& r, QString& what) = 0;
    // On the reading thread, with whole lines in file order: notes the directives that change the layout.
    virtual void noteLayout(std::string_view /*lines*/) {}
    // The layout another parser of the same format has noted, taken for the lines that follow it.
    virtual void takeLayout(const LogParser& /*from*/) {}
    // The directives noted so far that later lines depend on, as lines noteLayout() takes again; empty where none.
    virtual std::string layoutLines() const { return {}; }
    // Lines without byte counts are wanted (for their requests alone) rather than refused.
    virtual void allowNoBytes(bool /*allow*/) {}

protected:
    // Bad input, as every format reports it: the reason in `what`.
    static LineResult bad(QString& what, const QString& reason)
    {
        what = reason;
        return LineResult::Bad;
    }
};

// A row of the table of formats: how its first non-empty line is recognised, its parser, and the import it
// takes (one request per line, or a session's lines paired).
struct LogFormatRow
{
    // The row's own name; its first word is the format's as messages name it ("Squid common": Squid).
    const char* name;
    bool (*recognises)(std::string_view firstLine);
    std::unique_ptr<LogParser> (*makeParser)();
    std::unique_ptr<PreparedLog> (*prepare)(const LogFormatRow& format, const QString& path, TargetTable table,
                                            const QString& workFolder, const Progress& progress,
                                            const ImportOptions& options, const std::vector<std::int64_t>& marks);
};

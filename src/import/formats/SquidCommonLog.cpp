/*
 * Reads log lines made of client, ident, user, bracketed time, quoted request, status and size,
 * with an optional "CODE:HIERARCHY" word at the end. readParts() does the splitting for both
 * recognises() and parse(), so a line that the first accepts is not bad input to the second.
 * parse() then turns the parts into a record and leaves the meaning of the result code to
 * LogFormat::squidResult().
 */
#include "import/formats/SquidCommonLog.h"

#include "common/DayText.h"
#include "import/formats/LogFormat.h"

#include <cstdint>
#include <optional>

namespace {

// The views point into the line given to readParts() and last no longer than it does. After a
// failed readParts() only some members are filled.
struct Parts
{
    std::string_view client;
    std::string_view user;
    std::int64_t time = 0; // Unix time
    std::string_view url;
    std::string_view status;
    std::int64_t bytes = 0;
    // The result code of a trailing "%Ss:%Sh" ("TCP_MISS:HIER_DIRECT"), where the line has one.
    std::string_view code;
};

// The code of a last word "CODE:HIERARCHY", a code being capitals and underscores, a hierarchy letters, digits
// and underscores; empty for any other word (the end of a quoted user agent among them).
std::string_view resultCode(std::string_view word)
{
    const std::size_t colon = word.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == word.size())
        return {};
    const std::string_view code = word.substr(0, colon);
    for (const char c : code)
        if ((c < 'A' || c > 'Z') && c != '_')
            return {};
    for (const char c : word.substr(colon + 1))
        if ((c < 'A' || c > 'Z') && (c < 'a' || c > 'z') && (c < '0' || c > '9') && c != '_')
            return {};
    // A code without an underscore is not taken, so "ABC:1" gives nothing while
    // "TCP_MISS:HIER_DIRECT" gives "TCP_MISS".
    return code.find('_') == std::string_view::npos ? std::string_view() : code;
}

// -1 stands for an empty text or one with a non-digit, which is why callers test for negative
// values.
int number(std::string_view s)
{
    int v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return s.empty() ? -1 : v;
}

int month(std::string_view s)
{
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (s == kMonths[i])
            return i + 1;
    return -1;
}

// "10/Oct/2000:13:55:36 -0700" as Unix time.
std::optional<std::int64_t> moment(std::string_view s)
{
    // The length and separators are checked first, so the fixed positions below exist.
    if (s.size() != 26 || s[2] != '/' || s[6] != '/' || s[11] != ':' || s[14] != ':' || s[17] != ':' || s[20] != ' ' ||
        (s[21] != '+' && s[21] != '-'))
        return std::nullopt;
    const int day = number(s.substr(0, 2));
    const int mon = month(s.substr(3, 3));
    const int year = number(s.substr(7, 4));
    const int h = number(s.substr(12, 2));
    const int m = number(s.substr(15, 2));
    const int sec = number(s.substr(18, 2));
    const int oh = number(s.substr(22, 2));
    const int om = number(s.substr(24, 2));
    // A second of 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (day < 1 || day > 31 || mon < 0 || year < 0 || h > 23 || m > 59 || sec > 60 || oh < 0 || om > 59 || h < 0 ||
        m < 0 || sec < 0 || om < 0)
        return std::nullopt;
    static constexpr int kLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table gives February 29 days and the leap rule takes one away: 29 February passes for
    // 2000 but not for 1900.
    if (day > kLength[mon - 1] || (mon == 2 && day == 29 && !leap))
        return std::nullopt;
    // The offset is subtracted to reach UTC: "-0700" gives -25200, so 13:55:36 becomes 20:55:36.
    const std::int64_t offset = (s[21] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return DayText::daysFromCivil(year, mon, day) * 86400 + h * 3600 + m * 60 + sec - offset;
}

bool readParts(std::string_view line, Parts& p)
{
    const std::size_t clientEnd = line.find(' ');
    if (clientEnd == 0 || clientEnd == std::string_view::npos)
        return false;
    p.client = line.substr(0, clientEnd);
    // The ident word must be there but is not kept.
    const std::size_t identEnd = line.find(' ', clientEnd + 1);
    if (identEnd == std::string_view::npos || identEnd == clientEnd + 1)
        return false;
    // The user runs up to the first " [", so it may contain spaces. A match at identEnd itself
    // means there is no user field.
    const std::size_t open = line.find(" [", identEnd);
    if (open == std::string_view::npos || open <= identEnd)
        return false;
    p.user = line.substr(identEnd + 1, open - identEnd - 1);
    // The length test guards the index after it: behind " [" come 26 characters of time, then the
    // three characters of the closing bracket, a space and a quote.
    if (p.user.empty() || line.size() < open + 2 + 26 + 3 || line[open + 2 + 26] != ']' ||
        line.substr(open + 2 + 27, 2) != " \"")
        return false;
    const auto time = moment(line.substr(open + 2, 26));
    if (!time)
        return false;
    p.time = *time;
    const std::size_t requestStart = open + 2 + 29;
    const std::size_t requestEnd = line.find('"', requestStart);
    if (requestEnd == std::string_view::npos)
        return false;
    // "METHOD URL PROTOCOL": the URL is the second word; a request line that is none ("-") names no site.
    const std::string_view request = line.substr(requestStart, requestEnd - requestStart);
    const std::size_t urlStart = request.find(' ');
    p.url = {};
    if (urlStart != std::string_view::npos) {
        const std::size_t urlEnd = request.find(' ', urlStart + 1);
        // Without a protocol word urlEnd is npos, and as a count that takes the rest of the
        // request.
        p.url = request.substr(urlStart + 1, urlEnd == std::string_view::npos ? urlEnd : urlEnd - urlStart - 1);
    }
    std::string_view rest = line.substr(requestEnd + 1);
    if (rest.size() < 2 || rest[0] != ' ')
        return false;
    rest.remove_prefix(1);
    const std::size_t statusEnd = rest.find(' ');
    if (statusEnd == std::string_view::npos)
        return false;
    p.status = rest.substr(0, statusEnd);
    if (number(p.status) < 0)
        return false;
    rest.remove_prefix(statusEnd + 1);
    const std::size_t sizeEnd = rest.find(' ');
    const std::string_view size = rest.substr(0, sizeEnd);
    // The code is looked for only when something follows the size; otherwise the size itself would
    // be the last word.
    p.code = sizeEnd == std::string_view::npos ? std::string_view() : resultCode(rest.substr(rest.rfind(' ') + 1));
    p.bytes = 0;
    // A "-" means no bytes were logged and counts as 0; any other size must be a number that
    // digits() accepts.
    if (size == "-")
        return true;
    return LogFormat::digits(size, p.bytes);
}

} // namespace

bool SquidCommonLog::recognises(std::string_view line)
{
    Parts p;
    return readParts(line, p);
}

LineResult SquidCommonLog::parse(std::string_view line, LogRecord& r, QString& what)
{
    if (line.find_first_not_of(' ') == std::string_view::npos)
        return LineResult::Skip;
    Parts p;
    if (!readParts(line, p))
        return bad(what, kNotSquidCommon);
    r.login = LogFormat::chargedLogin(p.user, p.client);
    r.site = LogFormat::site(p.url);
    // The day is that of the program's time zone, not of the offset written in the line: 23:30
    // -0700 is already 06:30 of the next day in UTC.
    r.day = m_days.day(p.time);
    // Has to be set before squidResult(), which reads it for cache hits.
    r.received = p.bytes;
    r.sent = 0;
    // Decided before the code is looked at, so a 407 line with TCP_DENIED is left out and not
    // counted as a refusal. The record is already filled, because LeftOut lines are counted with
    // their bytes.
    if (p.status == "407" || p.url.substr(0, 6) == "error:")
        return LineResult::LeftOut;
    // Without the code a line cannot tell the proxy's refusal from a site's: a 403 stays traffic.
    return LogFormat::squidResult(p.code, r);
}

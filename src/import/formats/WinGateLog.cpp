/*
 * Reads one WinGate line at a time into a record that stands for a session's traffic, its request
 * or some other event. parse splits the line into m_fields, drops the service's own lines, and
 * then checks the session, the day and the fields that the kind of line needs, in that order. The
 * fields are views into the line, so they hold only as long as its text. Between lines only
 * m_goodDay matters, the last day found real.
 */
#include "import/formats/WinGateLog.h"

#include "common/DayText.h"
#include "import/ImportTypes.h"

#include <limits>

namespace LogLine {

// Fields after the tenth are dropped. A Tab at the end of the line starts one more, empty field.
// Entries from count on are not cleared and may still view an earlier line, so count must be
// checked before an index is used.
void split(std::string_view line, Fields& out)
{
    out.count = 0;
    if (line.empty())
        return;
    std::size_t start = 0;
    while (out.count < Fields::kMax) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            out.f[out.count++] = line.substr(start);
            return;
        }
        out.f[out.count++] = line.substr(start, tab - start);
        start = tab + 1;
    }
}

namespace {

template <typename T> std::optional<T> toInteger(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign alone is no number.
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range holds the minimum too.
    T value = 0;
    constexpr T lowest = std::numeric_limits<T>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const T digit = static_cast<T>(c - '0');
        // Tests before multiplying, so nothing overflows. For 32 bits, at -214748364 a further 8
        // gives the limit -214748364 and passes, ending at -2147483648; a 9 gives -214748363 and
        // is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = static_cast<T>(value * 10 - digit);
    }
    if (!negative) {
        // The minimum has no positive counterpart: "2147483648" is refused as 32 bits,
        // "-2147483648" is not.
        if (value == lowest)
            return std::nullopt;
        value = static_cast<T>(-value);
    }
    return value;
}

} // namespace

std::optional<std::int32_t> toInt32(std::string_view text)
{
    return toInteger<std::int32_t>(text);
}

std::optional<std::int64_t> toInt64(std::string_view text)
{
    return toInteger<std::int64_t>(text);
}

bool isDay(std::string_view field)
{
    if (field.size() < 8 || (field.size() > 8 && field[8] != ' '))
        return false;
    return DayText::parts(field.substr(0, 8)).has_value();
}

std::string_view host(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    const std::size_t slash = url.find('/');
    if (slash != std::string_view::npos)
        url = url.substr(0, slash);
    return url;
}

} // namespace LogLine

QString ExtractHost(QString& url)
{
    // Must stay alive until the host is copied back into url, because LogLine::host returns a view
    // into these bytes.
    const QByteArray bytes = url.toUtf8();
    const std::string_view host = LogLine::host(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    url = QString::fromUtf8(host.data(), qsizetype(host.size()));
    return url;
}

bool WinGateLog::recognises(std::string_view line)
{
    // Tab-separated, the first field beginning with a day's form: whether it is a real day the reading says.
    const auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    // The length comes first, as it guards the indexing after it.
    return line.size() > 8 && digit(0) && digit(1) && line[2] == '/' && digit(3) && digit(4) && line[5] == '/' &&
           digit(6) && digit(7) && line.find('\t') != std::string_view::npos;
}

LineResult WinGateLog::parse(std::string_view line, LogRecord& r, QString& what)
{
    // A byte order mark before the first line (the reading of the file keeps it in the content's digest).
    if (!line.empty() && line.front() == '\xEF' && line.substr(0, 3) == "\xEF\xBB\xBF")
        line.remove_prefix(3);
    LogLine::split(line, m_fields);
    const auto& f = m_fields.f;
    // Emptied before the first return, so a line skipped or found bad early leaves no login behind
    // in r.
    r.login = {};
    if (m_fields.count < 2)
        return bad(what, ImportTexts::kTooFewFields);
    // Seven characters hold all of "Service" and cut "Configuration" to "Configu". This comes
    // before the test for five fields, so a service line with only two is skipped, not bad.
    const std::string_view kind1 = f[1].substr(0, 7);
    if (kind1 == "Service" || kind1 == "Configu")
        return LineResult::Skip;
    if (m_fields.count < 5)
        return bad(what, ImportTexts::kTooFewFields);
    const auto session = LogLine::toInt32(f[3]);
    if (!session)
        return bad(what, ImportTexts::kBadSession);
    r.session = *session;
    const bool traffic = f[4] == "Traffic";
    const bool request = !traffic && f[4] == "Requested:";
    // A paired line's day must be one that a period can select.
    if ((traffic || request) && (f[0].size() < 8 || f[0].substr(0, 8) != std::string_view(m_goodDay, 8) ||
                                 (f[0].size() > 8 && f[0][8] != ' '))) {
        // Reached when the day differs from the last good one or is not cleanly ended: after
        // "10/08/10", a field "10/08/10x" still comes here and is refused. isDay also ensures the
        // eight characters copied below.
        if (!LogLine::isDay(f[0]))
            return bad(what, ImportTexts::kBadDay);
        std::copy_n(f[0].data(), 8, m_goodDay);
    }
    r.login = f[2];
    // For lines that are neither traffic nor request this text is unchecked and may be shorter
    // than eight characters.
    r.dayText = f[0].substr(0, 8);
    r.site = {};
    r.sent = 0;
    r.received = 0;
    if (traffic) {
        if (m_fields.count < 9)
            return bad(what, ImportTexts::kTooFewFields);
        const auto send = LogLine::toInt64(f[7]);
        const auto recv = LogLine::toInt64(f[8]);
        if (!send || !recv)
            return bad(what, ImportTexts::kBadBytes);
        r.part = LogRecord::Session::Traffic;
        r.sent = *send;
        r.received = *recv;
    } else if (request) {
        if (m_fields.count < 6)
            return bad(what, ImportTexts::kTooFewFields);
        r.part = LogRecord::Session::Request;
        r.site = LogLine::host(f[5]);
    } else {
        // Still returned as a Record, with its session and login but no site and no bytes.
        r.part = LogRecord::Session::Other;
    }
    return LineResult::Record;
}

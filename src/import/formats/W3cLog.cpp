/*
 * Turns the data lines of a W3C log into records, with the places of the columns taken from the
 * log's own directives. A line given to parse goes to directive if it begins with '#'; any other
 * is split into m_values and read by the indexes in m_cols, so a data line before an accepted
 * "#Fields:" is bad. m_values holds views into the line at hand and is refilled by the next split,
 * so nothing in it may be used after that line. A reader that starts in the middle of a log needs
 * its layout first, through noteLayout or takeLayout.
 */
#include "import/formats/W3cLog.h"

#include "common/DayText.h"
#include "import/formats/LogFormat.h"
#include "import/ImportTypes.h"

#include <cstring>

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool isBlankLine(std::string_view line)
{
    for (const char c : line)
        if (!blank(c))
            return false;
    return true;
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Folds ASCII capitals in a only, so b must be given in lower case: "CS-Host" matches "cs-host",
// but nothing matches a b of "Denied".
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// Reads two characters without a length check, which the caller must have made. The -1 for
// anything but digits falls outside the ranges the callers test.
int twoDigits(const char* p)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// "YYYY-MM-DD" as days since 1970-01-01.
std::optional<std::int64_t> parseDate(std::string_view s)
{
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    const int hi = twoDigits(s.data());
    const int lo = twoDigits(s.data() + 2);
    const int month = twoDigits(s.data() + 5);
    const int day = twoDigits(s.data() + 8);
    if (hi < 0 || lo < 0 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const int year = hi * 100 + lo;
    static constexpr int kLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table gives February 29 days, so the 29th needs this second test: 2000 has one
    // (divisible by 400), 1900 has none.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kLength[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    return DayText::daysFromCivil(year, month, day);
}

// "HH:MM:SS", perhaps with a fraction, as seconds of the day.
std::optional<std::int64_t> parseTime(std::string_view s)
{
    if (s.size() < 8 || s[2] != ':' || s[5] != ':' || (s.size() > 8 && s[8] != '.'))
        return std::nullopt;
    const int h = twoDigits(s.data());
    const int m = twoDigits(s.data() + 3);
    const int sec = twoDigits(s.data() + 6);
    // Second 60 is a leap second: 23:59:60 gives 86400, the first second of the next day.
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60)
        return std::nullopt;
    // The fraction must be digits but does not count: "13:55:36.9" gives the same second as
    // "13:55:36".
    for (std::size_t i = 9; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
    return h * 3600 + m * 60 + sec;
}

// A byte count; "-" and "" (no value) are 0.
bool parseBytes(std::string_view s, std::int64_t& value)
{
    value = 0;
    if (s == "-" || s.empty())
        return true;
    return LogFormat::digits(s, value);
}

bool given(std::string_view v)
{
    return !v.empty() && v != "-";
}

} // namespace

bool W3cLog::recognises(std::string_view line)
{
    return startsWith(line, "#Software:") || startsWith(line, "#Version:") || startsWith(line, "#Fields:") ||
           startsWith(line, "#Date:");
}

// The cast is unchecked, so from must be a W3cLog. The lines behind layoutLines are not taken
// over: they tell only of directives this reader met itself.
void W3cLog::takeLayout(const LogParser& from)
{
    const auto& w = static_cast<const W3cLog&>(from);
    m_haveFields = w.m_haveFields;
    m_cols = w.m_cols;
    m_directiveDate = w.m_directiveDate;
    m_noBytes = w.m_noBytes;
}

// lines must begin at the start of a line, since a '#' at its first character counts as a
// directive. Any other '#' counts only right after a line end; one inside a URL is stepped over.
void W3cLog::noteLayout(std::string_view lines)
{
    const char* p = lines.data();
    const char* end = p + lines.size();
    QString what;
    while ((p = static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(end - p))))) {
        if (p != lines.data() && p[-1] != '\n' && p[-1] != '\r') {
            ++p;
            continue;
        }
        const char* lineEnd = LogFormat::findEither(p, end, '\n', '\r');
        // A bad directive stops the import at its own line, which the block's parsing finds again.
        directive(std::string_view(p, static_cast<std::size_t>(lineEnd - p)), what);
        p = lineEnd;
    }
}

LineResult W3cLog::directive(std::string_view line, QString& what)
{
    if (startsWith(line, "#Date:")) {
        std::string_view rest = line.substr(6);
        while (!rest.empty() && blank(rest.front()))
            rest.remove_prefix(1);
        // Only the first ten characters are the date, so "2024-05-01 12:00:00" gives 2024-05-01.
        // An unreadable date is passed over and the earlier one stays in force.
        if (const auto days = parseDate(rest.substr(0, 10))) {
            m_directiveDate = *days;
            m_dateLine.assign(line).push_back('\n');
        }
        return LineResult::Skip;
    }
    if (!startsWith(line, "#Fields:"))
        return LineResult::Skip;
    Columns c;
    split(line.substr(8));
    // Columns with names unknown here count too, because a data line must have exactly as many
    // values as the directive has names.
    c.count = static_cast<int>(m_values.size());
    for (int i = 0; i < c.count; ++i) {
        const std::string_view name = m_values[static_cast<std::size_t>(i)];
        // Pairs a column's name with the member that keeps its index. The names must be in lower
        // case for sameName; a new column needs a row here and a member in Columns.
        const struct
        {
            const char* name;
            int Columns::*column;
        } kNames[] = {{"date", &Columns::date},
                      {"time", &Columns::time},
                      {"cs-username", &Columns::user},
                      {"c-ip", &Columns::client},
                      {"r-dns", &Columns::rdns},
                      {"cs-host", &Columns::host},
                      {"cs-uri", &Columns::uri},
                      {"cs-uri-stem", &Columns::uriStem},
                      {"r-host", &Columns::remoteHost},
                      {"bytes", &Columns::bytes},
                      {"sc-bytes", &Columns::received},
                      {"cs-bytes", &Columns::sent},
                      {"sc-status", &Columns::status},
                      {"date-local", &Columns::dateLocal},
                      {"time-local", &Columns::timeLocal},
                      {"action", &Columns::action},
                      {"s-object-source", &Columns::objectSource}};
        // The first column of a name wins: in "date time date" the date is column 0, while count
        // is still 3.
        for (const auto& n : kNames)
            if (sameName(name, n.name) && c.*n.column == kAbsent)
                c.*n.column = i;
    }
    // A layout must give a time, someone to charge and something to name the site by; one of the
    // alternatives is enough for each.
    QString missing;
    if (c.time == kAbsent && c.timeLocal == kAbsent)
        missing = QStringLiteral("time");
    else if (c.user == kAbsent && c.client == kAbsent)
        missing = QStringLiteral("cs-username или c-ip");
    else if (c.rdns == kAbsent && c.host == kAbsent && c.uri == kAbsent && c.uriStem == kAbsent &&
             c.remoteHost == kAbsent)
        missing = QStringLiteral("r-dns, cs-host или cs-uri");
    // The lines after a bad layout cannot be read: no skipping passes it.
    if (!missing.isEmpty()) {
        what = W3cLog::missingField(missing);
        return LineResult::Refused;
    }
    if (c.uri == kAbsent)
        c.uri = c.uriStem;
    // sc-bytes goes before "bytes" wherever both are named. This has to come before the next
    // check, or a log with "bytes" alone would be refused.
    if (c.received == kAbsent)
        c.received = c.bytes;
    // IIS's default fields have no byte count: every count would be 0, which is no account of traffic.
    if (c.received == kAbsent && !m_noBytes) {
        what = ImportTexts::kNoBytes;
        return LineResult::Refused;
    }
    // Stored only once every check has passed, so a refused directive leaves the earlier layout as
    // it was.
    m_cols = c;
    m_haveFields = true;
    m_fieldsLine.assign(line).push_back('\n');
    return LineResult::Skip;
}

// A run of blanks is one separator, so a field without a value has to be written as "-" or "".
// False means a quote that is never closed; m_values then holds just the fields before it.
bool W3cLog::split(std::string_view line)
{
    m_values.clear();
    const char* p = line.data();
    const char* end = p + line.size();
    for (;;) {
        while (p != end && blank(*p))
            ++p;
        if (p == end)
            return true;
        if (*p == '"') {
            // A quoted text may hold blanks; "" inside it stands for one quote.
            const char* start = ++p;
            // Stops at a quote that no second quote follows. In "a ""b"" c" the doubled quotes are
            // stepped over two at a time and the last one ends the field. The value is a view, so
            // it keeps them doubled.
            while (p != end && !(*p == '"' && (p + 1 == end || p[1] != '"')))
                p += *p == '"' ? 2 : 1;
            if (p == end)
                return false;
            m_values.emplace_back(start, static_cast<std::size_t>(p - start));
            ++p;
            continue;
        }
        const char* start = p;
        p = LogFormat::findEither(p, end, ' ', '\t');
        m_values.emplace_back(start, static_cast<std::size_t>(p - start));
    }
}

// Every Tab separates, so an empty field keeps its place: "a", Tab, Tab, "b" are three values.
// With three columns, a line of three values and a closing Tab splits into four, and the empty
// fourth is dropped; two values and a Tab give three, and the empty third stays.
void W3cLog::splitTabs(std::string_view line)
{
    m_values.clear();
    for (;;) {
        const std::size_t tab = line.find('\t');
        std::string_view v = line.substr(0, tab);
        if (v == "\"\"")
            v = {};
        m_values.push_back(v);
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    // A Tab at the end of the line ends the last field; it starts none.
    if (m_values.size() > 1 && m_values.back().empty() && static_cast<int>(m_values.size()) == m_cols.count + 1)
        m_values.pop_back();
}

LineResult W3cLog::parse(std::string_view line, LogRecord& r, QString& what)
{
    if (!line.empty() && line.front() == '#')
        return directive(line, what);
    if (isBlankLine(line))
        return LineResult::Skip;
    if (!m_haveFields)
        return bad(what, W3cLog::kNoFields);
    if (line.find('\t') != std::string_view::npos)
        splitTabs(line);
    else if (!split(line))
        return bad(what, ImportTexts::kTooFewFields);
    if (static_cast<int>(m_values.size()) < m_cols.count)
        return bad(what, ImportTexts::kTooFewFields);
    if (static_cast<int>(m_values.size()) > m_cols.count)
        return bad(what, W3cLog::kMoreFields);
    // The "-" makes an absent column fail given and count as 0 bytes, so the code below needs no
    // case for it.
    const auto value = [this](int column) {
        // An absent field reads as one without a value.
        return column == kAbsent ? std::string_view("-") : m_values[static_cast<std::size_t>(column)];
    };

    // The local columns where the line has no UTC time: the day as written.
    const bool local = m_cols.time == kAbsent;
    const int dateColumn = local ? m_cols.dateLocal : m_cols.date;
    std::int64_t days = 0;
    if (dateColumn != kAbsent) {
        const std::string_view date = value(dateColumn);
        // Neighbouring lines mostly share a date, so its text is parsed once and kept as a copy,
        // the line's own text being gone by the next call. Without the test for empty, an empty
        // date on the first line would equal the empty m_lastDate and pass as day 0.
        if (m_lastDate.empty() || date != m_lastDate) {
            const auto parsed = parseDate(date);
            if (!parsed)
                return bad(what, W3cLog::kBadDate);
            m_lastDate.assign(date);
            m_lastDays = *parsed;
        }
        days = m_lastDays;
    } else if (m_directiveDate) {
        days = *m_directiveDate;
    } else {
        return bad(what, W3cLog::kNoDate);
    }
    const auto seconds = parseTime(value(local ? m_cols.timeLocal : m_cols.time));
    if (!seconds)
        return bad(what, W3cLog::kBadDate);
    // UTC can fall on another local day: 23:30 on 2024-01-01 is 19723 * 86400 + 84600, already
    // January 2 in a zone one hour ahead. A local date is not shifted again.
    r.day = local ? days : m_days.day(days * 86400 + *seconds);

    // The first of these the line gives; "-" where none does.
    if (const std::string_view rdns = value(m_cols.rdns); given(rdns))
        r.site = rdns;
    else if (const std::string_view host = value(m_cols.host); given(host))
        r.site = host;
    else if (const std::string_view uri = value(m_cols.uri); given(uri))
        r.site = LogFormat::site(uri);
    else if (const std::string_view remote = value(m_cols.remoteHost); given(remote))
        r.site = remote;
    else
        r.site = "-";

    // Checked before anything is left out, so an unreadable count makes even a 407 line bad.
    if (!parseBytes(value(m_cols.received), r.received) || !parseBytes(value(m_cols.sent), r.sent))
        return bad(what, ImportTexts::kBadBytes);

    const std::string_view user = value(m_cols.user);
    const std::string_view client = value(m_cols.client);
    // The proxy's own requests (active caching) name neither; a 407 is the proxy asking for a login.
    if ((!given(user) && !given(client)) || value(m_cols.status) == "407")
        return LineResult::LeftOut;
    r.login = LogFormat::chargedLogin(user, client);
    // "anonymous" without a client address: nobody's either.
    if (!given(r.login))
        return LineResult::LeftOut;
    r.deniedReply = false;
    r.cached = 0;
    // Decided before the cache is looked at, so a denied request keeps cached at 0. A 12209 with a
    // real user name is still Denied.
    if (sameName(value(m_cols.action), "denied")) {
        // ISA's login round: the anonymous first try of a client that then logs in.
        if (value(m_cols.status) == "12209" && (!given(user) || sameName(user, "anonymous")))
            return LineResult::LeftOut;
        return LineResult::Denied;
    }
    // The whole reply counts as cached, and received keeps it too: cached is a part of received,
    // not an addition to it.
    if (const std::string_view source = value(m_cols.objectSource);
        source.size() >= 5 && sameName(source.substr(0, 5), "cache"))
        r.cached = r.received;
    return LineResult::Record;
}

QString W3cLog::missingField(const QString& names)
{
    return QStringLiteral("в директиве #Fields: нет поля %1").arg(names);
}

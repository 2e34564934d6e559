#include "import/formats/SquidLog.h"

#include "import/formats/LogFormat.h"

#include <array>

namespace {

constexpr int kFields = 10;
// Fields read from the left (time, elapsed, client, action/status, bytes, method, URL) and from the right
// (hierarchy/peer, content type); the user is what lies between, spaces and all.
constexpr int kLeft = 7;
constexpr int kUser = 7;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// The line without the request and reply headers that log_mime_hdrs appends: " [...] [...]" at its end,
// '[' and ']' inside them being %-encoded.
std::string_view withoutHeaders(std::string_view line)
{
    if (line.empty() || line.back() != ']')
        return line;
    const std::size_t second = line.rfind('[');
    if (second == std::string_view::npos || second < 3 || line[second - 1] != ' ' || line[second - 2] != ']')
        return line;
    const std::size_t first = line.rfind('[', second - 2);
    if (first == std::string_view::npos || first < 1 || line[first - 1] != ' ' ||
        line.substr(first, second - 2 - first).find(']') != std::string_view::npos)
        return line;
    return line.substr(0, first - 1);
}

// The ten fields; false when there are fewer.
bool splitFields(std::string_view line, std::array<std::string_view, kFields>& f)
{
    line = withoutHeaders(line);
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < kLeft; ++i) {
        while (p != end && *p == ' ')
            ++p;
        if (p == end)
            return false;
        const char* start = p;
        p = LogFormat::findEither(p, end, ' ', ' ');
        f[static_cast<std::size_t>(i)] = std::string_view(start, static_cast<std::size_t>(p - start));
    }
    const char* q = end;
    for (int i = kFields - 1; i > kUser; --i) {
        while (q != p && blank(q[-1]))
            --q;
        const char* fieldEnd = q;
        while (q != p && !blank(q[-1]))
            --q;
        if (q == fieldEnd || q == p)
            return false;
        f[static_cast<std::size_t>(i)] = std::string_view(q, static_cast<std::size_t>(fieldEnd - q));
    }
    while (p != q && blank(*p))
        ++p;
    while (q != p && blank(q[-1]))
        --q;
    if (p == q)
        return false;
    f[kUser] = std::string_view(p, static_cast<std::size_t>(q - p));
    return true;
}

bool digits(std::string_view s, std::int64_t& value)
{
    return LogFormat::digits(s, value);
}

// "1286536309.123": whole seconds, a point, the fraction.
bool unixTime(std::string_view s, std::int64_t& seconds)
{
    const std::size_t point = s.find('.');
    if (point == std::string_view::npos || point + 1 == s.size())
        return false;
    std::int64_t fraction = 0;
    return digits(s.substr(0, point), seconds) && digits(s.substr(point + 1), fraction);
}

struct Form
{
    std::array<std::string_view, kFields> f;
    std::int64_t time = 0;
    std::int64_t bytes = 0;
};

bool readForm(std::string_view line, Form& form)
{
    std::int64_t elapsed = 0;
    auto& f = form.f;
    return splitFields(line, f) && unixTime(f[0], form.time) && digits(f[1], elapsed) &&
           f[3].find('/') != std::string_view::npos && digits(f[4], form.bytes) &&
           f[8].find('/') != std::string_view::npos;
}

} // namespace

bool SquidLog::recognises(std::string_view line)
{
    Form form;
    return readForm(line, form);
}

LineResult SquidLog::parse(std::string_view line, LogRecord& r, QString& what)
{
    if (line.find_first_not_of(' ') == std::string_view::npos)
        return LineResult::Skip;
    Form form;
    if (!readForm(line, form))
        return bad(what, kNotSquid);
    const auto& f = form.f;
    r.login = LogFormat::chargedLogin(f[7], f[2]);
    r.site = LogFormat::site(f[6]);
    r.day = m_days.day(form.time);
    r.received = form.bytes;
    r.sent = 0;
    // The proxy asking for a login, and its own transactions that failed before any request: nobody's traffic.
    const std::size_t slash = f[3].find('/');
    const std::string_view status = f[3].substr(slash + 1);
    if (status == "407" || f[6].substr(0, 6) == "error:")
        return LineResult::LeftOut;
    return LogFormat::squidResult(f[3].substr(0, slash), r);
}

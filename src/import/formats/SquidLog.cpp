#include "import/formats/SquidLog.h"

#include <array>

namespace {

constexpr int kFields = 10;

// The first ten fields, split at runs of blanks; false when there are fewer.
bool splitFields(std::string_view line, std::array<std::string_view, kFields>& f)
{
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < kFields; ++i) {
        while (p != end && *p == ' ')
            ++p;
        if (p == end)
            return false;
        const char* start = p;
        p = LogFormat::findEither(p, end, ' ', ' ');
        f[static_cast<std::size_t>(i)] = std::string_view(start, static_cast<std::size_t>(p - start));
    }
    return true;
}

// Digits only, at most 18 of them, so no overflow is possible.
bool digits(std::string_view s, std::int64_t& value)
{
    if (s.empty() || s.size() > 18)
        return false;
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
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
    if (!readForm(line, form)) {
        what = LogFormat::Texts::kNotSquid;
        return LineResult::Bad;
    }
    const auto& f = form.f;
    r.login = f[7] == "-" ? f[2] : f[7];
    r.site = LogFormat::site(f[6]);
    r.day = m_days.day(form.time);
    r.received = form.bytes;
    r.sent = 0;
    return LineResult::Record;
}

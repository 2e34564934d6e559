#pragma once

#include "import/formats/LogParser.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace LogLine {

// The fields a line's use needs, at most kMax; count says how many there are (capped at kMax).
struct Fields
{
    static constexpr int kMax = 10;
    std::array<std::string_view, kMax> f;
    int count = 0;
};

// Splits at every Tab. An empty line has no field at all.
void split(std::string_view line, Fields& out);

// A whole decimal number (optional sign, digits only) in the given range.
std::optional<std::int32_t> toInt32(std::string_view text);
std::optional<std::int64_t> toInt64(std::string_view text);

// The line's date field begins with a real day "MM/DD/YY" (years 1969-2068), followed by a blank or
// the field's end.
bool isDay(std::string_view dateField);

// The host part of a requested URL: after the first "://", up to the first "/".
std::string_view host(std::string_view url);

} // namespace LogLine

// The host of a requested URL, as LogLine::host finds it; the argument is left holding it too.
QString ExtractHost(QString& url);

// WinGate's log: Tab-separated lines "MM/DD/YY hh:mm:ss", service, user, session, what the line is
// ("Requested:" and its URL, or "Traffic" with the bytes sent and received in its eighth and ninth fields);
// the service's own lines ("Service ...", "Configuration ...") are skipped. The lines of a session are paired
// after parsing: its requests name its sites, its traffic lines carry its bytes.
class WinGateLog final : public LogParser
{
public:
    static bool recognises(std::string_view firstLine);
    LineResult parse(std::string_view line, LogRecord& r, QString& what) override;

private:
    LogLine::Fields m_fields;
    // The day last found good needs no second look.
    char m_goodDay[8] = {};
};

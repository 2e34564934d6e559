#pragma once

#include <QString>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct LogRecord;
enum class LineResult : std::uint8_t;

namespace LogFormat {

// The first byte at or after p that is a or b, or end. Eight bytes at a time: splitting a line into its
// fields is most of what reading it costs.
inline const char* findEither(const char* p, const char* end, char a, char b)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        const std::uint64_t ma = kOnes * static_cast<unsigned char>(a);
        const std::uint64_t mb = kOnes * static_cast<unsigned char>(b);
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t x = word ^ ma;
            const std::uint64_t y = word ^ mb;
            // The lowest marked byte is the first match; bytes above it may be marked wrongly, which does no harm.
            const std::uint64_t found = ((x - kOnes) & ~x & kHigh) | ((y - kOnes) & ~y & kHigh);
            if (found)
                return p + (std::countr_zero(found) >> 3);
            p += 8;
        }
    }
    while (p != end && *p != a && *p != b)
        ++p;
    return p;
}

// The line that starts at pos in a block of size bytes, with pos moved past its end (LF, CR or CR LF).
inline std::string_view nextLine(const char* d, std::size_t size, std::size_t& pos)
{
    const char* end = findEither(d + pos, d + size, '\n', '\r');
    const std::string_view line(d + pos, static_cast<std::size_t>(end - (d + pos)));
    pos = static_cast<std::size_t>(end - d);
    if (pos < size) {
        ++pos;
        if (*end == '\r' && pos < size && d[pos] == '\n')
            ++pos;
    }
    return line;
}

// Local days of Unix times in the program's time zone (TZ). The zone's offset is looked up once per
// hour met and kept in a small table; an hour in which the offset changes is looked up per second.
class LocalDays
{
public:
    std::int64_t day(std::int64_t unixTime)
    {
        const std::int64_t hour = floorDiv(unixTime, 3600);
        Hour& h = m_hours[static_cast<std::size_t>(hour) & (m_hours.size() - 1)];
        if (h.hour != hour)
            fillHour(h, hour);
        const int offset = h.mixed ? offsetAt(unixTime) : h.offset;
        return floorDiv(unixTime + offset, 86400);
    }
    static std::int64_t floorDiv(std::int64_t a, std::int64_t b)
    {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    }

private:
    struct Hour
    {
        std::int64_t hour = std::numeric_limits<std::int64_t>::min();
        int offset = 0;
        bool mixed = false;
    };
    static int offsetAt(std::int64_t unixTime);
    static void fillHour(Hour& h, std::int64_t hour);
    // Half a year of hours, so a log whose lines are out of time order seldom looks an hour up again: the
    // look-up is slow, and the C library makes the parsing threads take turns at it.
    std::array<Hour, 4096> m_hours{};
};

// Text of a log as UTF-8: the bytes as they are where they are valid UTF-8, else read as Windows-1251.
bool isUtf8(std::string_view bytes);
void appendText(std::string_view bytes, std::string& out);
// A byte below 0x20 or 0x7F: never part of a login or a site as stored, where it would break a Tab-separated
// listing or put a NUL into a report.
inline bool isControl(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}
bool hasControl(std::string_view bytes);
// The bytes with each control byte written as "%XX", as a log escapes it.
std::string visible(std::string_view bytes);
// The bytes as they are, or with their control bytes made visible where there are any.
struct VisibleText
{
    std::string escaped;
    std::string_view text;
    operator std::string_view() const { return escaped.empty() ? text : std::string_view(escaped); }
};
inline VisibleText visibleText(std::string_view bytes)
{
    if (!hasControl(bytes))
        return {{}, bytes};
    return {visible(bytes), bytes};
}
// A byte count: digits only, any number of them while the value fits in 64 bits.
bool digits(std::string_view s, std::int64_t& value);
// A login decoded in one pass from the left, as Squid escapes it: "%XX" is the byte (Squid writes it for '%',
// '[', ']' and bytes outside 32-126), except that a control byte (below 0x20, or 0x7F) keeps its "%XX"; "\\"
// is one backslash; "\r", "\n" and a lone backslash stay as written; a control byte written as itself becomes
// its "%XX". The bytes then read as above, so
// "ACME\\ivanov" of a Squid log and "ACME\ivanov" of a W3C log are one login.
QString decodeLogin(std::string_view raw);
// The login a line is charged to: its user, or the client address where there is no user ("-", empty),
// where the user is a proxy's name for nobody ("anonymous" in any case) or an unauthenticated name (ending
// in '?'). An IPv4 address in IPv6 form ("::ffff:10.0.0.8") is that IPv4 address.
std::string_view chargedLogin(std::string_view user, std::string_view client);
// The IPv4 address of "::ffff:a.b.c.d" (any case); the address itself otherwise.
std::string_view plainAddress(std::string_view address);
// The site of a URL: its host as ExtractHost makes it, without a "user:password@" part.
std::string_view site(std::string_view url);

// What a Squid result code ("TCP_MISS", "TCP_MEM_HIT_ABORTED") says of a request, read without the
// suffixes _ABORTED, _TIMEDOUT and _IGNORED: served from the cache, refused by the proxy itself (no request went
// out), a fetched reply the proxy refused, or plain traffic (a miss, a tunnel, anything not known).
enum class SquidOutcome : std::uint8_t
{
    Traffic,
    Hit,
    Denied,
    DeniedReply,
};
SquidOutcome squidOutcome(std::string_view code);
// A request line's result by its Squid code, with the record's cached bytes and refusal set.
LineResult squidResult(std::string_view code, LogRecord& r);

} // namespace LogFormat

/*
 * Brings raw pieces of log lines into one form: text encoding, byte counts, logins, addresses,
 * sites and Squid result codes. isUtf8() decides the encoding for both appendText() and
 * decodeLogin(). chargedLogin() and plainAddress() return views into their arguments, so those
 * bytes must outlive the result. The LocalDays functions here are the slow path behind its table
 * of hours.
 */
#include "import/formats/LogFormat.h"

#include "import/Cp1251.h"
#include "import/formats/LogParser.h"
#include "import/formats/WinGateLog.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace LogFormat {

int LocalDays::offsetAt(std::int64_t unixTime)
{
    // The local offset in seconds east of UTC, so 10800 in a zone three hours ahead.
    return QDateTime::fromSecsSinceEpoch(unixTime).offsetFromUtc();
}

// Takes over the slot from whatever hour it held. The offsets of the hour's first and last second
// are compared: if a change at half past turns 10800 into 14400, the hour is mixed and day() asks
// for each time separately.
void LocalDays::fillHour(Hour& h, std::int64_t hour)
{
    h.hour = hour;
    h.offset = offsetAt(hour * 3600);
    h.mixed = offsetAt(hour * 3600 + 3599) != h.offset;
}

bool isUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p != end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        // The smallest code point that needs this length. E0 80 AF decodes to 0x2F, below 0x800,
        // and is refused as overlong.
        unsigned min = 0;
        unsigned cp = 0;
        // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so none
        // of them is accepted as a first byte.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Keeps the reads of p[i] inside the text: E2 82 at the very end has two bytes left where
        // three are needed.
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Six bits come from each following byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no valid UTF-8.
        if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += more + 1;
    }
    return true;
}

// The choice is made for the whole piece: one invalid byte makes all of it read as Windows-1251.
// CF F0 is such a case, since F0 cannot follow CF in UTF-8.
void appendText(std::string_view bytes, std::string& out)
{
    if (isUtf8(bytes))
        out.append(bytes);
    else
        Cp1251::appendUtf8(bytes, out);
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool hasControl(std::string_view bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), isControl);
}

// A '%' already present is not escaped, so a raw Tab and a written "%09" give the same text;
// decodeLogin() relies on this to make them one login.
std::string visible(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        if (isControl(c)) {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// On failure value keeps what it had; signs and spaces are refused.
bool digits(std::string_view s, std::int64_t& value)
{
    if (s.empty())
        return false;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Tested before multiplying, so v cannot overflow. After 922337203685477580 a digit 7
        // still fits and gives the maximum, while an 8 is refused.
        if (v > (kMax - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

QString decodeLogin(std::string_view raw)
{
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // A cut-off escape such as "%4" at the end stays as written. Decoded bytes are not looked
        // at again, so "%2541" becomes "%41" and not "A".
        if (c == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
            const int byte = hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]);
            // A control character is no part of a name anyone typed: it stays visible as written.
            if (byte < 0x20 || byte == 0x7F)
                bytes.append(raw.substr(i, 3));
            else
                bytes.push_back(static_cast<char>(byte));
            i += 2;
        } else if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
        } else if (isControl(c)) {
            bytes += visible(std::string_view(&c, 1));
        } else {
            bytes.push_back(c);
        }
    }
    // The encoding is judged only after unescaping, because escapes may spell out one character:
    // "%D0%B8" is the two bytes of a single Cyrillic letter.
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return Cp1251::decode(bytes);
}

std::string_view plainAddress(std::string_view address)
{
    constexpr std::string_view kMapped = "::ffff:";
    // A bare "::ffff:" with nothing after it is returned unchanged.
    if (address.size() <= kMapped.size())
        return address;
    for (std::size_t i = 0; i < kMapped.size(); ++i) {
        char c = address[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kMapped[i])
            return address;
    }
    const std::string_view rest = address.substr(kMapped.size());
    // Only a dotted IPv4 address follows; "::ffff:1:2" is an IPv6 address of its own.
    if (rest.find(':') != std::string_view::npos || rest.find('.') == std::string_view::npos)
        return address;
    return rest;
}

std::string_view chargedLogin(std::string_view user, std::string_view client)
{
    // Compares the raw bytes, before decodeLogin(). The check for empty must come first, since
    // back() needs a character. With "ivanov?" the line is charged to the client.
    const auto nobody = [](std::string_view u) {
        if (u.empty() || u == "-" || u.back() == '?')
            return true;
        constexpr std::string_view kAnonymous = "anonymous";
        if (u.size() != kAnonymous.size())
            return false;
        for (std::size_t i = 0; i < u.size(); ++i) {
            char c = u[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != kAnonymous[i])
                return false;
        }
        return true;
    };
    return nobody(user) ? plainAddress(client) : user;
}

std::string_view site(std::string_view url)
{
    std::string_view host = LogLine::host(url);
    // The last '@' counts, as a password may hold one itself: "ann:p@q@shop" gives "shop".
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos)
        host.remove_prefix(at + 1);
    return host;
}

SquidOutcome squidOutcome(std::string_view code)
{
    // Repeats until a round removes nothing, as suffixes may be stacked in any order.
    // "TCP_HIT_ABORTED_TIMEDOUT" loses _TIMEDOUT in the first round and _ABORTED in the second,
    // leaving "TCP_HIT".
    for (bool again = true; again;) {
        again = false;
        for (const std::string_view suffix : {"_ABORTED", "_TIMEDOUT", "_IGNORED"})
            if (code.size() > suffix.size() && code.substr(code.size() - suffix.size()) == suffix) {
                code.remove_suffix(suffix.size());
                again = true;
            }
    }
    if (code == "TCP_DENIED")
        return SquidOutcome::Denied;
    if (code == "TCP_DENIED_REPLY")
        return SquidOutcome::DeniedReply;
    // The codes whose reply came out of the cache, the older versions' names among them.
    static constexpr std::string_view kHits[] = {"TCP_HIT",
                                                 "TCP_MEM_HIT",
                                                 "TCP_IMS_HIT",
                                                 "TCP_INM_HIT",
                                                 "TCP_NEGATIVE_HIT",
                                                 "TCP_OFFLINE_HIT",
                                                 "TCP_STALE_HIT",
                                                 "TCP_REFRESH_HIT",
                                                 "TCP_REF_FAIL_HIT",
                                                 "TCP_REFRESH_UNMODIFIED",
                                                 "TCP_REFRESH_FAIL_OLD",
                                                 "UDP_HIT"};
    for (const std::string_view hit : kHits)
        if (code == hit)
            return SquidOutcome::Hit;
    // An empty code, from a line without one, ends here too.
    return SquidOutcome::Traffic;
}

// r.received must be set before the call, as a hit copies it into r.cached: 5000 received bytes
// give 5000 cached.
LineResult squidResult(std::string_view code, LogRecord& r)
{
    // Set for every outcome, so a record used again keeps nothing of an earlier line.
    r.cached = 0;
    r.deniedReply = false;
    switch (squidOutcome(code)) {
    case SquidOutcome::Denied:
        return LineResult::Denied;
    case SquidOutcome::DeniedReply:
        // Still a Record: the reply was fetched, so its bytes count as traffic.
        r.deniedReply = true;
        break;
    case SquidOutcome::Hit:
        r.cached = r.received;
        break;
    case SquidOutcome::Traffic:
        break;
    }
    return LineResult::Record;
}

} // namespace LogFormat

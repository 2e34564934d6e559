/*
 * Reads log files in pieces, cuts them into lines and tells the kind of log from its first text.
 * LineSource keeps a sliding buffer over plain or gzip content and digests the whole lines as they
 * pass; detect() uses it to find a line that shows the format. The remaining functions serve the
 * readers of such lines: local time offsets, text encoding, login escapes and site names.
 */
#include "import/LogFormat.h"

#include "import/Cp1251.h"
#include "import/FileNames.h"
#include "import/LogReader.h"
#include "import/SquidLog.h"
#include "import/W3cLog.h"

#include <QDateTime>

#include <cstring>

namespace LogFormat {

namespace {

// The buffer starts at 1 MiB and doubles up to 16 MiB; a line that fills even that is a Failure.
constexpr std::size_t kChunk = std::size_t(1) << 20;
constexpr std::size_t kMaxLine = std::size_t(16) << 20;
// A first line is looked for this far; a file without a line end in it is left to the WinGate reader.
constexpr int kDetectLines = 1000;

} // namespace

LineSource::LineSource() : m_buf(kChunk) {}

// Resets all reading state, so one object can read several files in turn. The buffer keeps the
// size it has grown to.
bool LineSource::open(const QString& path)
{
    m_pos = m_end = 0;
    m_eof = false;
    m_read = m_dropped = m_whole = m_digested = 0;
    m_tail = {};
    m_digest.reset();
    m_file.close();
    if (!FileNames::openForReading(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    char magic[2];
    // Peeking leaves the two bytes in place for the first read. A file shorter than that is
    // treated as plain.
    const qint64 got = m_file.peek(magic, 2);
    m_gzip = got == 2 && GzipReader::hasMagic(magic, 2);
    if (!m_gzip)
        return true;
    m_file.close();
    return m_gz.open(path);
}

QString LineSource::errorString() const
{
    return m_gzip ? m_gz.errorString() : m_file.errorString();
}

// Moves the unread bytes to the front of the buffer and reads more behind them; false means the
// end of the content. Bytes may move or the buffer be reallocated, so pointers into it must be
// taken again afterwards.
bool LineSource::fill()
{
    if (m_eof)
        return false;
    if (m_pos > 0) {
        // Must come before the move, which overwrites these bytes: they could not be digested
        // later.
        digestTo(m_pos);
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_dropped += static_cast<std::int64_t>(m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    // Only a line longer than the buffer makes it grow; a file without a line end in many megabytes is
    // no log.
    if (m_end == m_buf.size()) {
        if (m_buf.size() >= kMaxLine)
            throw Failure{QStringLiteral("строка длиннее %1 МБ").arg(kMaxLine >> 20)};
        m_buf.resize(m_buf.size() * 2);
    }
    std::size_t got = 0;
    if (m_gzip) {
        try {
            got = m_gz.read(m_buf.data() + m_end, m_buf.size() - m_end);
        } catch (const GzipReader::Failure& e) {
            throw Failure{e.reason};
        }
    } else {
        const qint64 n = m_file.read(m_buf.data() + m_end, static_cast<qint64>(m_buf.size() - m_end));
        if (n < 0)
            throw Failure{m_file.errorString()};
        got = static_cast<std::size_t>(n);
        m_read += n;
    }
    if (got == 0) {
        m_eof = true;
        return false;
    }
    m_end += got;
    return true;
}

// Content offsets are m_dropped plus a buffer index. With 1000 bytes dropped and 1200 digested, a
// pos of 500 adds indexes 200 to 499 and brings m_digested to 1500. Content already counted is
// skipped.
void LineSource::digestTo(std::size_t pos)
{
    const auto from = static_cast<std::size_t>(m_digested - m_dropped);
    if (pos <= from)
        return;
    m_digest.add(m_buf.data() + from, pos - from);
    m_digested = m_dropped + static_cast<std::int64_t>(pos);
}

// Looks for an LF, then for a CR before it, so "a\rb\n" gives "a" and then "b". Without either it
// reads on, and at the end of the content leaves the rest as the tail.
std::optional<std::string_view> LineSource::next()
{
    std::size_t scanFrom = m_pos;
    for (;;) {
        const char* base = m_buf.data();
        const char* from = base + scanFrom;
        const char* end = base + m_end;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
        const char* stop = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
        if (cr && cr + 1 == end && !m_eof) {
            // Perhaps the first half of CR LF: read on to see.
            const std::size_t offset = static_cast<std::size_t>(cr - base) - m_pos;
            // The result may be ignored: if nothing followed, m_eof is now set and the next round
            // takes the CR as a full line end. The offset is relative to m_pos because fill()
            // shifts the data.
            fill();
            scanFrom = m_pos + offset;
            continue;
        }
        const char* lineEnd = cr ? cr : lf;
        if (lineEnd) {
            const std::string_view line(base + m_pos, static_cast<std::size_t>(lineEnd - (base + m_pos)));
            std::size_t after = static_cast<std::size_t>(lineEnd - base) + 1;
            if (cr && after < m_end && base[after] == '\n')
                ++after;
            m_pos = after;
            m_whole = m_dropped + static_cast<std::int64_t>(m_pos);
            return line;
        }
        // These bytes hold no line end, so after fill() the search resumes behind them instead of
        // scanning a long line again from its start.
        const std::size_t scanned = m_end - m_pos;
        if (!fill()) {
            digestTo(m_pos);
            // The unended tail is no part of the content: a later call must not take it in.
            m_digested = m_dropped + static_cast<std::int64_t>(m_end);
            m_tail = std::string_view(m_buf.data() + m_pos, m_end - m_pos);
            // Steps over the tail, so another call gives nullopt again, by then with an empty
            // tail.
            m_pos = m_end;
            return std::nullopt;
        }
        scanFrom = m_pos + scanned;
    }
}

// Searches backwards for the last line end in the buffer and hands out everything up to it. With
// "a\nb\r" buffered and more to come, "a\n" goes out and "b\r" waits.
std::optional<std::string_view> LineSource::nextLines()
{
    for (;;) {
        const char* base = m_buf.data();
        std::size_t cut = 0;
        // A CR at the very end may be the first half of a CR LF until the file is known to end there.
        for (std::size_t i = m_end; i > m_pos;) {
            --i;
            // A CR further in cannot be half of a CR LF here: going backwards, the LF would have
            // been met first.
            if (base[i] == '\n' || (base[i] == '\r' && (i + 1 < m_end || m_eof))) {
                cut = i + 1;
                break;
            }
        }
        // Zero means no line end was found, since a cut lies at least one byte past m_pos.
        if (cut > 0) {
            const std::string_view lines(base + m_pos, cut - m_pos);
            m_pos = cut;
            m_whole = m_dropped + static_cast<std::int64_t>(m_pos);
            return lines;
        }
        if (!m_eof) {
            if (fill())
                continue;
            // The file ends here: a CR at the very end now ends a line.
            if (m_end > m_pos && m_buf[m_end - 1] == '\r')
                continue;
        }
        digestTo(m_pos);
        m_digested = m_dropped + static_cast<std::int64_t>(m_end);
        m_tail = std::string_view(m_buf.data() + m_pos, m_end - m_pos);
        m_pos = m_end;
        return std::nullopt;
    }
}

// WinGate is the fallback, not a positive match, so the other two must be tested first.
Kind detectLine(std::string_view line)
{
    if (W3cLog::looksLike(line))
        return Kind::W3c;
    if (SquidLog::looksLike(line))
        return Kind::Squid;
    return Kind::WinGate;
}

Kind detect(const QString& path)
{
    LineSource source;
    if (!source.open(path))
        return Kind::WinGate;
    // The answer when no line shows Squid or W3C. The import of gzip content depends on this
    // difference.
    const Kind unknown = source.compressed() ? Kind::Compressed : Kind::WinGate;
    try {
        for (int i = 0; i < kDetectLines; ++i) {
            const std::optional<std::string_view> line = source.next();
            // The unended tail counts as well, so a file with a single unfinished line can still
            // be recognised.
            const std::string_view text = line ? *line : source.tail();
            if (!text.empty()) {
                const Kind kind = detectLine(text);
                return kind == Kind::WinGate ? unknown : kind;
            }
            if (!line)
                break;
        }
    } catch (const LineSource::Failure&) {
    }
    return unknown;
}

int LocalDays::offsetAt(std::int64_t unixTime)
{
    return QDateTime::fromSecsSinceEpoch(unixTime).offsetFromUtc();
}

// Compares the offsets of the hour's first and last second. If they differ, day() asks for the
// offset of each time in that hour instead of using the stored one.
void LocalDays::fillHour(Hour& h, std::int64_t hour)
{
    h.hour = hour;
    h.offset = offsetAt(hour * 3600);
    h.mixed = offsetAt(hour * 3600 + 3599) != h.offset;
}

// Checks strictly, since a wrong yes would keep Windows-1251 bytes as they are. For D0 96 the lead
// byte gives 0x10, the next adds 0x16, and the code point is 0x416. Empty and plain ASCII input
// pass.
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
        unsigned min = 0;
        unsigned cp = 0;
        // C0 and C1 could only begin overlong forms, so they fall through to the refusal, as do
        // stray continuation bytes.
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
        // A sequence cut off by the end of the input is refused before its missing bytes are read.
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no valid UTF-8.
        if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += more + 1;
    }
    return true;
}

// The choice covers the whole piece: a single invalid byte makes all of it read as Windows-1251.
// The result is added to what out already holds.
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

// Escapes are undone before the encoding is judged, because one character may span several of
// them. "%41" becomes 4 * 16 + 1 = 65, "A"; "%zz" or a lone "%" stays as written. Decoded bytes
// are not decoded again, so "%2541" gives "%41".
QString decodeLogin(std::string_view raw)
{
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
            i += 2;
        } else {
            bytes.push_back(raw[i]);
        }
    }
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return Cp1251::decode(bytes);
}

std::string_view site(std::string_view url)
{
    std::string_view host = LogLine::host(url);
    // The last "@" is the one that counts, so a user part containing "@" itself is removed whole.
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos)
        host.remove_prefix(at + 1);
    return host;
}

QString Texts::missingField(const QString& names)
{
    return QStringLiteral("в директиве #Fields: нет поля %1").arg(names);
}

} // namespace LogFormat

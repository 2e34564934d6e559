/*
 * Cuts a plain or gzip file into whole lines through one buffer. The bytes between m_pos and m_end
 * are still to be handed out, and m_dropped is the content offset of the buffer's first byte, so
 * m_dropped + m_pos is a position in the content. next() and nextLines() advance m_pos and call
 * fill() when no line end is left. The digest trails behind them: it catches up when fill()
 * discards used bytes or when the content ends.
 */
#include "import/formats/LineSource.h"

#include "import/FileNames.h"

#include <cstring>

namespace LogFormat {

namespace {

constexpr std::size_t kChunk = std::size_t(1) << 20;
constexpr std::size_t kMaxLine = std::size_t(16) << 20;

} // namespace

LineSource::LineSource() : m_buf(kChunk) {}

bool LineSource::open(const QString& path)
{
    // Clears what an earlier file left, except the takeUnendedLine() choice and a buffer that has
    // grown, which both carry over.
    m_pos = m_end = 0;
    m_eof = false;
    m_read = m_dropped = m_whole = m_digested = 0;
    m_tail = {};
    m_started = false;
    m_digest.reset();
    m_file.close();
    if (!FileNames::openForReading(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    char magic[2];
    // peek() leaves the position at the start, so a plain file is then read from its first byte; a
    // gzip file is closed here and opened again by m_gz.
    const qint64 got = m_file.peek(magic, 2);
    m_gzip = got == 2 && GzipReader::hasMagic(magic, 2);
    if (!m_gzip)
        return true;
    m_file.close();
    return m_gz.open(path);
}

bool LineSource::openAt(const QString& path, std::int64_t offset)
{
    m_pos = m_end = 0;
    m_eof = false;
    m_tail = {};
    m_file.close();
    m_gzip = false;
    if (!FileNames::openForReading(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    char magic[2];
    if (m_file.peek(magic, 2) == 2 && GzipReader::hasMagic(magic, 2)) {
        m_file.close();
        return false;
    }
    // The byte before: a CR there ended the earlier reading's last line, and an LF after it belongs to that end.
    char before = 0;
    if (offset > 0 && (!m_file.seek(offset - 1) || m_file.read(&before, 1) != 1))
        return false;
    if (!m_file.seek(offset))
        return false;
    // With all four counters at offset, m_dropped plus a buffer position is again a position in
    // the whole file. The digest is not reset as in open(), since its state comes from the caller.
    m_read = m_dropped = m_whole = m_digested = offset;
    // Not at the content's start: no byte order mark to pass.
    m_started = true;
    // If the earlier reading ended with "a\r" at offset 2 and the file now goes on "\nb\n", the LF
    // is passed here and m_whole becomes 3. Otherwise it would come out as an empty line.
    if (before == '\r' && fill() && m_buf[0] == '\n') {
        m_pos = 1;
        m_whole = offset + 1;
    }
    return true;
}

QString LineSource::errorString() const
{
    return m_gzip ? m_gz.errorString() : m_file.errorString();
}

bool LineSource::fill()
{
    if (m_eof)
        return false;
    if (m_pos > 0) {
        // Must come before the memmove, which overwrites the used bytes.
        digestTo(m_pos);
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_dropped += static_cast<std::int64_t>(m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    // Only a line longer than the buffer makes it grow; a file without a line end in many megabytes is
    // no log.
    if (m_end == m_buf.size()) {
        // The buffer doubles from 1 MB to 2, 4, 8 and 16 MB; once 16 MB are full without a usable
        // line end, reading fails.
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
        // The end is final: bytes appended to the file later are not read until it is opened
        // again.
        m_eof = true;
        return false;
    }
    m_end += got;
    return true;
}

void LineSource::digestTo(std::size_t pos)
{
    // Not negative, because fill() digests bytes before it drops them. With m_dropped and
    // m_digested both 1000 and pos 40, buffer bytes 0 to 39 are added and m_digested becomes 1040.
    const auto from = static_cast<std::size_t>(m_digested - m_dropped);
    if (pos <= from)
        return;
    m_digest.add(m_buf.data() + from, pos - from);
    m_digested = m_dropped + static_cast<std::int64_t>(pos);
}

void LineSource::skipByteOrderMark()
{
    m_started = true;
    // One read may bring fewer than three bytes; a shorter file ends the loop through fill().
    while (m_end - m_pos < 3 && fill()) {
    }
    if (m_end - m_pos >= 3 && std::memcmp(m_buf.data() + m_pos, "\xEF\xBB\xBF", 3) == 0)
        m_pos += 3;
}

std::optional<std::string_view> LineSource::next()
{
    if (!m_started)
        skipByteOrderMark();
    // Bytes searched once are not searched again after a fill().
    std::size_t scanFrom = m_pos;
    for (;;) {
        // Taken anew in each round, since fill() may move the bytes or reallocate the buffer.
        const char* base = m_buf.data();
        const char* from = base + scanFrom;
        const char* end = base + m_end;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
        const char* stop = lf ? lf : end;
        // Searched only up to the LF, so a CR found here comes first and ends the line.
        const auto* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
        if (cr && cr + 1 == end && !m_eof) {
            // Perhaps the first half of CR LF: read on to see.
            const std::size_t offset = static_cast<std::size_t>(cr - base) - m_pos;
            // The offset is kept relative to m_pos because fill() moves m_pos to 0. The same CR is
            // then found again, now with a byte after it or with m_eof set, and so ends the line.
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
        const std::size_t scanned = m_end - m_pos;
        if (!fill()) {
            if (m_takeUnended && m_end > m_pos) {
                const std::string_view line(m_buf.data() + m_pos, m_end - m_pos);
                m_pos = m_end;
                m_whole = m_dropped + static_cast<std::int64_t>(m_pos);
                return line;
            }
            // A further call gives nullopt again, but replaces the tail with an empty one.
            digestTo(m_pos);
            // The unended tail is no part of the content: a later call must not take it in.
            m_digested = m_dropped + static_cast<std::int64_t>(m_end);
            m_tail = std::string_view(m_buf.data() + m_pos, m_end - m_pos);
            m_pos = m_end;
            return std::nullopt;
        }
        scanFrom = m_pos + scanned;
    }
}

// Looks for the last line end from the back of the buffer. From "a\nb\r" with more to read, it
// hands out "a\n" and keeps "b\r", because next() would also read on before it could end that
// line.
std::optional<std::string_view> LineSource::nextLines()
{
    if (!m_started)
        skipByteOrderMark();
    for (;;) {
        const char* base = m_buf.data();
        std::size_t cut = 0;
        // A CR at the very end may be the first half of a CR LF until the file is known to end there.
        for (std::size_t i = m_end; i > m_pos;) {
            --i;
            if (base[i] == '\n' || (base[i] == '\r' && (i + 1 < m_end || m_eof))) {
                cut = i + 1;
                break;
            }
        }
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
        if (m_takeUnended && m_end > m_pos) {
            const std::string_view lines(m_buf.data() + m_pos, m_end - m_pos);
            m_pos = m_end;
            m_whole = m_dropped + static_cast<std::int64_t>(m_pos);
            return lines;
        }
        digestTo(m_pos);
        m_digested = m_dropped + static_cast<std::int64_t>(m_end);
        m_tail = std::string_view(m_buf.data() + m_pos, m_end - m_pos);
        m_pos = m_end;
        return std::nullopt;
    }
}

} // namespace LogFormat

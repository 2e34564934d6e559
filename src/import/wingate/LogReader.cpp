#include "import/wingate/LogReader.h"

#include "import/FileNames.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMaxLine = std::size_t(16) << 20;

} // namespace

LogReader::LogReader() : m_buf(kChunk) {}

bool LogReader::open(const QString& path)
{
    // Unbuffered: the chunks are our own, so no second copy is made.
    if (!FileNames::openForReading(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    m_limit = -1;
    m_read = 0;
    m_pos = m_end = 0;
    m_eof = false;
    m_digest.reset();
    return true;
}

bool LogReader::rewind()
{
    m_pos = m_end = 0;
    m_read = 0;
    m_eof = false;
    m_digest.reset();
    return m_file.seek(0);
}

bool LogReader::fill()
{
    if (m_eof)
        return false;
    if (m_pos > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    // A line longer than the buffer makes it grow; ordinary lines never do. A file with no line end in
    // many megabytes is no log (a binary file picked by mistake), and must not take all memory.
    if (m_end == m_buf.size()) {
        if (m_buf.size() >= kMaxLine)
            throw ReadFailure{QStringLiteral("строка длиннее %1 МБ").arg(kMaxLine >> 20)};
        m_buf.resize(m_buf.size() * 2);
    }
    qint64 room = static_cast<qint64>(m_buf.size() - m_end);
    if (m_limit >= 0)
        room = std::min<qint64>(room, m_limit - m_read);
    const qint64 got = room > 0 ? m_file.read(m_buf.data() + m_end, room) : 0;
    if (got < 0)
        throw ReadFailure{m_file.errorString()};
    if (got == 0) {
        m_eof = true;
        return false;
    }
    m_read += got;
    m_digest.add(m_buf.data() + m_end, static_cast<std::size_t>(got));
    m_end += static_cast<std::size_t>(got);
    return true;
}

std::optional<std::string_view> LogReader::next()
{
    std::size_t scanFrom = m_pos;
    for (;;) {
        const char* base = m_buf.data();
        const char* p = base + scanFrom;
        const char* end = base + m_end;
        while (p != end && *p != '\n' && *p != '\r')
            ++p;
        if (p != end) {
            // A CR as the last byte read may be the first half of CR LF: read on to see.
            if (*p == '\r' && p + 1 == end && !m_eof) {
                const std::size_t offset = static_cast<std::size_t>(p - base) - m_pos;
                if (fill()) {
                    scanFrom = m_pos + offset;
                    continue;
                }
                p = m_buf.data() + m_pos + offset;
                base = m_buf.data();
                end = base + m_end;
            }
            const std::string_view line(base + m_pos, static_cast<std::size_t>(p - (base + m_pos)));
            std::size_t after = static_cast<std::size_t>(p - base) + 1;
            if (*p == '\r' && after < m_end && base[after] == '\n')
                ++after;
            m_pos = after;
            return line;
        }
        const std::size_t scanned = m_end - m_pos;
        if (!fill()) {
            if (m_pos == m_end)
                return std::nullopt;
            const std::string_view line(m_buf.data() + m_pos, m_end - m_pos);
            m_pos = m_end;
            return line;
        }
        scanFrom = m_pos + scanned;
    }
}

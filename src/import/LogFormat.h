#pragma once

#include "import/ContentDigest.h"
#include "import/GzipReader.h"

#include <QFile>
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

namespace LogFormat {

enum class Kind
{
    WinGate,    // Tab-separated lines, read by the import as ever
    Squid,      // Squid's native access.log
    W3c,        // W3C extended log
    Compressed, // gzip content that is neither of the two (or cannot be read)
};

// The kind of log a file holds, by its first non-empty line (gzip content decompressed first). A file
// that cannot be opened or read is WinGate's, so the import reports it as it always has.
Kind detect(const QString& path);
// The kind a first line shows, for a plain file.
Kind detectLine(std::string_view line);

// One request of a Squid or W3C log: what the import sums per user, site and day.
struct Record
{
    std::string_view login; // raw bytes as the log has them, "%XX" escapes included
    std::string_view site;
    std::int64_t day = 0; // local days since 1970-01-01
    std::int64_t received = 0;
    std::int64_t sent = 0;
};

// What a reader says of a line; for Bad, what holds the text of the bad-input message.
enum class LineResult
{
    Record,
    Skip, // blank line or directive
    Bad,
};

// The lines of a plain or gzip-compressed file, read in pieces. CR LF, LF and CR each end a line. A
// last line without its end (a log still being written) is not handed out, and wholeBytes() counts
// only what the lines handed out take, ends included. Views stay valid until the next call.
class LineSource
{
public:
    LineSource();
    bool open(const QString& path);
    QString errorString() const;
    bool compressed() const { return m_gzip; }
    std::int64_t fileSize() const { return m_gzip ? m_gz.fileSize() : m_size; }
    // Bytes of the file (compressed, where it is) taken in so far.
    std::int64_t fileRead() const { return m_gzip ? m_gz.fileRead() : m_read; }
    // The next whole line without its end; nullopt at the end. Throws Failure.
    std::optional<std::string_view> next();
    // All whole lines next() would hand out before it reads on, ends included, as one view: the same lines,
    // the same reads and the same digest. nullopt at the end. Throws Failure.
    std::optional<std::string_view> nextLines();
    std::int64_t wholeBytes() const { return m_whole; }
    // After next() gave nullopt: the last line that had no end, if any.
    std::string_view tail() const { return m_tail; }
    // The digest of the content up to wholeBytes(), taken as the lines are handed out.
    ContentDigest& digest() { return m_digest; }
    const ContentDigest& digest() const { return m_digest; }

    struct Failure
    {
        QString reason;
    };

private:
    bool fill();
    // Digests the content up to the buffer position, which lies at the end of a whole line.
    void digestTo(std::size_t pos);

    QFile m_file;
    GzipReader m_gz;
    bool m_gzip = false;
    std::vector<char> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    std::int64_t m_size = 0;
    std::int64_t m_read = 0;
    std::int64_t m_dropped = 0; // content bytes moved out of the front of the buffer
    std::int64_t m_whole = 0;
    std::int64_t m_digested = 0;
    std::string_view m_tail;
    ContentDigest m_digest;
};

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
// A login with its "%XX" escapes decoded; the bytes then read as above.
QString decodeLogin(std::string_view raw);
// The site of a URL: its host as ExtractHost makes it, without a "user:password@" part.
std::string_view site(std::string_view url);

namespace Texts {
inline const QString kNotSquid = QStringLiteral("строка не в формате журнала Squid");
inline const QString kNoFields = QStringLiteral("строка данных до директивы #Fields:");
inline const QString kMoreFields = QStringLiteral("полей больше, чем названо в директиве #Fields:");
inline const QString kBadDate = QStringLiteral("дата или время не распознаны");
inline const QString kNoDate = QStringLiteral("нет даты: ни поля date, ни директивы #Date:");
inline const QString kNoUser = QStringLiteral("нет ни имени пользователя, ни адреса клиента");
inline const QString kCompressedUnknown = QStringLiteral("сжатый файл не является журналом Squid или W3C");
QString missingField(const QString& names);
} // namespace Texts

} // namespace LogFormat

#pragma once

#include "import/ContentDigest.h"
#include "import/GzipReader.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace LogFormat {

// The lines of a plain or gzip-compressed file, read in pieces. CR LF, LF and CR each end a line; a UTF-8
// byte order mark at the start belongs to no line. A
// last line without its end (a log still being written) is not handed out, and wholeBytes() counts
// only what the lines handed out take, ends included. Views stay valid until the next call.
class LineSource
{
public:
    LineSource();
    bool open(const QString& path);
    // Opens a plain file to read on from `offset`, the end of a whole line of an earlier reading: the lines after
    // it are handed out, wholeBytes() counts from the file's start, and digest() goes on from the state the caller
    // gave it (ContentDigest::resume). False where the file cannot be read or is compressed.
    bool openAt(const QString& path, std::int64_t offset);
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
    // The file is finished: its last line is handed out (and counted, and digested) though it has no end.
    void takeUnendedLine(bool take) { m_takeUnended = take; }
    // The digest of the content up to wholeBytes(), taken as the lines are handed out.
    ContentDigest& digest() { return m_digest; }
    const ContentDigest& digest() const { return m_digest; }

    struct Failure
    {
        QString reason;
    };

private:
    bool fill();
    // At the content's start: a UTF-8 byte order mark is no part of the first line (it stays in the digest).
    void skipByteOrderMark();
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
    bool m_started = false;
    bool m_takeUnended = false;
    ContentDigest m_digest;
};

} // namespace LogFormat

#pragma once

#include "import/ContentDigest.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Reads a proxy log line by line in fixed-size chunks, so memory stays the same whatever
// the file's size. CR LF, CR and LF each end a line; a line end at the very end of the
// file starts no further line. The views it hands out stay valid until the next call.
class LogReader
{
public:
    LogReader();
    // False when the file cannot be opened; errorString() says why.
    bool open(const QString& path);
    std::int64_t size() const { return m_size; }
    // The next line without its end; nullopt at the end of the file. Throws ReadFailure.
    std::optional<std::string_view> next();
    // Start again from the first line.
    bool rewind();
    // Reads no further than this many bytes (the content an earlier reading took), or to the end where negative.
    void setLimit(std::int64_t bytes) { m_limit = bytes; }
    QString errorString() const { return m_file.errorString(); }
    // The digest of every byte read since the file was opened or rewound.
    ContentDigest& digest() { return m_digest; }
    const ContentDigest& digest() const { return m_digest; }

    struct ReadFailure
    {
        QString reason;
    };

private:
    bool fill();

    QFile m_file;
    std::vector<char> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    std::int64_t m_size = 0;
    std::int64_t m_limit = -1;
    std::int64_t m_read = 0;
    ContentDigest m_digest;
};

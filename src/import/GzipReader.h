#pragma once

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The decompressed content of a gzip file, read in pieces through zlib, so memory stays the same
// whatever the file's size. Members written one after another (as "cat a.gz b.gz" makes them) read as
// one stream.
class GzipReader
{
public:
    GzipReader();
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // False when the file cannot be opened; errorString() says why.
    bool open(const QString& path);
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    // Up to size bytes of content into to; 0 at its end. Throws Failure for a damaged or cut-off file.
    std::size_t read(char* to, std::size_t size);
    // Bytes of the compressed file taken in so far, and its length.
    std::int64_t fileRead() const;
    std::int64_t fileSize() const { return m_size; }

    struct Failure
    {
        QString reason;
    };

    // The two bytes every gzip file begins with.
    static bool hasMagic(const char* bytes, std::size_t size)
    {
        return size >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
               static_cast<unsigned char>(bytes[1]) == 0x8B;
    }

private:
    struct Stream;
    QFile m_file;
    QString m_error;
    std::unique_ptr<Stream> m_stream;
    std::vector<char> m_in;
    std::int64_t m_size = 0;
    std::int64_t m_taken = 0;
    bool m_inEof = false;
    bool m_memberEnd = false;
};

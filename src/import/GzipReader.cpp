/*
 * Decompresses a gzip file piece by piece: open() prepares the file and a zlib stream, then read()
 * refills a fixed input buffer and inflates from it into the caller's memory. Unused input and a
 * half-read member stay in the stream between calls. read() needs a successful open() first.
 */
#include "import/GzipReader.h"

#include "import/FileNames.h"

#include <zlib.h>

#include <limits>

struct GzipReader::Stream
{
    z_stream z{};
    bool ready = false;
    ~Stream()
    {
        if (ready)
            inflateEnd(&z);
    }
};

GzipReader::GzipReader() : m_in(std::size_t(1) << 18) {}

// Defined here, where Stream is complete, since unique_ptr needs that to delete it.
GzipReader::~GzipReader() = default;

bool GzipReader::open(const QString& path)
{
    m_stream.reset();
    m_file.close();
    m_error.clear();
    if (!FileNames::openForReading(m_file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    m_taken = 0;
    m_inEof = false;
    m_memberEnd = false;
    m_stream = std::make_unique<Stream>();
    // 15 + 16: a gzip header and trailer around the deflate data, checked by zlib.
    if (inflateInit2(&m_stream->z, 15 + 16) != Z_OK) {
        m_file.close();
        m_error = QStringLiteral("zlib: нет памяти");
        return false;
    }
    m_stream->ready = true;
    return true;
}

std::int64_t GzipReader::fileRead() const
{
    // Input zlib has not used yet is left out: 262144 bytes read with 1000 pending give 261144.
    return m_taken - (m_stream ? static_cast<std::int64_t>(m_stream->z.avail_in) : 0);
}

std::size_t GzipReader::read(char* to, std::size_t size)
{
    z_stream& z = m_stream->z;
    size = std::min<std::size_t>(size, std::numeric_limits<uInt>::max());
    z.next_out = reinterpret_cast<Bytef*>(to);
    z.avail_out = static_cast<uInt>(size);
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !m_inEof) {
            const qint64 got = m_file.read(m_in.data(), static_cast<qint64>(m_in.size()));
            if (got < 0)
                throw Failure{m_file.errorString()};
            if (got == 0) {
                m_inEof = true;
            } else {
                m_taken += got;
                z.next_in = reinterpret_cast<Bytef*>(m_in.data());
                z.avail_in = static_cast<uInt>(got);
            }
        }
        // Tested after the refill, so no input here means the file itself ended, not just the
        // buffer.
        if (m_memberEnd) {
            if (z.avail_in == 0)
                break;
            // Another member follows.
            inflateReset(&z);
            m_memberEnd = false;
        }
        // The file ended inside a member; one of zero bytes ends up here too.
        if (z.avail_in == 0)
            throw Failure{QStringLiteral("сжатый файл обрезан")};
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            m_memberEnd = true;
        else if (rc != Z_OK)
            throw Failure{
                QStringLiteral("сжатые данные повреждены: %1").arg(QString::fromLatin1(z.msg ? z.msg : zError(rc)))};
    }
    // Less than size only at the end of the content.
    return size - z.avail_out;
}

/*
 * Packs bytes into a single gzip member in memory, so that a test can write a compressed log by
 * itself.
 */
#pragma once

#include <QByteArray>

#include <zlib.h>

// One gzip member holding `content`; empty where zlib failed (a member is never empty).
inline QByteArray gzip(const QByteArray& content)
{
    z_stream z{};
    // 15 is the largest window, 32 KB; adding 16 makes zlib write a gzip header and trailer.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(content.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.truncate(static_cast<int>(z.total_out));
    deflateEnd(&z);
    return done == Z_STREAM_END ? out : QByteArray();
}

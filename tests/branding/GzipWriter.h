/*
 * Compresses a whole buffer in one deflate call and returns it in gzip format, or an empty array
 * when zlib reports a failure.
 */
#pragma once

// Writes gzip data for fixtures, as `gzip -c` would.

#include <QByteArray>

#include <zlib.h>

inline QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream {};
    // Adding 16 to the window bits selects the gzip header and trailer instead of the zlib ones.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

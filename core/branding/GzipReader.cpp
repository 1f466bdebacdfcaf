/*
 * Decompresses gzip data held in memory by running zlib's inflate in a loop over a fixed output
 * buffer, appending each round's output until the last member ends exactly where the input does.
 * Any failure returns a fresh result with only the reason, never partial data. Once the stream is
 * initialised, each way out must call inflateEnd to free zlib's state.
 */
#include "GzipReader.h"

#include <QFile>

#include <zlib.h>

namespace {

GzipResult failure(const QString &why)
{
    GzipResult result;
    result.error = why;
    return result;
}

} // namespace

GzipResult gunzip(QByteArrayView compressed, qsizetype limit)
{
    GzipResult result;
    result.ok = true;
    // Handled before zlib is started, since inflating zero bytes would end below as data that
    // stops too early.
    if (compressed.isEmpty())
        return result;

    z_stream stream {};
    // 16 + MAX_WBITS: gzip wrapper only, no raw or zlib streams.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return failure(QStringLiteral("cannot start decompression"));

    const auto *input = reinterpret_cast<const Bytef *>(compressed.data());
    qsizetype consumed = 0;
    char chunk[64 * 1024];
    int status = Z_OK;
    while (true) {
        const qsizetype left = compressed.size() - consumed;
        stream.next_in = const_cast<Bytef *>(input + consumed);
        // zlib counts input in a uInt, so larger input is fed at most 1 GiB a round, and
        // "consumed" carries the position from one round to the next.
        stream.avail_in = uInt(std::min<qsizetype>(left, 1 << 30));
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        const uInt before = stream.avail_in;
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += before - stream.avail_in;
        const qsizetype produced = qsizetype(sizeof chunk - stream.avail_out);
        // Checked before appending, so the result never grows past the limit, however strongly the
        // input expands. Output of exactly the limit is accepted.
        if (result.data.size() + produced > limit) {
            inflateEnd(&stream);
            return failure(QStringLiteral("the data is larger than %1 bytes").arg(limit));
        }
        result.data.append(chunk, produced);

        if (status == Z_STREAM_END) {
            if (consumed == compressed.size())
                break;
            // Another member follows, as in `gzip -c a b > c`.
            if (inflateReset(&stream) != Z_OK) {
                inflateEnd(&stream);
                return failure(QStringLiteral("cannot restart decompression"));
            }
            continue;
        }
        if (status == Z_OK)
            continue;
        if (status == Z_BUF_ERROR && produced > 0)
            continue;
        inflateEnd(&stream);
        // Each round starts with an empty output buffer, so no progress means that the input has
        // run out before the member's end.
        if (status == Z_BUF_ERROR)
            return failure(QStringLiteral("the data ends too early"));
        return failure(
            stream.msg ? QString::fromLatin1(stream.msg) : QStringLiteral("not gzip data"));
    }
    inflateEnd(&stream);
    return result;
}

GzipResult readGzipFile(const QString &path, qsizetype limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(file.errorString());
    return gunzip(file.readAll(), limit);
}

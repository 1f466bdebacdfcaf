#pragma once

// Pictures as a hostile server would send them, made byte by byte (Qt Core
// only): headers that claim huge sizes over a few real bytes of pixels, and
// formats the program does not decode.

#include <QByteArray>

namespace HostilePictures {

inline quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (24 - 8 * i));
    return out;
}

inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian32(quint32(data.size())) + type + data + bigEndian32(crc32(type + data));
}

// A grey PNG that says it is `width` x `height`, with the first `rows` rows
// of pixels (black) really there: a decoder that trusts the header sets out
// to hold width x height pixels.
inline QByteArray png(quint32 width, quint32 height, quint32 rows = 4)
{
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8 bits grey, no interlace
    QByteArray pixels;
    for (quint32 row = 0; row < rows; ++row)
        pixels += QByteArray(qsizetype(width) + 1, '\0'); // filter byte, then the row
    // qCompress puts the length before the zlib stream.
    const QByteArray data = qCompress(pixels, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data)
        + pngChunk("IEND", {});
}

// An SVG drawing of `side` x `side` pixels, a rectangle filling it.
inline QByteArray svg(int side = 30000)
{
    const QByteArray n = QByteArray::number(side);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n
        + "\"><rect width=\"" + n + "\" height=\"" + n + "\" fill=\"red\"/></svg>\n";
}

// A baseline TIFF of 2 x 2 grey pixels, little-endian.
inline QByteArray tiff()
{
    auto le16 = [](quint16 v) { return QByteArray {char(v & 0xff), char(v >> 8)}; };
    auto le32 = [&](quint32 v) { return le16(quint16(v & 0xffff)) + le16(quint16(v >> 16)); };
    auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        return le16(tag) + le16(type) + le32(count)
            + (type == 3 ? le16(quint16(value)) + le16(0) : le32(value));
    };
    QByteArray out = "II*" + QByteArray(1, '\0') + le32(8);
    const quint16 entries = 8;
    const quint32 pixelsAt = 8 + 2 + entries * 12 + 4;
    out += le16(entries);
    out += entry(256, 3, 1, 2); // width
    out += entry(257, 3, 1, 2); // height
    out += entry(258, 3, 1, 8); // bits per sample
    out += entry(259, 3, 1, 1); // no compression
    out += entry(262, 3, 1, 1); // black is zero
    out += entry(273, 4, 1, pixelsAt); // where the pixels are
    out += entry(278, 3, 1, 2); // rows per strip
    out += entry(279, 4, 1, 4); // bytes of the strip
    out += le32(0);
    return out + QByteArray("\x00\x80\xff\x40", 4);
}

// A GIF of 1 x 1 pixel.
inline QByteArray gif()
{
    return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                      "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                      "\x02\x02\x44\x01\x00;",
        43);
}

} // namespace HostilePictures

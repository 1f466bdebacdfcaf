#include "PictureHeader.h"

namespace {

unsigned byteAt(QByteArrayView bytes, qsizetype at)
{
    return static_cast<unsigned char>(bytes[at]);
}

quint32 bigEndian32(QByteArrayView bytes, qsizetype at)
{
    return quint32(byteAt(bytes, at)) << 24 | quint32(byteAt(bytes, at + 1)) << 16
        | quint32(byteAt(bytes, at + 2)) << 8 | quint32(byteAt(bytes, at + 3));
}

unsigned bigEndian16(QByteArrayView bytes, qsizetype at)
{
    return byteAt(bytes, at) << 8 | byteAt(bytes, at + 1);
}

unsigned littleEndian16(QByteArrayView bytes, qsizetype at)
{
    return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
}

int side(quint32 value)
{
    return value > 0 && value <= 0x7fffffff ? int(value) : -1;
}

// PNG: the IHDR chunk comes first, right after the signature.
void readPngSize(QByteArrayView bytes, PictureHeader &header)
{
    if (bytes.size() < 24 || bytes.sliced(12, 4) != "IHDR")
        return;
    header.width = side(bigEndian32(bytes, 16));
    header.height = side(bigEndian32(bytes, 20));
}

// GIF: the logical screen's size, right after the signature; every frame
// is drawn inside it.
void readGifSize(QByteArrayView bytes, PictureHeader &header)
{
    if (bytes.size() < 10)
        return;
    header.width = side(littleEndian16(bytes, 6));
    header.height = side(littleEndian16(bytes, 8));
}

// JPEG: the markers' segments up to the first start of frame (SOF0 to
// SOF15, less DHT, JPG and DAC), which holds the size.
void readJpegSize(QByteArrayView bytes, PictureHeader &header)
{
    qsizetype at = 2;
    while (at + 4 <= bytes.size()) {
        if (byteAt(bytes, at) != 0xff)
            return;
        const unsigned marker = byteAt(bytes, at + 1);
        if (marker == 0xff) { // fill
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { // no segment
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) // the end, or the pixels, before any frame
            return;
        const unsigned length = bigEndian16(bytes, at + 2);
        if (length < 2)
            return;
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4
            && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame) {
            if (length < 7 || at + 9 > bytes.size())
                return;
            // Precision, then height and width. A height of 0 (given later
            // by a DNL marker) is not a size known first.
            header.height = side(bigEndian16(bytes, at + 5));
            header.width = side(bigEndian16(bytes, at + 7));
            return;
        }
        at += 2 + qsizetype(length);
    }
}

} // namespace

PictureHeader readPictureHeader(QByteArrayView bytes)
{
    PictureHeader header;
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        header.type = PictureHeader::Type::Png;
        readPngSize(bytes, header);
    } else if (bytes.startsWith("\xff\xd8\xff")) {
        header.type = PictureHeader::Type::Jpeg;
        readJpegSize(bytes, header);
    } else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        header.type = PictureHeader::Type::Gif;
        readGifSize(bytes, header);
    }
    if (!header.hasSize())
        header.width = header.height = -1;
    return header;
}

QByteArray pictureTypeName(PictureHeader::Type type)
{
    switch (type) {
    case PictureHeader::Type::Png:
        return "png";
    case PictureHeader::Type::Jpeg:
        return "jpeg";
    case PictureHeader::Type::Gif:
        return "gif";
    case PictureHeader::Type::None:
        break;
    }
    return {};
}

QByteArray pictureExtension(PictureHeader::Type type)
{
    return type == PictureHeader::Type::Jpeg ? QByteArray("jpg") : pictureTypeName(type);
}

QString securityImageProblem(QByteArrayView bytes, PictureHeader *header, int maxSide)
{
    const PictureHeader read = readPictureHeader(bytes);
    if (header)
        *header = read;
    if (read.type == PictureHeader::Type::None)
        return QStringLiteral("the security image is not a PNG, JPEG or GIF picture");
    if (!read.hasSize())
        return QStringLiteral("the security image's size cannot be read");
    if (read.width > maxSide || read.height > maxSide)
        return QStringLiteral("the security image is %1x%2 pixels, larger than %3x%3")
            .arg(read.width)
            .arg(read.height)
            .arg(maxSide);
    return {};
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the first bytes of a picture say: its type, known by its magic (PNG,
// JPEG and GIF only, whatever a name or a header claims), and its size in
// pixels, read from its header before any pixel is decoded.
struct PictureHeader
{
    enum class Type { None, Png, Jpeg, Gif };

    Type type = Type::None;
    int width = -1; // -1: the header does not say (cut short, or broken)
    int height = -1;

    bool hasSize() const { return width > 0 && height > 0; }
};

PictureHeader readPictureHeader(QByteArrayView bytes);

// The decoder's name of the type ("png", "jpeg", "gif"), and the extension
// of a file of it ("png", "jpg", "gif"); empty for None.
QByteArray pictureTypeName(PictureHeader::Type type);
QByteArray pictureExtension(PictureHeader::Type type);

// The largest security image decoded, on each side.
inline constexpr int MaxSecurityImageSide = 4096;

// Why the security image `bytes` is not decoded (not a PNG, JPEG or GIF;
// no readable size; larger than `maxSide` on a side), or a null string.
// `header` gets what its first bytes say.
QString securityImageProblem(
    QByteArrayView bytes, PictureHeader *header = nullptr, int maxSide = MaxSecurityImageSide);

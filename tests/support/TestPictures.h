#pragma once

// Pictures for the GUI tests, encoded as a server or a file would hold them.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// A picture of `size` filled with `colour`, encoded in `format` ("PNG", "GIF",
// ...); a test cannot go on when the format cannot be written.
inline QByteArray picture(const char *format, QSize size, QColor colour = QColor(0x2f, 0x6f, 0x9f))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write a %s picture", format);
    return bytes;
}

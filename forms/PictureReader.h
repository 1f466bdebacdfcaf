#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

// Decodes pictures held in memory in one given format; the content is never
// sniffed for another. The one place the program's pictures are decoded.
class PictureReader
{
public:
    PictureReader(const QByteArray &data, const QByteArray &format)
    {
        m_buffer.setData(data);
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setFormat(format);
        m_reader.setAutoDetectImageFormat(false);
        m_reader.setDecideFormatFromContent(false);
    }
    PictureReader(const PictureReader &) = delete;
    PictureReader &operator=(const PictureReader &) = delete;

    QImageReader &reader() { return m_reader; }

private:
    QBuffer m_buffer;
    QImageReader m_reader;
};

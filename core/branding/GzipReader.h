#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reads gzip data (RFC 1952), one member or several in a row, as the gzip
// tool writes them.
struct GzipResult
{
    bool ok = false;
    QByteArray data;
    // Why the data could not be read (only when !ok).
    QString error;
};

// Data larger than this after decompression is refused rather than read.
inline constexpr qsizetype GzipDefaultLimit = 64 * 1024 * 1024;

// Empty input reads as empty data. Anything that is not complete gzip data,
// trailing bytes after the last member included, is an error.
GzipResult gunzip(QByteArrayView compressed, qsizetype limit = GzipDefaultLimit);
GzipResult readGzipFile(const QString &path, qsizetype limit = GzipDefaultLimit);

#pragma once

#include <QByteArrayList>
#include <QString>

// A keyword list file: plain text, one phrase per line.
struct KeywordFile
{
    enum Status {
        Missing, // no file at the path (or a folder): nothing to load
        Read, // lines holds the file's lines
        Failed, // the file exists but could not be read; error says why
    };

    Status status = Missing;
    QByteArrayList lines;
    QString error;
};

// Reads the file at `path` whole and cuts it into lines with SplitLines:
// every line exactly as read, blanks and empty lines included.
KeywordFile ReadKeywordFile(const QString &path);

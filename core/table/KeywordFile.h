#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// A keyword list file: plain text, one phrase per line.
struct KeywordFile
{
    enum Status {
        Missing, // no regular file at the path (a folder, a pipe): nothing to load
        Read, // text holds the file's bytes
        Failed, // the file exists but could not be read; error says why
    };

    Status status = Missing;
    QByteArray text;
    QString error;

    // The file's lines as SplitLines cuts them: every line exactly as read,
    // blanks and empty lines included. KeywordTableModel::appendLines takes
    // the text itself and cuts it the same way.
    QByteArrayList lines() const;
};

// Reads the file at `path` whole, once, when it is a regular file (opened
// with OpenRegularFile: a pipe is never waited on).
KeywordFile ReadKeywordFile(const QString &path);

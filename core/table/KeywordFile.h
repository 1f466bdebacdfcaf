#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// A keyword list file: plain text, one phrase per line.
struct KeywordFile
{
    enum Status {
        Missing, // no file at the path (or a folder): nothing to load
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

// Reads the file at `path` whole, once.
KeywordFile ReadKeywordFile(const QString &path);

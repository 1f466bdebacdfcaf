/*
 * Loads a phrase list from disk in one read. The status stays Missing for an empty path, and the
 * text is filled in only after an error-free read.
 */
#include "KeywordFile.h"

#include "FileNames.h"
#include "RegularFile.h"
#include "UUtils.h"

#include <QFile>
#include <QFileInfo>

KeywordFile ReadKeywordFile(const QString &path)
{
    KeywordFile result;
    if (path.isEmpty() || !isRegularFileName(path))
        return result;

    QFile file;
    if (const QString why = OpenRegularFile(file, path); !why.isNull()) {
        result.status = KeywordFile::Failed;
        result.error = why;
        return result;
    }
    QByteArray text = file.readAll();
    // readAll has no failure result of its own, so a cut-off read shows only here.
    if (file.error() != QFileDevice::NoError) {
        result.status = KeywordFile::Failed;
        result.error = file.errorString();
        return result;
    }
    result.status = KeywordFile::Read;
    result.text = std::move(text);
    return result;
}

QByteArrayList KeywordFile::lines() const
{
    return SplitLines(text);
}

/*
 * Loads a keyword file whole into memory and reports the outcome in the status; lines is filled
 * only after a read without error.
 */
#include "KeywordFile.h"

#include "UUtils.h"

#include <QFile>
#include <QFileInfo>

KeywordFile ReadKeywordFile(const QString &path)
{
    KeywordFile result;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return result;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = KeywordFile::Failed;
        result.error = file.errorString();
        return result;
    }
    const QByteArray text = file.readAll();
    // readAll() cannot signal failure itself, so error() is checked and partly read text dropped.
    if (file.error() != QFileDevice::NoError) {
        result.status = KeywordFile::Failed;
        result.error = file.errorString();
        return result;
    }
    result.status = KeywordFile::Read;
    result.lines = SplitLines(text);
    return result;
}

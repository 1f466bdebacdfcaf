/*
 * Sorts a file by its name and first bytes into results CSV, keyword list or not text, then has
 * the matching reader load it again by path and appends its rows.
 */
#include "OpenedFile.h"

#include "CsvReader.h"
#include "KeywordFile.h"
#include "KeywordTableModel.h"
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

QString AppendOpenedFile(KeywordTableModel &items, const QString &path, int &added)
{
    // Set before the first return, so a refused file reports zero rows.
    added = 0;
    const QFileInfo info(path);
    // A pipe or device is never waited on, nor read.
    QFile file;
    if (const QString why = OpenRegularFile(file, path); !why.isNull())
        return why;
    const QByteArray head = file.read(4096);
    file.close();
    const OpenedFileKind kind = KindOfOpenedFile(info.fileName(), head, items.engines());
    if (kind == OpenedFileKind::NotText)
        return QStringLiteral("it is not a text file");
    if (kind == OpenedFileKind::ResultsCsv) {
        // Parsed in full before any row is appended, so an error leaves the table unchanged.
        const CsvTable table = ReadResultsCsvFile(path, items.engines());
        if (!table.ok())
            return table.error;
        added = AppendResultRows(items, table.rows);
        return {};
    }
    const KeywordFile list = ReadKeywordFile(path);
    // The file can vanish after its head was read.
    if (list.status == KeywordFile::Missing)
        return QStringLiteral("it does not exist");
    if (list.status == KeywordFile::Failed)
        return list.error;
    added = items.appendLines(list.text);
    return {};
}

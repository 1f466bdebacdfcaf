/*
 * Carries one save from the dialog to the written file; a cancelled dialog ends it without a
 * notice.
 */
#include "ResultsFile.h"

#include "CsvWriter.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "MessageBox.h"

#include <QDir>

bool saveResultsFile(QWidget *parent, const KeywordTableModel &items, MessageBox &box,
    const QString &startFolder, QString &lastPath)
{
    const QString chosen = FileDialogs::saveFile(parent, QStringLiteral("Save file"),
        lastPath.isEmpty() ? startFolder : lastPath, QStringLiteral("CSV files (*.csv)"));
    if (chosen.isEmpty())
        return false;
    // Kept before the write and without the added extension, so a failed save still decides where
    // the next dialog opens.
    lastPath = chosen;
    QString path = chosen;
    if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QLatin1String(".csv");
    const QString failure = WriteCsvFile(path, items);
    // A null string means success; an empty one that is not null would count as a failure.
    if (!failure.isNull()) {
        box.notice(QStringLiteral("The file %1 could not be saved: %2")
                       .arg(QDir::toNativeSeparators(fileNameText(path)), failure));
        return false;
    }
    return true;
}

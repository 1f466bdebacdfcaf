#pragma once

#include <QString>

class KeywordTableModel;
class MessageBox;
class QWidget;

// Save Results' file: the save dialog, opening where the last save went
// (`lastPath`, updated) or else in `startFolder`; ".csv" added to a name
// without it; the table written; a failure told in a notice. True when the
// table was written.
bool saveResultsFile(QWidget *parent, const KeywordTableModel &items, MessageBox &box,
    const QString &startFolder, QString &lastPath);

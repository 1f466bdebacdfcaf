#pragma once

#include <QObject>
#include <QString>

#include <functional>

class KeywordTableModel;
class MessageBar;
class MessageBox;
class RecoveryJournal;
class QWidget;

// The recovery journal as the window shows it: a line above the table while
// the journal cannot be written, and, when a session starts, the offer to
// restore the rows that a session which did not end cleanly left behind.
class JournalView : public QObject
{
    Q_OBJECT

public:
    // journal: the table's own journal (null when none is kept); folder: the
    // journal folder (empty: no journals at all); line: where the line above
    // the table goes.
    JournalView(RecoveryJournal *journal, const QString &folder, KeywordTableModel *items,
        MessageBox *box, QWidget *lineParent);

    MessageBar *line() const { return m_line; }

    // Asks whether to restore the rows left behind, if there are any, and
    // restores or forgets them; `restored` runs once they are back.
    void offerRecovery(const std::function<void()> &restored);

private:
    RecoveryJournal *m_journal;
    QString m_folder;
    KeywordTableModel *m_items;
    MessageBox *m_box;
    MessageBar *m_line;
};

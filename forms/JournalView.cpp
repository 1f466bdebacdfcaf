/*
 * Tells the user about trouble with the recovery journal and brings back rows left by an earlier
 * session. The constructor ties the journal's errorChanged signal to the message line.
 * offerRecovery is a separate step: it looks for left journals, asks once, and on Ok fills the
 * table model.
 */
#include "JournalView.h"

#include "KeywordTableModel.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "RecoveryJournal.h"

#include <QDir>

JournalView::JournalView(RecoveryJournal *journal, const QString &folder, KeywordTableModel *items,
    MessageBox *box, QWidget *lineParent)
    : QObject(lineParent)
    , m_journal(journal)
    , m_folder(folder)
    , m_items(items)
    , m_box(box)
    , m_line(new MessageBar(lineParent, QStringLiteral("Clos&e")))
{
    if (!m_journal)
        return;
    // The journal's trouble is told above the table while it lasts.
    connect(m_journal, &RecoveryJournal::errorChanged, this, [this] {
        // The signal brings no text, so the error is read back here; null means the trouble is
        // over.
        const QString error = m_journal->error();
        if (error.isNull())
            m_line->clear();
        else
            m_line->showMessage(
                QStringLiteral("The recovery journal cannot be written: %1. Save the table to "
                               "keep it.")
                    .arg(error));
    });
}

void JournalView::offerRecovery(const std::function<void()> &restored)
{
    if (m_folder.isEmpty())
        return;
    // An unusable journal ends the offer early: rows left in the folder are neither offered nor
    // discarded by this call.
    if (m_journal && !m_journal->usable()) {
        m_box->notice(
            QStringLiteral("The recovery journal cannot be kept in the folder %1: %2. Save the "
                           "table to keep it.")
                .arg(QDir::toNativeSeparators(m_folder), m_journal->error()));
        return;
    }
    LeftJournals left(m_folder, m_items->engines());
    if (const QString kept = left.keptAsideNotice(); !kept.isNull())
        m_box->notice(kept);
    if (left.isEmpty())
        return;
    // Any answer but Ok discards the left rows; no answer keeps them for later.
    if (m_box->question(left.question()) != MessageBox::Ok) {
        left.discard();
        return;
    }
    left.restore(*m_items, m_journal);
    // Runs ahead of the two notices below, so the caller can catch up with the new rows before a
    // box opens.
    restored();
    if (const QString lost = left.droppedNotice(); !lost.isNull())
        m_box->notice(lost);
    if (left.damaged())
        m_box->notice(QStringLiteral("The journal of the last session was damaged: the rows up "
                                     "to the damage were restored."));
}

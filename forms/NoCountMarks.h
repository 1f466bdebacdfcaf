#pragma once

#include <QFrame>
#include <QStyledItemDelegate>

class QLabel;
class QPushButton;

// Paints the keyword table's cells as usual, and marks an engine's cell whose
// page gave no result count (KeywordTableModel::NoCountRole) with a small
// warning sign; the cell's text stays as it is. Its tooltip and accessible
// description come from the model.
class NoCountDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

// The closable message above the table after a Gather Data run in which an
// engine's pages gave no result count: one line for each such engine.
class NoCountBar : public QFrame
{
    Q_OBJECT

public:
    explicit NoCountBar(QWidget *parent = nullptr);

    // Shows the lines, or hides the bar when there are none.
    void showMessages(const QStringList &lines);
    QString text() const;

private:
    QLabel *m_text;
    QPushButton *m_close;
};

#pragma once

#include <QStyledItemDelegate>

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

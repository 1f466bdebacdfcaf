/*
 * Draws the standard cell first and then, where NoCountRole is true, the style's warning icon over
 * its left end.
 */
#include "NoCountMarks.h"

#include "KeywordTableModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

void NoCountDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(KeywordTableModel::NoCountRole).toBool())
        return;
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    // The row height less 4, held between 8 and 14: a row of 16 gives 12, one of 30 gives 14.
    const int side = std::max(8, std::min(option.rect.height() - 4, 14));
    const QIcon mark = style->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, option.widget);
    const QRect place(
        option.rect.left() + 3, option.rect.top() + (option.rect.height() - side) / 2, side, side);
    mark.paint(painter, place);
}

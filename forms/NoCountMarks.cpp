#include "NoCountMarks.h"

#include "KeywordTableModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

void NoCountDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(KeywordTableModel::NoCountRole).toBool())
        return;
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    const int side = std::max(8, std::min(option.rect.height() - 4, 14));
    const QIcon mark = style->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, option.widget);
    const QRect place(
        option.rect.left() + 3, option.rect.top() + (option.rect.height() - side) / 2, side, side);
    mark.paint(painter, place);
}

NoCountBar::NoCountBar(QWidget *parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_close(new QPushButton(QStringLiteral("Close"), this))
{
    setObjectName(QStringLiteral("barNoCount"));
    setFrameShape(QFrame::StyledPanel);
    setAccessibleDescription(QStringLiteral("Message about the last Gather Data run"));
    m_text->setObjectName(QStringLiteral("lblNoCount"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_close->setObjectName(QStringLiteral("btnNoCountClose"));
    m_close->setAccessibleDescription(QStringLiteral("Closes the message"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 3, 3);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void NoCountBar::showMessages(const QStringList &lines)
{
    m_text->setText(lines.join(QLatin1Char('\n')));
    setVisible(!lines.isEmpty());
}

QString NoCountBar::text() const
{
    return m_text->text();
}

#include "LinkLabel.h"

#include "ErrorReport.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

ClickableLabel::ClickableLabel(QWidget *parent)
    : QLabel(parent)
{ }

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void ClickableLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit clicked();
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

LinkLabel::LinkLabel(QWidget *parent)
    : ClickableLabel(parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &ClickableLabel::clicked, this, ErrorReport::guardedSlot(this, &LinkLabel::open));
}

void LinkLabel::setAddress(const QByteArray &address)
{
    m_address = address;
    setToolTip(QString::fromUtf8(address));
}

void LinkLabel::open()
{
    emit opening(m_address);
    if (m_address.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromEncoded(m_address, QUrl::TolerantMode));
}

/*
 * Turns a QLabel into a link. Mouse and key events both end in clicked(), which LinkLabel connects
 * to open(); that announces the address and then passes it to BrowserLauncher. setLink() fills in
 * text and address and sizes the label through fitToText(). keepRightEdge() stores the margin that
 * fitToText() reads and watches the parent, so that each resize of the parent places the label
 * again.
 */
#include "LinkLabel.h"

#include "BrowserLauncher.h"
#include "ErrorReport.h"
#include "KeywordTableModel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

ClickableLabel::ClickableLabel(QWidget *parent)
    : QLabel(parent)
{ }

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the label and released outside it is no click.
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

void LinkLabel::setLink(const QByteArray &name, const QByteArray &address)
{
    setTextFormat(Qt::PlainText);
    setText(KeywordTableModel::displayText(name));
    setAddress(address);
    fitToText();
}

void LinkLabel::fitToText()
{
    const int width = sizeHint().width();
    // In a parent 400 wide, with margin 10 and a text 80 wide, the left edge goes to 310 and the
    // right edge to 390.
    if (m_rightMargin >= 0 && parentWidget())
        setGeometry(parentWidget()->width() - m_rightMargin - width, y(), width, height());
    else
        resize(width, height());
}

void LinkLabel::keepRightEdge(int margin)
{
    m_rightMargin = margin;
    if (parentWidget())
        parentWidget()->installEventFilter(this);
    fitToText();
}

bool LinkLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToText();
    return ClickableLabel::eventFilter(watched, event);
}

void LinkLabel::open()
{
    emit opening(m_address);
    // m_address is read again after the signal, so a directly connected slot that calls
    // setAddress() changes what is opened.
    if (m_address.isEmpty())
        return;
    BrowserLauncher::open(m_address);
}

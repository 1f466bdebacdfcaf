/*
 * Lays out a text label beside a close button and starts hidden. m_closed ties the calls together:
 * the button sets it, showMessage() does nothing while it is set, and clear() resets it. A message
 * the user has closed can therefore appear again only after clear().
 */
#include "MessageBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

MessageBar::MessageBar(QWidget *parent, const QString &closeCaption)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_close(new QPushButton(closeCaption, this))
{
    setObjectName(QStringLiteral("messageBar"));
    setFrameShape(QFrame::StyledPanel);
    setAccessibleDescription(QStringLiteral("Message"));
    m_text->setObjectName(QStringLiteral("lblMessage"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close->setObjectName(QStringLiteral("btnCloseMessage"));
    m_close->setFocusPolicy(Qt::StrongFocus);
    m_close->setAutoDefault(false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 3, 3);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_close);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // Hidden and marked closed before the signal, so a directly connected slot already finds
        // text() null.
        hide();
        m_closed = true;
        emit closed();
    });
    hide();
}

void MessageBar::showMessage(const QString &text)
{
    if (m_closed)
        return;
    m_text->setText(text);
    // The bar is read out as what it says.
    setAccessibleName(text);
    show();
}

void MessageBar::clear()
{
    m_closed = false;
    hide();
    m_text->clear();
    setAccessibleName(QString());
}

QString MessageBar::text() const
{
    // isHidden() rather than !isVisible(): the text is still reported while only the parent window
    // is not shown.
    return isHidden() ? QString() : m_text->text();
}

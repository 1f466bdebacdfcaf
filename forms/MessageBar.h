#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

// A line of text above the table with a "Close" button: a message that stays
// while it is true without stopping anything, as a box would. The user
// closes it (a click, its Alt+letter, or Tab to "Close" and Space or Enter);
// the program takes it away when it no longer holds. It is named by its text.
class MessageBar : public QFrame
{
    Q_OBJECT

public:
    // closeCaption: the close button's caption with its mnemonic, so that
    // two bars of one window differ ("Cl&ose", "Clos&e").
    explicit MessageBar(QWidget *parent = nullptr,
        const QString &closeCaption = QStringLiteral("Cl&ose"));

    // Shows `text` (in place of any earlier text), unless the user closed
    // the bar since the last clear(): a message once closed is not pressed
    // on the user again while it holds.
    void showMessage(const QString &text);
    // Takes the message away: it no longer holds.
    void clear();
    // What it shows; null while hidden.
    QString text() const;
    QPushButton *closeButton() const { return m_close; }

signals:
    // The user closed it.
    void closed();

private:
    QLabel *m_text;
    QPushButton *m_close;
    bool m_closed = false;
};

#pragma once

#include <QByteArray>
#include <QLabel>

// A label that reacts to a click, and to Enter or Space when it has focus.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// An underlined text link with an address of its own. A click (or Enter or
// Space) hands the address to the desktop; an empty address opens nothing.
class LinkLabel : public ClickableLabel
{
    Q_OBJECT

public:
    static constexpr const char *DefaultAddress = "http://www.google.com/";

    explicit LinkLabel(QWidget *parent = nullptr);

    QByteArray address() const { return m_address; }
    void setAddress(const QByteArray &address);
    // Shows `name` as plain text and opens `address`.
    void setLink(const QByteArray &name, const QByteArray &address);

    // The label is as wide as its text: nothing is cut, and the click area
    // ends where the text does. With a right margin (negative: none) it keeps
    // its right edge that far from its parent's right edge, and its text
    // grows to the left.
    void fitToText();
    void keepRightEdge(int margin);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // Emitted on every click, before the address is opened.
    void opening(const QByteArray &address);

private:
    void open();

    QByteArray m_address = DefaultAddress;
    int m_rightMargin = -1;
};

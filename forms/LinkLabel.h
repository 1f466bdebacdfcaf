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

signals:
    // Emitted on every click, before the address is opened.
    void opening(const QByteArray &address);

private:
    void open();

    QByteArray m_address = DefaultAddress;
};

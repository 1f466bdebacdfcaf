#include "MessageBox.h"

#include "DialogSupport.h"
#include "WindowManagerHints.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QQueue>

namespace {

QQueue<int> &answers()
{
    static QQueue<int> queue;
    return queue;
}

QStringList &shown()
{
    static QStringList texts;
    return texts;
}

// The box as the program draws it. QMessageBox sizes itself when shown and
// whenever its layout changes, wrapping the text once the box would pass
// half the screen; this one keeps the text on one line, the box as wide as
// it, and wraps only a line that would not fit on the screen at all.
class InformationBox : public QMessageBox
{
public:
    explicit InformationBox(const QString &text)
        : QMessageBox(QMessageBox::Information, QStringLiteral("Information"), text,
            QMessageBox::NoButton, nullptr)
    {
        // QMessageBox adds the system menu and close button to any flags it
        // is given; these replace them.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        setObjectName(QStringLiteral("msgMain"));
        setWindowModality(Qt::ApplicationModal);
        setTextFormat(Qt::PlainText);
    }

    void setVisible(bool visible) override
    {
        // QMessageBox puts the system menu and close button back into its
        // flags; they are taken out again before the window is made.
        if (visible && !isVisible())
            setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        QMessageBox::setVisible(visible);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        // Before the box is mapped: the window manager reads the hints then.
        WindowManagerHints::askForTitleWithoutButtons(this);
        arrange();
        DialogSupport::centreOnScreen(this);
    }

    bool event(QEvent *event) override
    {
        const bool handled = QMessageBox::event(event);
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            if (isVisible())
                arrange();
            break;
        default:
            break;
        }
        return handled;
    }

private:
    // QMessageBox lays itself out anew when shown and when its style
    // changes; each time the buttons are centred and ordered again, and the
    // box sized to its text.
    void arrange()
    {
        if (auto *buttons = findChild<QDialogButtonBox *>(); buttons && !buttons->centerButtons())
            buttons->setCenterButtons(true);
        orderButtons();
        fitText();
    }

    // "OK" stands left of "Cancel" on every desktop. The button box lays its
    // buttons out in the desktop's order whenever it changes; this swaps
    // them back.
    void orderButtons()
    {
        auto *buttons = findChild<QDialogButtonBox *>();
        auto *ok = findChild<QPushButton *>(QStringLiteral("btnOk"));
        auto *cancel = findChild<QPushButton *>(QStringLiteral("btnCancel"));
        auto *row = buttons ? qobject_cast<QBoxLayout *>(buttons->layout()) : nullptr;
        if (!row || !ok || !cancel)
            return;
        const int okAt = row->indexOf(ok);
        const int cancelAt = row->indexOf(cancel);
        if (okAt < 0 || cancelAt < 0 || okAt < cancelAt)
            return;
        row->removeWidget(ok);
        row->removeWidget(cancel);
        row->insertWidget(cancelAt, ok);
        row->insertWidget(okAt, cancel);
    }

    void fitText()
    {
        auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QLayout *grid = layout();
        if (!label || !grid)
            return;
        const QScreen *where = screen();
        const int frame = frameGeometry().width() - width();
        const int room = where ? where->availableGeometry().width() - frame : QWIDGETSIZE_MAX;
        label->setWordWrap(false);
        grid->activate();
        int width = grid->totalMinimumSize().width();
        if (width > room) {
            label->setWordWrap(true);
            grid->activate();
            width = room;
        }
        const int height = grid->hasHeightForWidth() ? grid->totalHeightForWidth(width)
                                                     : grid->totalMinimumSize().height();
        setFixedSize(width, height);
        // What the resize asked of the layout is done.
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    }
};

} // namespace

MessageBox::MessageBox(QObject *parent)
    : QObject(parent)
{ }

int MessageBox::notice(const QString &text)
{
    return show(text, false);
}

int MessageBox::question(const QString &text)
{
    return show(text, true);
}

int MessageBox::saveQuestion(const QString &text)
{
    return show(text, true, true);
}

void MessageBox::answerNext(int result)
{
    answers().enqueue(result);
}

int MessageBox::pendingAnswers()
{
    return int(answers().size());
}

QStringList MessageBox::takeShownTexts()
{
    return std::exchange(shown(), {});
}

int MessageBox::show(const QString &text, bool question, bool save)
{
    shown().append(text);
    if (!answers().isEmpty()) {
        const int answer = answers().dequeue();
        return question ? answer : Ok;
    }

    // Over the whole application, centred on the screen, with no title-bar buttons.
    QPointer<QMessageBox> box = new InformationBox(text);
    QPushButton *ok = box->addButton(
        save ? QStringLiteral("&Save") : QStringLiteral("&OK"), QMessageBox::AcceptRole);
    ok->setObjectName(save ? QStringLiteral("btnSave") : QStringLiteral("btnOk"));
    QPushButton *discard = nullptr;
    if (save) {
        discard = box->addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
        discard->setObjectName(QStringLiteral("btnDiscard"));
    }
    QPushButton *cancel = nullptr;
    if (question) {
        cancel = box->addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("btnCancel"));
    }
    box->setDefaultButton(ok);
    box->setEscapeButton(question ? cancel : ok);
    // Named by its title, like every window; the text is its description.
    box->setAccessibleDescription(text);

    box->exec();
    if (!box)
        return Cancel;
    const bool pressedOk = box->clickedButton() == ok;
    const bool pressedDiscard = discard && box->clickedButton() == discard;
    delete box;
    if (save)
        return pressedOk ? Save : pressedDiscard ? Discard : Cancel;
    if (!question)
        return Ok;
    return pressedOk ? Ok : Cancel;
}

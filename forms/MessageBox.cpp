#include "MessageBox.h"

#include <QApplication>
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

int MessageBox::show(const QString &text, bool question)
{
    shown().append(text);
    if (!answers().isEmpty()) {
        const int answer = answers().dequeue();
        return question ? answer : Ok;
    }

    // Over the whole application, centred on the screen, with no title-bar buttons.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Information,
        QStringLiteral("Information"), text, QMessageBox::NoButton, nullptr,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    box->setObjectName(QStringLiteral("msgMain"));
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOk"));
    QPushButton *cancel = nullptr;
    if (question) {
        cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("btnCancel"));
    }
    box->setDefaultButton(ok);
    box->setEscapeButton(question ? cancel : ok);
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        label->setWordWrap(false);
    if (auto *buttons = box->findChild<QDialogButtonBox *>())
        buttons->setCenterButtons(true);
    box->setAccessibleName(QStringLiteral("Information"));
    box->setAccessibleDescription(text);

    box->exec();
    if (!box)
        return Cancel;
    const bool pressedOk = box->clickedButton() == ok;
    delete box;
    if (!question)
        return Ok;
    return pressedOk ? Ok : Cancel;
}

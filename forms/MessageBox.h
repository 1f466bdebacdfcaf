#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

// The program's one message box: every notice and question of every window
// goes through it. It is titled "Information", shows the information icon and
// the text on one line, with the buttons centred under it.
//
// Results are 1 for OK and 2 for Cancel, as for the dialogs' buttons.
class MessageBox : public QObject
{
    Q_OBJECT

public:
    enum Result { Ok = 1, Cancel = 2, Save = 3, Discard = 4 };

    explicit MessageBox(QObject *parent = nullptr);

    // One "OK" button; OK, Enter and Escape all close it. Returns 1.
    int notice(const QString &text);
    // "OK" and "Cancel"; returns 1 for OK or Enter, 2 for Cancel, Escape or
    // closing the box.
    int question(const QString &text);
    // "Save", "Discard" and "Cancel"; returns Save (also for Enter), Discard,
    // or Cancel (also for Escape or closing the box).
    int saveQuestion(const QString &text);

    // Test seam: the next box returns this result without being shown.
    // Answers queue up in order; boxes beyond them are shown for real.
    static void answerNext(int result);
    static int pendingAnswers();
    // Every text that went through a box (shown or answered), oldest first.
    static QStringList takeShownTexts();

private:
    int show(const QString &text, bool question, bool save = false);
};

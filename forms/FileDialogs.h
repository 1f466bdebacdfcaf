#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The open-file and save-file dialogs of the program, each shown modally and
// destroyed before it returns. The result is the chosen file's full path, or
// a null string when the user cancelled.
namespace FileDialogs {

// One existing file.
QString openFile(
    QWidget *parent, const QString &title, const QString &start, const QString &filter);
// Any name; an existing file is not questioned. `start` is a folder, or a
// file whose folder opens with its name filled in.
QString saveFile(
    QWidget *parent, const QString &title, const QString &start, const QString &filter);

// Test seam: the next dialog returns this path without being shown (a null
// string stands for Cancel). Answers queue up in order.
void answerNext(const QString &path);
int pendingAnswers();

// What each dialog was opened with, shown or answered, oldest first.
struct Request
{
    QString title;
    QString start;
    QString filter;
};
QList<Request> takeRequests();

} // namespace FileDialogs

#include "FileDialogs.h"

#include <QFileDialog>
#include <QPointer>
#include <QQueue>

namespace {

QQueue<QString> &answers()
{
    static QQueue<QString> queue;
    return queue;
}

QList<FileDialogs::Request> &requests()
{
    static QList<FileDialogs::Request> list;
    return list;
}

QString show(
    QWidget *parent, const QString &title, const QString &start, const QString &filter, bool save)
{
    requests().append({title, start, filter});
    if (!answers().isEmpty())
        return answers().dequeue();

    QPointer<QFileDialog> dialog = new QFileDialog(parent, title, start, filter);
    dialog->setObjectName(
        save ? QStringLiteral("bsSkinSaveDialog1") : QStringLiteral("bsSkinOpenDialog1"));
    dialog->setWindowModality(Qt::ApplicationModal);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    const int result = dialog->exec();
    if (!dialog)
        return {};
    QString path;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        path = dialog->selectedFiles().constFirst();
    delete dialog;
    return path;
}

} // namespace

namespace FileDialogs {

QString openFile(QWidget *parent, const QString &title, const QString &start, const QString &filter)
{
    return show(parent, title, start, filter, false);
}

QString saveFile(QWidget *parent, const QString &title, const QString &start, const QString &filter)
{
    return show(parent, title, start, filter, true);
}

void answerNext(const QString &path)
{
    answers().enqueue(path);
}

int pendingAnswers()
{
    return int(answers().size());
}

QList<Request> takeRequests()
{
    return std::exchange(requests(), {});
}

} // namespace FileDialogs

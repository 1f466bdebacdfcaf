#include "FileDialogs.h"

#include "FileNames.h"

#include <QFileDialog>
#include <QPointer>
#include <QQueue>

namespace {

// Qt's dialog reads each name as UTF-8: a file whose name is not UTF-8 is
// listed with U+FFFD in its name, and Qt's own check then finds no such file.
// This one takes such a file when it is there on disk.
class OpenDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && chosen.first() != fileNameOnDisk(chosen.first())
            && isRegularFileName(fileNameOnDisk(chosen.first()))) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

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
    // Qt's dialog reads each name as UTF-8, a byte that is not UTF-8 as
    // U+FFFD: the chosen name goes back to the one on disk.
    if (!answers().isEmpty())
        return fileNameOnDisk(answers().dequeue());

    QPointer<QFileDialog> dialog = save ? new QFileDialog(parent, title, start, filter)
                                        : new OpenDialog(parent, title, start, filter);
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
    return fileNameOnDisk(path);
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

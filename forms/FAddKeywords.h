#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class MessageBox;

namespace Ui {
class TfrmAddKeywords;
}

// The Add Keywords dialog: either one phrase, or the path of a keyword list
// file. Closes with 1 (OK) when the input is acceptable, 2 (Cancel) otherwise.
class TfrmAddKeywords : public QDialog
{
    Q_OBJECT

public:
    // `box` tells what is wrong with the input (a box of its own when
    // null); Browse opens in `startFolder` (the program folder when empty).
    explicit TfrmAddKeywords(
        QWidget *parent = nullptr, MessageBox *box = nullptr, const QString &startFolder = {});
    ~TfrmAddKeywords() override;

    // The two boxes' texts exactly as typed; the file Browse chose while
    // the file box still shows it, its name as the file system has it.
    QString phrase() const;
    QString listPath() const;

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void btnOkClick();
    void btnBrowseClick();

private:
    bool edtAddKeywordKeyDown(QEvent *event);
    bool edtListKeyDown(QEvent *event);

    std::unique_ptr<Ui::TfrmAddKeywords> ui;
    MessageBox *m_box;
    QString m_startFolder;
    QString m_browsed; // the name Browse chose, as on disk
    QString m_browsedText; // and as the file box shows it
};

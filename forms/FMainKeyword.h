#pragma once

#include <QDialog>

#include <memory>

class MessageBox;

namespace Ui {
class TfrmMainKeyword;
}

// The Main Keyword dialog: one edit box for the main keyword. Closes with 1
// (OK) only when the box holds text, and with 2 (Cancel) otherwise.
class TfrmMainKeyword : public QDialog
{
    Q_OBJECT

public:
    // `box` tells what is missing (a box of its own when null).
    explicit TfrmMainKeyword(QWidget *parent = nullptr, MessageBox *box = nullptr);
    ~TfrmMainKeyword() override;

    // The text exactly as typed.
    QString keyword() const;

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void btnOkClick();

private:
    bool edtMainKeywordKeyDown(QEvent *event);

    std::unique_ptr<Ui::TfrmMainKeyword> ui;
    MessageBox *m_box;
};

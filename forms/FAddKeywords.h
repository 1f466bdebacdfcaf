#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmAddKeywords;
}

// The Add Keywords dialog: either one phrase, or the path of a keyword list
// file. Closes with 1 (OK) when the input is acceptable, 2 (Cancel) otherwise.
class TfrmAddKeywords : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAddKeywords(QWidget *parent = nullptr);
    ~TfrmAddKeywords() override;

    // The two boxes' texts exactly as typed.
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
};

/*
 * Takes one line of text and ends with DialogSupport::Ok or DialogSupport::Cancel. The OK button
 * and Enter in the edit box share btnOkClick, which keeps the dialog open while the box is empty;
 * the Cancel button goes through reject. The text stays in the edit box after closing, so
 * keyword() can still be read then.
 */
#include "FMainKeyword.h"

#include "DialogSupport.h"
#include "ErrorReport.h"
#include "MessageBox.h"
#include "ui_FMainKeyword.h"

TfrmMainKeyword::TfrmMainKeyword(QWidget *parent, MessageBox *box)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmMainKeyword>())
    , m_box(box ? box : new MessageBox(this))
{
    ui->setupUi(this);
    setFixedSize(309, 109);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    connect(ui->btnOk, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMainKeyword::btnOkClick));
    connect(ui->btnCancel, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmMainKeyword::reject));
    ui->edtMainKeyword->installEventFilter(this);
    ui->edtMainKeyword->setFocus();
    DialogSupport::centreOnScreen(this);
}

TfrmMainKeyword::~TfrmMainKeyword() = default;

QString TfrmMainKeyword::keyword() const
{
    return ui->edtMainKeyword->text();
}

void TfrmMainKeyword::reject()
{
    // QDialog also sends Escape and the window's close button here; the base version would end
    // with 0 instead.
    done(DialogSupport::Cancel);
}

bool TfrmMainKeyword::eventFilter(QObject *watched, QEvent *event)
{
    bool handled = false;
    if (watched == ui->edtMainKeyword)
        ErrorReport::guarded([&] { handled = edtMainKeywordKeyDown(event); });
    if (handled)
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TfrmMainKeyword::edtMainKeywordKeyDown(QEvent *event)
{
    if (!DialogSupport::isEnterKey(event))
        return false;
    btnOkClick();
    // Enter counts as handled even when the empty box was refused; otherwise the dialog could pass
    // it to a default button and ask twice.
    return true;
}

void TfrmMainKeyword::btnOkClick()
{
    if (ui->edtMainKeyword->text().isEmpty()) {
        m_box->notice(QStringLiteral("Please add a Main Keyword."));
        return;
    }
    done(DialogSupport::Ok);
}

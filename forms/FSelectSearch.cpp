/*
 * Offers two check boxes and closes with a different Result for each of its two buttons. The boxes
 * are handed out as widgets, so a caller sets and reads their state directly, also after the
 * dialog has closed.
 */
#include "FSelectSearch.h"

#include "ErrorReport.h"
#include "ui_FSelectSearch.h"

#include <QScreen>

TfrmSelSearch::TfrmSelSearch(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::TfrmSelSearch>())
{
    ui->setupUi(this);
    // The size comes from the form, so it can be fixed only after setupUi.
    setFixedSize(size());
    ui->btnOk->setFocus();
    connect(ui->btnOk, &QPushButton::clicked, this,
        [this] { ErrorReport::guarded([this] { done(ResultOk); }); });
    connect(ui->btnCancel, &QPushButton::clicked, this,
        [this] { ErrorReport::guarded([this] { done(ResultCancel); }); });
    // Centred on the screen, not on the window that opens it.
    if (const QScreen *where = screen())
        move(where->availableGeometry().center() - rect().center());
}

TfrmSelSearch::~TfrmSelSearch() = default;

QCheckBox *TfrmSelSearch::bsSkinCheckRadioBox1() const
{
    return ui->bsSkinCheckRadioBox1;
}

QCheckBox *TfrmSelSearch::bsSkinCheckRadioBox2() const
{
    return ui->bsSkinCheckRadioBox2;
}

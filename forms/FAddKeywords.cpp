/*
 * Takes one phrase or one list file from the user and checks the choice before closing with Ok.
 * The OK button and Enter in either box all end in btnOkClick; after that the caller reads
 * phrase() and listPath(). Button slots and key handling run through ErrorReport::guarded, so an
 * exception is reported and the dialog stays usable.
 */
#include "FAddKeywords.h"

#include "DialogSupport.h"
#include "ErrorReport.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "MessageBox.h"
#include "ProgramFolder.h"
#include "ui_FAddKeywords.h"

#include <QDir>
#include <QFileInfo>

TfrmAddKeywords::TfrmAddKeywords(QWidget *parent, MessageBox *box, const QString &startFolder)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmAddKeywords>())
    , m_box(box ? box : new MessageBox(this))
    , m_startFolder(startFolder.isEmpty() ? defaultProgramFolder() : startFolder)
{
    ui->setupUi(this);
    setFixedSize(426, 147);
    // CustomizeWindowHint drops the default title bar buttons, so just the ones listed here
    // appear.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    connect(ui->btnOk, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmAddKeywords::btnOkClick));
    connect(ui->btnCancel, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmAddKeywords::reject));
    connect(ui->btnBrowse, &QPushButton::clicked, this,
        ErrorReport::guardedSlot(this, &TfrmAddKeywords::btnBrowseClick));
    ui->edtAddKeyword->installEventFilter(this);
    ui->edtList->installEventFilter(this);
    ui->edtAddKeyword->setFocus();
    DialogSupport::centreOnScreen(this);
}

TfrmAddKeywords::~TfrmAddKeywords() = default;

QString TfrmAddKeywords::phrase() const
{
    return ui->edtAddKeyword->text();
}

// Gives the path Browse chose as long as the box still holds the text Browse put there. One typed
// character makes the two differ, and the typed text counts instead; undoing the edit brings the
// chosen path back.
QString TfrmAddKeywords::listPath() const
{
    const QString shown = ui->edtList->text();
    return !m_browsed.isEmpty() && shown == m_browsedText ? m_browsed : shown;
}

// QDialog's own reject() would close with 0, but callers expect 2. Escape and the title bar's
// close button come through here too.
void TfrmAddKeywords::reject()
{
    done(DialogSupport::Cancel);
}

bool TfrmAddKeywords::eventFilter(QObject *watched, QEvent *event)
{
    // Stays false when a handler throws, so the event then goes on to QDialog.
    bool handled = false;
    ErrorReport::guarded([&] {
        if (watched == ui->edtAddKeyword)
            handled = edtAddKeywordKeyDown(event);
        else if (watched == ui->edtList)
            handled = edtListKeyDown(event);
    });
    if (handled)
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TfrmAddKeywords::edtAddKeywordKeyDown(QEvent *event)
{
    if (!DialogSupport::isEnterKey(event))
        return false;
    // The caller returns true even when the input was refused; otherwise the same Enter could go
    // on to the dialog's default button and run the check twice.
    btnOkClick();
    return true;
}

bool TfrmAddKeywords::edtListKeyDown(QEvent *event)
{
    if (!DialogSupport::isEnterKey(event))
        return false;
    btnOkClick();
    return true;
}

void TfrmAddKeywords::btnOkClick()
{
    const bool hasPhrase = !ui->edtAddKeyword->text().isEmpty();
    const QString list = listPath();
    const bool hasList = !list.isEmpty();
    // Two empty boxes pass both checks and close with Ok, so the caller can get neither a phrase
    // nor a list.
    if (hasPhrase && hasList) {
        m_box->notice(QStringLiteral("Please select only one way to add keywords."));
        return;
    }
    // A missing file and a folder share the general message; just an existing name of another kind
    // is told apart.
    if (hasList && !isRegularFileName(list)) {
        // A pipe or device is there but never read (it could wait for ever).
        if (fileNameExists(list) && !isFolderName(list))
            m_box->notice(
                QStringLiteral("The file %1 could not be opened: it is not a regular file")
                    .arg(QDir::toNativeSeparators(fileNameText(list))));
        else
            m_box->notice(QStringLiteral("Please select a valid file."));
        return;
    }
    done(DialogSupport::Ok);
}

void TfrmAddKeywords::btnBrowseClick()
{
    // A new dialog each time, so it opens in the same folder every time: the
    // program folder, or the user's own where that cannot be written.
    const QString path = FileDialogs::openFile(this, QStringLiteral("Open file"),
        dialogStartFolder(m_startFolder), QStringLiteral("Text files (*.txt)"));
    // Empty when the user cancelled: the box and the earlier choice stay as they were.
    if (path.isEmpty())
        return;
    // The box shows the name by the window's rule; OK takes the file itself.
    m_browsed = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    m_browsedText = QDir::toNativeSeparators(fileNameText(QFileInfo(path).absoluteFilePath()));
    // The box gets the very string kept in m_browsedText, which is what listPath() compares.
    ui->edtList->setText(m_browsedText);
}

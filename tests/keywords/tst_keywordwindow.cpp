// The keyword entry dialogs, list file loading, header clicks and saving, on
// the real main window.
#include "AccessibleNames.h"
#include "ErrorReport.h"
#include "FAddKeywords.h"
#include "FMain.h"
#include "FMainKeyword.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "TestUtils.h"
#include "UserPermissions.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Drives the main window and its two keyword dialogs with synthetic key presses and mouse clicks,
// then checks the table, the status texts, the files written and the messages shown. Each test
// gets a fresh window and temporary folder from init(), and cleanup() takes the window down again.
// A modal dialog blocks the click that opens it, so the steps to perform inside it are registered
// first and run while it is open. MessageBox and FileDialogs can be handed an answer in advance,
// in which case no real box appears; what was shown or requested is read back afterwards.
class TestKeywordWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() before and cleanup() after every test function, and for a data-driven
    // test around every row, so rows share no window and no folder.
    void init();
    void cleanup();

    void mainKeywordDialogLayout();
    void addKeywordsDialogLayout();
    // QtTest pairs a slot with the one of the same name ending in _data by name alone. The _data
    // slot fills the table, then the test runs once for each row.
    void dialogResults_data();
    void dialogResults();

    void mainKeywordSetByEnter();
    void mainKeywordRefusesEmptyText();
    void mainKeywordCancelKeepsOld();
    void addPhraseExactlyAsTyped_data();
    void addPhraseExactlyAsTyped();
    void addKeywordsRefusesBothBoxes();
    void addKeywordsRefusesFolderOrMissingFile_data();
    void addKeywordsRefusesFolderOrMissingFile();
    void addKeywordsRefusesAFifoAtOnce();
    void addKeywordsBothEmptyChangesNothing();
    void addKeywordsFromListFile();
    void browseFillsFileBox();
    void browseTakesFileNamedInBytesThatAreNotUtf8_data();
    void browseTakesFileNamedInBytesThatAreNotUtf8();
    void enterAfterBrowseIsOk();
    void browseWithRealOpenDialog();

    void listFileAppendsRows();
    void emptyListFileLeavesCountText();
    void missingListFileChangesNothing();
    void unreadableListFileIsErrorReport();

    void headerClicksToggleDirection();
    void sortStateSurvivesDeleteAll();
    void headerClicksOffDoNothing();

    void saveEmptyTableShowsNotice();
    void saveCancelWritesNothing();
    void saveAppendsExtension_data();
    void saveAppendsExtension();
    void saveWithRealDialogRemembersPath();
    void saveIntoReadOnlyFolderTellsAndKeepsOldFile();

private:
    // For widgets of the main window; part() does the same for the widgets of a dialog.
    template<typename T> T *child(const char *name) { return childNamed<T>(m_window.get(), name); }
    // Ends in a slash, so a file name can be appended directly, and so the result equals the start
    // folder that the file dialog requests are compared with.
    QString folder() const { return m_folder->path() + QLatin1Char('/'); }
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Reads one column from top to bottom in the table's present order. A negative column means
    // the row captions, which hold the No texts.
    QByteArrayList column(int column) const;
    void clickHeader(int column);
    // Clicks a toolbar button and runs `act` on the dialog it opens.
    void withDialog(const char *button, std::function<void(QDialog *)> act);

    // Declared before m_window, so that on destruction the window goes first and its folder is
    // removed after it.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TfrmMain> m_window;
    // Texts passed to the ErrorReport handler during the current test. Tests compare it with an
    // empty list to show that a failure was told in another way, or not at all.
    QStringList m_reports;
};

void TestKeywordWindow::init()
{
    // Both logs live outside this object and would carry over from the test before, so they are
    // emptied by reading them.
    MessageBox::takeShownTexts();
    FileDialogs::takeRequests();
    m_reports.clear();
    // Assigning a new folder destroys the previous one, which deletes its files. The folder must
    // exist before the window is built, as the window is given its path.
    m_folder = std::make_unique<QTemporaryDir>();
    // Installed before the window is made, so that a report raised during construction is caught
    // too.
    ErrorReport::setHandler([this](const QString &text) { m_reports.append(text); });
    m_window = std::make_unique<TfrmMain>(folder());
    m_window->show();
    // Clicks and focus need a window that is really on screen, so the test does not start until it
    // is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestKeywordWindow::cleanup()
{
    // The window goes while the handler is still installed, so reports made during its destruction
    // land in m_reports. The handler holds this object's pointer and is dropped next.
    m_window.reset();
    ErrorReport::setHandler({});
    // An answer left in the queue means that a box or file dialog the test expected did not open.
    // It would otherwise be used up by the next test.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
    QCOMPARE(FileDialogs::pendingAnswers(), 0);
}

QString TestKeywordWindow::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = folder() + name;
    // A fixture that cannot be written would make later checks misleading, so the whole run is
    // aborted instead of one test failing.
    if (!writeTestFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArrayList TestKeywordWindow::column(int column) const
{
    QByteArrayList texts;
    // Goes through the model and not the view, so the bytes are compared as stored, without any
    // conversion for display.
    KeywordTableModel *items = m_window->items();
    for (int r = 0; r < items->count(); ++r)
        texts.append(
            column < 0 ? items->caption(r).toByteArray() : items->cell(r, column).toByteArray());
    return texts;
}

void TestKeywordWindow::clickHeader(int section)
{
    QHeaderView *header = child<QTableView>("lvwItems")->horizontalHeader();
    // Aims at the middle of the section, since a press near its edge would take hold of the resize
    // handle and not count as a click on the header.
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
        header->height() / 2);
    // The viewport is the child widget that receives a header's mouse events, and
    // sectionViewportPosition() gives coordinates in it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void TestKeywordWindow::withDialog(const char *button, std::function<void(QDialog *)> act)
{
    // Stays false if the button opens nothing, which the last check then reports. QVERIFY in a
    // helper leaves only the helper, so the calling test goes on after a failure.
    bool seen = false;
    // Must be registered before the click: the click does not return until the dialog has closed,
    // and by then it would be too late to act on it.
    whenModalAppears([&](QWidget *modal) {
        seen = true;
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (dialog)
            act(dialog);
        // Never leave a dialog open behind a failed step.
        if (dialog && dialog->isVisible())
            dialog->done(99);
    });
    // Returns only after the dialog is closed, so everything the main window does with the
    // dialog's result has happened when withDialog() ends.
    QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    QVERIFY(seen);
}

// Types text the way a keyboard layout delivers it, non-ASCII letters included.
static void typeText(QWidget *widget, const QString &text)
{
    // Each character goes out as a key event with key code 0 and the character as its text. The
    // line edit inserts the event's text, so the key code does not matter. sendEvent() delivers at
    // once, so the text is in the box on return.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

template<typename T> static T *part(QWidget *dialog, const char *name)
{
    return childNamed<T>(dialog, name);
}

// One expected widget for checkLayout(). The geometry is relative to the widget's parent. For a
// line edit the text field is not compared: the box must be empty whatever stands there.
struct Control
{
    const char *name;
    const char *text;
    QRect geometry;
    const char *accessibleName;
};

// Shows the dialog without exec(), so the checks run in plain sequence. tabOrder starts with the
// widget that has the focus at first and ends with the same name again, to prove that Tab goes
// round.
static void checkLayout(QDialog &dialog, const char *title, QSize size,
    std::initializer_list<Control> controls, QStringList tabOrder)
{
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QLatin1String(title));
    QCOMPARE(dialog.size(), size);
    // Minimum and maximum equal to the size mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), size);
    QCOMPARE(dialog.maximumSize(), size);
    const QRect screen = dialog.screen()->availableGeometry();
    // Centred before it is shown, when the frame's size is not yet known.
    QVERIFY(qAbs(dialog.frameGeometry().center().x() - screen.center().x()) <= 3);
    // Up to 3 pixels off are allowed in each direction, because the frame is measured here but was
    // not known when the position was worked out.
    QVERIFY(qAbs(dialog.frameGeometry().center().y() - screen.center().y()) <= 3);
    for (const Control &c : controls) {
        // Fetched as a plain QWidget, as geometry and accessible name apply to all kinds. The
        // casts below then choose the text check that fits the label, button or line edit.
        auto *w = part<QWidget>(&dialog, c.name);
        QCOMPARE(w->geometry(), c.geometry);
        QCOMPARE(accessibleText(w), QLatin1String(c.accessibleName));
        if (auto *label = qobject_cast<QLabel *>(w))
            QCOMPARE(label->text(), QLatin1String(c.text));
        else if (auto *b = qobject_cast<QPushButton *>(w))
            QCOMPARE(shownCaption(b), QLatin1String(c.text));
        else if (auto *e = qobject_cast<QLineEdit *>(w))
            QVERIFY(e->text().isEmpty());
    }
    // Focus must be on the first listed widget as soon as the dialog is up, without any key press.
    QCOMPARE(QApplication::focusWidget()->objectName(), tabOrder.first());
    QStringList order {tabOrder.first()};
    // Starts at 1 because the first name is already in the list. Six names, as for the add dialog,
    // take five Tab presses, and the fifth has to lead back to the first widget.
    for (int i = 1; i < tabOrder.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    // Compared as whole lists, so a failure points to the first position where the order departs.
    QCOMPARE(order, tabOrder);
}

void TestKeywordWindow::mainKeywordDialogLayout()
{
    TfrmMainKeyword dialog(m_window.get());
    QCOMPARE(dialog.objectName(), QStringLiteral("frmMainKeyword"));
    // The fixed size is width 309 by height 109. Tab goes from the edit box to Ok, then Cancel,
    // then back to the box.
    checkLayout(dialog, "Main Keyword", {309, 109},
        {
            {"bsSkinStdLabel1", "Please type the main keyword(s) Eg: golf, soccer:",
                {13, 13, 292, 16}, "Please type the main keyword(s) Eg: golf, soccer:"},
            {"edtMainKeyword", "", {13, 37, 280, 15}, "Main keyword"},
            {"btnOk", "Ok", {68, 67, 82, 21}, "Ok"},
            {"btnCancel", "Cancel", {157, 67, 82, 21}, "Cancel"},
        },
        {"edtMainKeyword", "btnOk", "btnCancel", "edtMainKeyword"});
}

void TestKeywordWindow::addKeywordsDialogLayout()
{
    TfrmAddKeywords dialog(m_window.get());
    QCOMPARE(dialog.objectName(), QStringLiteral("frmAddKeywords"));
    // The Tab order is not the order on screen: from the keyword box it goes to Ok and Cancel, and
    // only then to the file box and Browse.
    checkLayout(dialog, "Enter Keyword(s)", {426, 147},
        {
            {"bsSkinStdLabel1", "Please type keyword(s) Eg: golf, soccer:", {9, 13, 239, 16},
                "Please type keyword(s) Eg: golf, soccer:"},
            {"edtAddKeyword", "", {9, 33, 326, 15}, "Keyword"},
            {"bsSkinStdLabel2",
                "Or add a file with a keyword list (one group of keywords per line):",
                {9, 59, 378, 16},
                "Or add a file with a keyword list (one group of keywords per line):"},
            {"edtList", "", {9, 78, 326, 15}, "Keyword list file"},
            {"btnBrowse", "Browse", {344, 77, 63, 21}, "Browse"},
            {"btnOk", "Ok", {102, 107, 82, 21}, "Ok"},
            {"btnCancel", "Cancel", {190, 107, 82, 21}, "Cancel"},
        },
        {"edtAddKeyword", "btnOk", "btnCancel", "edtList", "btnBrowse", "edtAddKeyword"});
}

void TestKeywordWindow::dialogResults_data()
{
    QTest::addColumn<bool>("addKeywords");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    // Six ways to finish for each of the two dialogs give twelve rows. Ok and both Enter keys must
    // return 1. Cancel, Escape and closing the window must return 2, which is not QDialog's usual
    // 0 for a rejected dialog.
    for (bool add : {false, true}) {
        const char *name = add ? "add keywords" : "main keyword";
        QTest::addRow("%s: Ok button", name) << add << "ok" << 1;
        QTest::addRow("%s: Enter", name) << add << "enter" << 1;
        QTest::addRow("%s: keypad Enter", name) << add << "keypad" << 1;
        QTest::addRow("%s: Cancel button", name) << add << "cancel" << 2;
        QTest::addRow("%s: Escape", name) << add << "escape" << 2;
        QTest::addRow("%s: closed", name) << add << "close" << 2;
    }
}

void TestKeywordWindow::dialogResults()
{
    QFETCH(bool, addKeywords);
    QFETCH(QString, how);
    QFETCH(int, result);
    // Held through the common base class, so that one test body serves both dialogs. Only the name
    // of the edit box differs.
    std::unique_ptr<QDialog> dialog;
    if (addKeywords)
        dialog = std::make_unique<TfrmAddKeywords>(m_window.get());
    else
        dialog = std::make_unique<TfrmMainKeyword>(m_window.get());
    auto *edit = part<QLineEdit>(dialog.get(), addKeywords ? "edtAddKeyword" : "edtMainKeyword");
    // Runs inside exec() below. Some text is typed first because the main keyword dialog refuses
    // Ok while its box is empty, and would then stay open with a message.
    whenModalAppears([&](QWidget *) {
        QTest::keyClicks(edit, QStringLiteral("golf"));
        if (how == QLatin1String("ok"))
            QTest::mouseClick(part<QPushButton>(dialog.get(), "btnOk"), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(edit, Qt::Key_Return);
        else if (how == QLatin1String("keypad"))
            QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(part<QPushButton>(dialog.get(), "btnCancel"), Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(edit, Qt::Key_Escape);
        else
            dialog->close();
    });
    // exec() returns the code the dialog was closed with. The empty message list shows that no way
    // of closing brought up a box.
    QCOMPARE(dialog->exec(), result);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

void TestKeywordWindow::mainKeywordSetByEnter()
{
    // Gives the panel a known text, so that its being cleared after Ok can be seen.
    m_window->MainStatusPanel->setText(QStringLiteral("Downloading 40%"));
    withDialog("btnMainKeyword", [](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtMainKeyword"), QStringLiteral("  golf, soccer "));
        QTest::keyClick(part<QLineEdit>(d, "edtMainKeyword"), Qt::Key_Return);
    });
    QCOMPARE(m_window->MainKeyword, QByteArray("  golf, soccer "));
    // Nothing is trimmed: one blank belongs to the label and two were typed, which makes three
    // before "golf".
    QCOMPARE(m_window->bsSkinStatusPanel1->text(), QStringLiteral("Main Keyword:   golf, soccer "));
    QCOMPARE(m_window->MainStatusPanel->text(), QString());

    // Opens empty again, and a non-ASCII keyword is kept as UTF-8.
    QString startText = QStringLiteral("not seen");
    // The variable starts as "not seen", so an empty value afterwards proves that the box was read
    // and was empty, and not that the step was skipped.
    withDialog("btnMainKeyword", [&](QDialog *d) {
        startText = part<QLineEdit>(d, "edtMainKeyword")->text();
        // Uses typeText() because of the accented letter. In UTF-8 that letter takes the two bytes
        // c3 a9, which the check on MainKeyword spells out.
        typeText(part<QLineEdit>(d, "edtMainKeyword"), QStringLiteral("caf\u00e9"));
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(startText, QString());
    QCOMPARE(m_window->MainKeyword, QByteArray("caf\xc3\xa9"));
    QCOMPARE(m_window->bsSkinStatusPanel1->text(), QStringLiteral("Main Keyword: caf\u00e9"));
}

void TestKeywordWindow::mainKeywordRefusesEmptyText()
{
    bool stayedOpen = false;
    // Tries to confirm an empty box twice, once with Enter and once with Ok. Both must show the
    // message and leave the dialog open, so that Escape is needed to end it.
    withDialog("btnMainKeyword", [&](QDialog *d) {
        auto *edit = part<QLineEdit>(d, "edtMainKeyword");
        // The real box first, closed with Enter; then the seam answers.
        whenModalAppears([](QWidget *box) { QTest::keyClick(box, Qt::Key_Return); });
        QTest::keyClick(edit, Qt::Key_Return);
        // From here the queued answer replaces the real box for one message.
        MessageBox::answerNext(MessageBox::Ok);
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
        // Read before Escape is sent, since the dialog is closed after that in any case.
        stayedOpen = d->isVisible();
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(
        MessageBox::takeShownTexts(), QStringList(2, QStringLiteral("Please add a Main Keyword.")));
    QVERIFY(m_window->MainKeyword.isEmpty());
    QCOMPARE(m_window->bsSkinStatusPanel1->text(), QStringLiteral("Main Keyword: "));
}

void TestKeywordWindow::mainKeywordCancelKeepsOld()
{
    withDialog("btnMainKeyword", [](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtMainKeyword"), QStringLiteral("golf"));
        QTest::keyClick(part<QLineEdit>(d, "edtMainKeyword"), Qt::Key_Return);
    });
    // Set after the first dialog, which clears the panel on Ok. The text must still be there at
    // the end, as Cancel may not touch the panel.
    m_window->MainStatusPanel->setText(QStringLiteral("Page loaded"));
    withDialog("btnMainKeyword", [](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtMainKeyword"), QStringLiteral("soccer"));
        QTest::mouseClick(part<QPushButton>(d, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(m_window->MainKeyword, QByteArray("golf"));
    QCOMPARE(m_window->bsSkinStatusPanel1->text(), QStringLiteral("Main Keyword: golf"));
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("Page loaded"));
}

void TestKeywordWindow::addPhraseExactlyAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    // The whole text becomes one row, whatever it contains. "golf, soccer" is one phrase, and
    // three blanks count as text and not as an empty box.
    QTest::newRow("commas do not split") << "golf, soccer" << QByteArray("golf, soccer");
    QTest::newRow("blanks only") << "   " << QByteArray("   ");
    QTest::newRow("blanks kept") << " golf " << QByteArray(" golf ");
    QTest::newRow("non-ASCII as UTF-8") << "\u00e9t\u00e9" << QByteArray("\xc3\xa9t\xc3\xa9");
}

void TestKeywordWindow::addPhraseExactlyAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    // An existing row makes it visible that the new phrase goes to the end and gets the No text 2.
    m_window->AddKeywordRow("first", "");
    withDialog("btnAddKeyword", [&](QDialog *d) {
        typeText(part<QLineEdit>(d, "edtAddKeyword"), typed);
        QTest::keyClick(part<QLineEdit>(d, "edtAddKeyword"), Qt::Key_Return);
    });
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"first", stored}));
    QCOMPARE(column(-1), (QByteArrayList {"1", "2"}));
    // A phrase typed in the dialog has no search figure, so the cell is empty.
    QCOMPARE(m_window->items()->cell(1, KeywordTableModel::ColSearches), QByteArrayView(""));
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("2 items listed"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

void TestKeywordWindow::addKeywordsRefusesBothBoxes()
{
    bool stayedOpen = false;
    // Filling both boxes is refused in each of three ways to confirm: Enter in the file box,
    // keypad Enter in the keyword box, and the Ok button. One answer is queued before each, as
    // each shows one message.
    withDialog("btnAddKeyword", [&](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtAddKeyword"), QStringLiteral("golf"));
        // Not even a valid path: the first check wins.
        QTest::keyClicks(part<QLineEdit>(d, "edtList"), QStringLiteral("no such file"));
        MessageBox::answerNext(MessageBox::Ok);
        QTest::keyClick(part<QLineEdit>(d, "edtList"), Qt::Key_Return);
        MessageBox::answerNext(MessageBox::Ok);
        QTest::keyClick(part<QLineEdit>(d, "edtAddKeyword"), Qt::Key_Enter, Qt::KeypadModifier);
        MessageBox::answerNext(MessageBox::Ok);
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
        stayedOpen = d->isVisible();
        QTest::mouseClick(part<QPushButton>(d, "btnCancel"), Qt::LeftButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList(3, QStringLiteral("Please select only one way to add keywords.")));
    QCOMPARE(m_window->items()->count(), 0);
    // The count text is compared letter for letter, and for an empty table it reads "0 item
    // listed".
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("0 item listed"));
}

void TestKeywordWindow::addKeywordsRefusesFolderOrMissingFile_data()
{
    QTest::addColumn<QString>("path");
    // An empty path stands for the temporary folder itself, as the test puts folder() in front of
    // it.
    QTest::newRow("folder") << QString();
    QTest::newRow("missing file") << QStringLiteral("missing.txt");
    // A single blank is used as it is, without the folder. It must count as a file name that is
    // not valid, whereas a really empty box lets Ok close the dialog.
    QTest::newRow("blank") << QStringLiteral(" ");
}

void TestKeywordWindow::addKeywordsRefusesFolderOrMissingFile()
{
    QFETCH(QString, path);
    const QString full = path == QLatin1String(" ") ? path : folder() + path;
    bool stayedOpen = false;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtList"), full);
        // The message is answered from the queue, so the key press returns with the dialog still
        // open and isVisible() can be read directly.
        MessageBox::answerNext(MessageBox::Ok);
        QTest::keyClick(part<QLineEdit>(d, "edtList"), Qt::Key_Return);
        stayedOpen = d->isVisible();
        QTest::keyClick(part<QLineEdit>(d, "edtList"), Qt::Key_Escape);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(
        MessageBox::takeShownTexts(), QStringList {QStringLiteral("Please select a valid file.")});
    QCOMPARE(m_window->items()->count(), 0);
}

// Opening a FIFO for reading waits until some process opens it for writing. None does here, so the
// program has to find out the file type without a blocking open, or this test would hang.
void TestKeywordWindow::addKeywordsRefusesAFifoAtOnce()
{
    const QString fifo = folder() + QStringLiteral("pipe.txt");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    bool stayedOpen = false;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtList"), fifo);
        MessageBox::answerNext(MessageBox::Ok);
        QTest::keyClick(part<QLineEdit>(d, "edtList"), Qt::Key_Return);
        stayedOpen = d->isVisible();
        QTest::keyClick(part<QLineEdit>(d, "edtList"), Qt::Key_Escape);
    });
    QVERIFY(stayedOpen);
    // A FIFO does exist, so it gets its own message with path and reason instead of the "valid
    // file" text used for folders and missing files.
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("The file %1 could not be opened: it is not a regular file")
                         .arg(QDir::toNativeSeparators(fifo))});
    QCOMPARE(m_window->items()->count(), 0);
    QFile::remove(fifo);
}

void TestKeywordWindow::addKeywordsBothEmptyChangesNothing()
{
    // A marker text: if Ok with nothing entered still refreshed the item count, it would be
    // overwritten.
    m_window->SecondStatusPanel->setText(QStringLiteral("untouched"));
    bool closed = false;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
        // Checked inside the callback, where the dialog is certain to exist still. It must be
        // hidden with result 1, so that Ok is accepted and simply has no effect.
        closed = !d->isVisible() && d->result() == 1;
    });
    QVERIFY(closed);
    QCOMPARE(m_window->items()->count(), 0);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("untouched"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    QCOMPARE(m_reports, QStringList());
}

void TestKeywordWindow::addKeywordsFromListFile()
{
    // Three lines ended by CR LF, the middle one empty. They give the rows "a", "" and "b": the
    // line ends are removed, the empty line counts, and the final line end does not start a fourth
    // row.
    const QString path = writeFile(QStringLiteral("list.txt"), "a\r\n\r\nb\r\n");
    withDialog("btnAddKeyword", [&](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtList"), path);
        QTest::keyClick(part<QLineEdit>(d, "edtList"), Qt::Key_Return);
    });
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"a", "", "b"}));
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("Total: 3"));
}

void TestKeywordWindow::enterAfterBrowseIsOk()
{
    const QString path = writeFile(QStringLiteral("list.txt"), "golf\ntennis\n");
    // Both flags start at the failing value, so the checks cannot pass if the steps inside the
    // dialog did not run.
    bool okIsDefault = false;
    bool browseIsDefault = true;
    int result = 0;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        auto *browse = part<QPushButton>(d, "btnBrowse");
        FileDialogs::answerNext(path);
        QTest::mouseClick(browse, Qt::LeftButton);
        // Puts the focus on Browse, the hard case: a push button with autoDefault takes Enter for
        // itself when focused.
        browse->setFocus();
        QApplication::setActiveWindow(d);
        okIsDefault = part<QPushButton>(d, "btnOk")->isDefault();
        // With both properties off, QPushButton leaves Enter to the dialog, which then clicks its
        // default button, here Ok.
        browseIsDefault = browse->isDefault() || browse->autoDefault();
        // Enter takes the chosen file, as OK does; it opens no second dialog.
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : browse, Qt::Key_Return);
        result = d->result();
    });
    QVERIFY(okIsDefault);
    QVERIFY(!browseIsDefault);
    // Exactly one request, the one from the mouse click. A second would mean that Enter had
    // pressed Browse again.
    QCOMPARE(FileDialogs::takeRequests().size(), 1);
    QCOMPARE(result, 1); // OK
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"golf", "tennis"}));
}

void TestKeywordWindow::browseTakesFileNamedInBytesThatAreNotUtf8_data()
{
    QTest::addColumn<int>("how"); // 0: Qt's own dialog; 1, 2: its test seam
    QTest::addColumn<bool>("asQtReadsIt"); // the name with U+FFFD, as Qt's dialog gives it
    // The rows differ in who supplies the name and in its form. A byte that is not valid UTF-8
    // either arrives as U+FFFD, which has lost its value, or decoded by decodeFileName(). All must
    // lead to the same file.
    QTest::newRow("Qt's dialog") << 0 << true;
    QTest::newRow("seam, the name as Qt's dialog gives it") << 1 << true;
    QTest::newRow("seam, the name as on disk") << 2 << false;
}

void TestKeywordWindow::browseTakesFileNamedInBytesThatAreNotUtf8()
{
    QFETCH(int, how);
    QFETCH(bool, asQtReadsIt);
    // "caf\xe9.txt", a Latin-1 name.
    const QByteArray name("caf\xe9.txt");
    // Joined as bytes, because a QString passed through QFile::encodeName() would not produce the
    // single byte e9. For the same reason the file is made with open() and not QFile.
    const QByteArray onDisk = QFile::encodeName(folder()) + name;
    const int fd = ::open(onDisk.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the scope guard is set up, so that the guard only removes a file that was
    // created.
    QVERIFY(fd >= 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removed = qScopeGuard([&onDisk] { ::unlink(onDisk.constData()); });
    QVERIFY(::write(fd, "one\ntwo\n", 8) == 8);
    ::close(fd);
    // fromUtf8() turns the byte e9 into U+FFFD, so that string no longer says which byte was on
    // disk. The program has to match it to the real file in the folder.
    const QString given = folder() + (asQtReadsIt ? QString::fromUtf8(name) : decodeFileName(name));
    QString shown;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        if (how == 0) {
            // Registered inside the running dialog's callback and before the click on Browse,
            // since the file dialog is modal on top of the first one.
            whenModalAppears([&given](QWidget *w) {
                auto *files = qobject_cast<QFileDialog *>(w);
                if (!files)
                    return;
                files->selectFile(given);
                // accept() is protected in QFileDialog but public in QDialog. The call goes
                // through the base class and, being virtual, still runs the file dialog's own
                // version.
                static_cast<QDialog *>(files)->accept();
                // Never leave it open behind a failed step.
                if (files->isVisible())
                    files->reject();
            });
        } else {
            // The queued answer takes the place of the file dialog, so only the handling of the
            // returned name is tested in these rows.
            FileDialogs::answerNext(given);
        }
        QTest::mouseClick(part<QPushButton>(d, "btnBrowse"), Qt::LeftButton);
        // Read before Ok is clicked, while the box still shows what Browse put there.
        shown = part<QLineEdit>(d, "edtList")->text();
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
    });
    // Shown by the window's rule (Latin-1, as the name is not UTF-8), and
    // the very file opened.
    QCOMPARE(shown, folder() + QStringLiteral("caf\u00e9.txt"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"one", "two"}));
}

void TestKeywordWindow::browseFillsFileBox()
{
    const QString path = writeFile(QStringLiteral("list.txt"), "golf\n");
    QString afterPick, afterCancel;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        auto *edit = part<QLineEdit>(d, "edtList");
        // Text already in the box shows that a picked path replaces it and is not appended.
        QTest::keyClicks(edit, QStringLiteral("old text"));
        FileDialogs::answerNext(path);
        QTest::mouseClick(part<QPushButton>(d, "btnBrowse"), Qt::LeftButton);
        afterPick = edit->text();
        // An empty answer stands for a cancelled file dialog, after which the box must keep the
        // path picked before.
        FileDialogs::answerNext(QString());
        QTest::mouseClick(part<QPushButton>(d, "btnBrowse"), Qt::LeftButton);
        afterCancel = edit->text();
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(afterPick, path);
    QCOMPARE(afterCancel, path);
    const QList<FileDialogs::Request> requests = FileDialogs::takeRequests();
    QCOMPARE(requests.size(), 2);
    for (const FileDialogs::Request &r : requests) {
        QCOMPARE(r.title, QStringLiteral("Open file"));
        QCOMPARE(r.filter, QStringLiteral("Text files (*.txt)"));
        // Both requests start in the window's folder, and the text in the box makes no difference
        // to that.
        QCOMPARE(r.start, folder());
    }
    QCOMPARE(column(KeywordTableModel::ColKeywords), QByteArrayList {"golf"});
}

void TestKeywordWindow::browseWithRealOpenDialog()
{
    const QString path = writeFile(QStringLiteral("words.txt"), "golf\nsoccer\n");
    QString title, directory, edited;
    QStringList filters;
    withDialog("btnAddKeyword", [&](QDialog *d) {
        // No answer is queued, so Browse opens the real QFileDialog. Its title, folder and filters
        // are copied here because they can only be read while it is open.
        whenModalAppears([&](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            if (!files)
                return;
            title = files->windowTitle();
            // absolutePath() has no slash at the end, so one is added to both sides of the later
            // comparison.
            directory = files->directory().absolutePath() + QLatin1Char('/');
            filters = files->nameFilters();
            files->selectFile(path);
            static_cast<QDialog *>(files)->accept();
        });
        QTest::mouseClick(part<QPushButton>(d, "btnBrowse"), Qt::LeftButton);
        edited = part<QLineEdit>(d, "edtList")->text();
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(title, QStringLiteral("Open file"));
    QCOMPARE(directory, QDir(folder()).absolutePath() + QLatin1Char('/'));
    QCOMPARE(filters, QStringList {QStringLiteral("Text files (*.txt)")});
    QCOMPARE(edited, path);
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"golf", "soccer"}));
}

void TestKeywordWindow::listFileAppendsRows()
{
    for (int i = 0; i < 10; ++i)
        m_window->AddKeywordRow("old " + QByteArray::number(i), "");
    // Ten rows less one leave nine. The next row must get No 10, from the number of rows, where a
    // running counter would give 11.
    m_window->items()->removeRowAt(0);
    // Three lines, the last one empty. Blanks around " golf " stay and the comma does not split,
    // just as for a phrase typed in the dialog.
    const QString path = writeFile(QStringLiteral("list.txt"), " golf \ngolf, soccer\n\n");
    m_window->LoadKeywordFile(path);
    QCOMPARE(m_window->items()->count(), 12);
    // mid(9) skips the nine old rows, so these are the No texts of the three loaded rows, 9 + 3 =
    // 12 in all.
    QCOMPARE(column(-1).mid(9), (QByteArrayList {"10", "11", "12"}));
    QCOMPARE(column(KeywordTableModel::ColKeywords).mid(9),
        (QByteArrayList {" golf ", "golf, soccer", ""}));
    QCOMPARE(column(KeywordTableModel::ColKeywords).first(), QByteArray("old 1"));
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("Total: 12"));
}

void TestKeywordWindow::emptyListFileLeavesCountText()
{
    m_window->AddKeywordRow("golf", "");
    // Writes the count text that must still be there afterwards. Loading a file without lines may
    // not replace it with a "Total:" text.
    m_window->ShowItemCount();
    m_window->LoadKeywordFile(writeFile(QStringLiteral("empty.txt"), ""));
    QCOMPARE(m_window->items()->count(), 1);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("1 items listed"));
}

void TestKeywordWindow::missingListFileChangesNothing()
{
    // Three paths that name no file: a missing one, a folder and an empty string. Each is passed
    // over without rows, a new status text or an error report. The dialog's own check is bypassed
    // by calling the window directly.
    m_window->LoadKeywordFile(folder() + QStringLiteral("gone.txt"));
    m_window->LoadKeywordFile(folder());
    m_window->LoadKeywordFile(QString());
    QCOMPARE(m_window->items()->count(), 0);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("0 item listed"));
    QCOMPARE(m_reports, QStringList());
}

void TestKeywordWindow::unreadableListFileIsErrorReport()
{
    const QString path = writeFile(QStringLiteral("locked.txt"), "golf\n");
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions {}));
    // Root may read a file whatever its permission bits say, so the test goes on only if the bits
    // are in force, and is skipped otherwise.
    PermissionChecks checks;
    if (!checks.active())
        QSKIP("permission bits cannot be made to apply here");
    withDialog("btnAddKeyword", [&](QDialog *d) {
        QTest::keyClicks(part<QLineEdit>(d, "edtList"), path);
        QTest::mouseClick(part<QPushButton>(d, "btnOk"), Qt::LeftButton);
    });
    // The file exists, so the dialog accepts it and the failure shows up only on loading. It must
    // be reported once, with the path in the text, and leave the table as it was.
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports.first().contains(path), qPrintable(m_reports.first()));
    QCOMPARE(m_window->items()->count(), 0);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("0 item listed"));
}

static void addFigures(TfrmMain *window, const char *phrase, const char *google, const char *yahoo)
{
    window->AddKeywordRow(phrase, "");
    // AddKeywordRow() puts the new row at the end, so its index is the count less one, even when
    // the table has been sorted before.
    const int row = window->items()->count() - 1;
    window->items()->setCell(row, KeywordTableModel::ColGoogle, google);
    window->items()->setCell(row, KeywordTableModel::ColYahoo, yahoo);
}

void TestKeywordWindow::headerClicksToggleDirection()
{
    // The figures are chosen to tell sorting by number from sorting by text: a thousands comma, an
    // empty cell, a negative number and a hexadecimal one.
    addFigures(m_window.get(), "b", "1,234", "5");
    addFigures(m_window.get(), "A", "999", "70");
    addFigures(m_window.get(), "c", "", "-5");
    addFigures(m_window.get(), "a", "0", "$FF");

    clickHeader(KeywordTableModel::ColGoogle);
    QCOMPARE(SortColumn, 3);
    QCOMPARE(SortAscending, true);
    // As text, "1,234" would come before "999". The empty cell ranks equal to 0, and the two keep
    // the order in which they were added.
    QCOMPARE(column(KeywordTableModel::ColGoogle), (QByteArrayList {"", "0", "999", "1,234"}));

    clickHeader(KeywordTableModel::ColGoogle);
    QCOMPARE(SortAscending, false);
    // A second click on the same column turns the direction round. Equal cells are not turned
    // round with it: the empty cell still stands before "0".
    QCOMPARE(column(KeywordTableModel::ColGoogle), (QByteArrayList {"1,234", "999", "", "0"}));

    clickHeader(KeywordTableModel::ColYahoo);
    QCOMPARE(SortColumn, 4);
    // Going to another column keeps the direction, here descending. Only a repeated click on the
    // same column changes it.
    QCOMPARE(SortAscending, false);
    // "$FF" counts as hexadecimal 255, so the order is 255, 70, 5, -5.
    QCOMPARE(column(KeywordTableModel::ColYahoo), (QByteArrayList {"$FF", "70", "5", "-5"}));

    clickHeader(KeywordTableModel::ColKeywords);
    QCOMPARE(SortAscending, false);
    // Letter case is ignored, so "a" and "A" are equal and stay as the Yahoo sort left them, with
    // "a" first.
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"c", "b", "a", "A"}));
    clickHeader(KeywordTableModel::ColKeywords);
    QCOMPARE(SortAscending, true);
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"a", "A", "b", "c"}));

    clickHeader(KeywordTableModel::ColNo);
    // Each row took its No text along through all the sorts, so sorting by No brings back the
    // order of entry.
    QCOMPARE(column(-1), (QByteArrayList {"1", "2", "3", "4"}));
    // No texts are never rewritten by a sort; 10 sorts after 2.
    for (int i = 0; i < 6; ++i)
        m_window->AddKeywordRow("more", "");
    clickHeader(KeywordTableModel::ColNo);
    // The second click on No makes it descending. By number 10 leads; as text, "9" would.
    QCOMPARE(column(-1).first(3), (QByteArrayList {"10", "9", "8"}));
}

void TestKeywordWindow::sortStateSurvivesDeleteAll()
{
    addFigures(m_window.get(), "a", "1", "1");
    addFigures(m_window.get(), "b", "2", "2");
    // The first click on this column sorts ascending and leaves Yahoo as the sort column.
    clickHeader(KeywordTableModel::ColYahoo);
    QCOMPARE(column(KeywordTableModel::ColYahoo), (QByteArrayList {"1", "2"}));
    // Deleting all rows asks first, and the queued Ok confirms it.
    MessageBox::answerNext(MessageBox::Ok);
    QTest::mouseClick(child<QPushButton>("bsSkinButton4"), Qt::LeftButton);
    addFigures(m_window.get(), "c", "", "3");
    addFigures(m_window.get(), "d", "", "4");
    clickHeader(KeywordTableModel::ColYahoo);
    // The click counts as the second on Yahoo although the rows are new, so the direction turns to
    // descending and gives 4, 3. Had the deletion reset the sort state, it would give 3, 4.
    QCOMPARE(SortAscending, false);
    QCOMPARE(column(KeywordTableModel::ColYahoo), (QByteArrayList {"4", "3"}));
    // The question asked before deleting is expected here, so it is taken out without being
    // compared.
    MessageBox::takeShownTexts();
}

void TestKeywordWindow::headerClicksOffDoNothing()
{
    addFigures(m_window.get(), "b", "2", "");
    addFigures(m_window.get(), "a", "1", "");
    QHeaderView *header = child<QTableView>("lvwItems")->horizontalHeader();
    // While the header is not clickable, clicks must change neither the row order nor the stored
    // sort state.
    header->setSectionsClickable(false);
    clickHeader(KeywordTableModel::ColGoogle);
    clickHeader(KeywordTableModel::ColKeywords);
    // These two are not reached through m_window. A new window has to start with -1, for no
    // column, and ascending, whatever the test before has left in them.
    QCOMPARE(SortColumn, -1);
    QCOMPARE(SortAscending, true);
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"b", "a"}));

    header->setSectionsClickable(true);
    clickHeader(KeywordTableModel::ColGoogle);
    // The first click that counts sorts ascending, so Google 1 comes before 2 and "a" before "b".
    // The two ignored clicks have left no trace.
    QCOMPARE(column(KeywordTableModel::ColKeywords), (QByteArrayList {"a", "b"}));
}

void TestKeywordWindow::saveEmptyTableShowsNotice()
{
    bool real = false;
    // No answer is queued, so this also shows that the notice is a real QMessageBox and that
    // Escape closes it.
    whenModalAppears([&](QWidget *box) {
        real = qobject_cast<QMessageBox *>(box) != nullptr;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(child<QPushButton>("btnSaveResults"), Qt::LeftButton);
    QVERIFY(real);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("You don't have any data to save.")});
    // With nothing to save, the file dialog must not be reached at all.
    QVERIFY(FileDialogs::takeRequests().isEmpty());
}

void TestKeywordWindow::saveCancelWritesNothing()
{
    m_window->AddKeywordRow("golf", "");
    // An empty answer stands for Cancel. The request is still recorded, so its title, filter and
    // start folder can be checked below.
    FileDialogs::answerNext(QString());
    QTest::mouseClick(child<QPushButton>("btnSaveResults"), Qt::LeftButton);
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList());
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    const QList<FileDialogs::Request> requests = FileDialogs::takeRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().title, QStringLiteral("Save file"));
    QCOMPARE(requests.first().filter, QStringLiteral("CSV files (*.csv)"));
    QCOMPARE(requests.first().start, folder());
}

void TestKeywordWindow::saveAppendsExtension_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // ".csv" is added unless the name already ends in it, in upper, lower or mixed case. Another
    // extension is kept and not replaced: "results.txt" becomes "results.txt.csv".
    QTest::newRow("no extension") << "results"
                                  << "results.csv";
    QTest::newRow("other extension") << "results.txt"
                                     << "results.txt.csv";
    QTest::newRow("upper case") << "RESULTS.CSV"
                                << "RESULTS.CSV";
    QTest::newRow("mixed case") << "Results.Csv"
                                << "Results.Csv";
}

void TestKeywordWindow::saveAppendsExtension()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    m_window->AddKeywordRow("golf, soccer", "1,234");
    FileDialogs::answerNext(folder() + chosen);
    QTest::mouseClick(child<QPushButton>("btnSaveResults"), Qt::LeftButton);
    // The folder must hold this one file and nothing else, so no second file under the chosen name
    // may be left.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList {written});
    QFile file(folder() + written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Every field is quoted, empty ones included, and each line ends in CR LF. The quotes keep the
    // commas in "golf, soccer" and "1,234" from starting new fields.
    QCOMPARE(file.readAll(),
        QByteArray("\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n"
                   "\"1\",\"golf, soccer\",\"1,234\",\"\",\"\",\"\"\r\n"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

void TestKeywordWindow::saveWithRealDialogRemembersPath()
{
    m_window->AddKeywordRow("golf", "");
    m_window->AddKeywordRow("say \"hi\"", "");
    // Two clicks on No give descending order. The file must follow the order on screen, so row 2
    // is written before row 1.
    clickHeader(KeywordTableModel::ColNo);
    clickHeader(KeywordTableModel::ColNo);
    struct Seen
    {
        QString title, directory, selected;
        QStringList filters;
    };
    // Saves once through the real file dialog and notes what it offered. An empty name means that
    // the dialog's own suggestion is accepted unchanged.
    auto saveAs = [&](const QString &name, Seen &seen) {
        whenModalAppears([&seen, name](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            if (!files)
                return;
            seen.title = files->windowTitle();
            seen.directory = files->directory().absolutePath();
            seen.filters = files->nameFilters();
            // Read before selectFile() changes it, so it holds the name the dialog suggested.
            // value(0) gives an empty string if nothing is selected.
            seen.selected = files->selectedFiles().value(0);
            if (!name.isEmpty())
                files->selectFile(name);
            static_cast<QDialog *>(files)->accept();
        });
        QTest::mouseClick(child<QPushButton>("btnSaveResults"), Qt::LeftButton);
    };
    Seen first, second;
    saveAs(QStringLiteral("results"), first);
    QCOMPARE(first.title, QStringLiteral("Save file"));
    QCOMPARE(first.filters, QStringList {QStringLiteral("CSV files (*.csv)")});
    QCOMPARE(first.directory, QDir(folder()).absolutePath());
    const QString path = folder() + QStringLiteral("results.csv");
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList {QStringLiteral("results.csv")});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A quote inside a field is doubled: say "hi" has its two inner quotes written twice, plus the
    // pair around the field.
    QCOMPARE(file.readAll(),
        QByteArray("\"No\",\"Keywords\",\"Searches\",\"Google\",\"Yahoo\",\"Msn\"\r\n"
                   "\"2\",\"say \"\"hi\"\"\",\"\",\"\",\"\",\"\"\r\n"
                   "\"1\",\"golf\",\"\",\"\",\"\",\"\"\r\n"));
    file.close();

    // The second time: the folder of the first file, its name filled in; an
    // existing file is replaced without a question.
    m_window->AddKeywordRow("third", "");
    saveAs(QString(), second);
    QCOMPARE(second.directory, QDir(folder()).absolutePath());
    // The suggestion is the name as it was chosen the first time, without the extension added on
    // saving.
    QCOMPARE(QFileInfo(second.selected).fileName(), QStringLiteral("results"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One header line and three rows.
    QCOMPARE(file.readAll().count("\r\n"), 4);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

void TestKeywordWindow::saveIntoReadOnlyFolderTellsAndKeepsOldFile()
{
    // A folder of its own, so that taking away write permission does not touch the folder the
    // window works in.
    QTemporaryDir locked;
    const QString path = locked.filePath(QStringLiteral("results.csv"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
    }
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Without write permission no file can be created or renamed in the folder. The old file
    // itself stays writable, so a save that simply overwrote it would succeed and fail this test.
    QVERIFY(QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    m_window->AddKeywordRow("golf", "");
    {
        PermissionChecks checks;
        if (!checks.active()) {
            // Permissions are put back before skipping too, because QSKIP leaves the function and
            // QTemporaryDir could not delete the file in a locked folder.
            QFile::setPermissions(locked.path(), all);
            QSKIP("permission bits cannot be made to apply here");
        }
        FileDialogs::answerNext(path);
        MessageBox::answerNext(MessageBox::Ok);
        QTest::mouseClick(child<QPushButton>("btnSaveResults"), Qt::LeftButton);
    }
    // Restored before any check on the outcome, so that a failing check, which returns at once,
    // still leaves a folder that can be removed.
    QVERIFY(QFile::setPermissions(locked.path(), all));
    const QStringList texts = MessageBox::takeShownTexts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(
                 QStringLiteral("The file ") + path + QStringLiteral(" could not be saved: ")),
        qPrintable(texts.first()));
    // The fixed text plus the path is the length of a message without a reason. Being longer
    // proves that a reason follows the colon, without depending on its wording.
    QVERIFY(texts.first().size()
        > QStringLiteral("The file  could not be saved: ").size() + path.size());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old\r\n"));
    // The failed save may not leave a partly written file beside the old one.
    QCOMPARE(
        QDir(locked.path()).entryList(QDir::Files), QStringList {QStringLiteral("results.csv")});
    // A save that fails is told in a message box, not through the error report handler.
    QCOMPARE(m_reports, QStringList());
}

// Supplies main() with a QApplication, which the widgets need. The generated moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestKeywordWindow)
#include "tst_keywordwindow.moc"

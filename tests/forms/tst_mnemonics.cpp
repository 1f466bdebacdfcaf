// Every button of the main window, of its dialogs and of its boxes carries an
// Alt+letter mnemonic, no two alike in one window, and Alt with that letter
// clicks the button; the caption shows and reads without the marker.

#include "AccessibleNames.h"
#include "EnginePages.h"
#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "FileDialogs.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>

// Checks the Alt+letter keys of a real main window, its dialogs and its message boxes in two ways:
// by reading the captions for missing or shared letters, and by pressing the keys and watching
// which button is clicked. Each case opens the window itself through openWindow, on a temporary
// folder made by init. Modal windows block their caller, so the code that deals with one is handed
// to whenModalAppears, or its answer queued, before the key or click that brings it up. Runs go to
// a local server that holds its pages. Cleanup fails a case that leaves a queued answer unused.
class TestMnemonics : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyButtonHasALetterOfItsOwn_data();
    void everyButtonHasALetterOfItsOwn();
    void altLetterClicksMainWindowButton_data();
    void altLetterClicksMainWindowButton();
    void altLetterClicksDialogButton_data();
    void altLetterClicksDialogButton();
    void altLetterStartsAndStopsARun();

private:
    void openWindow();

    // Declared before the window, so that even without cleanup the window is destroyed first and
    // the folder it was opened on after it.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TfrmMain> m_window;
};

namespace {

// The buttons a window shows a caption on (the table's corner button has
// none and is switched off).
QList<QAbstractButton *> captionedButtons(QWidget *window)
{
    // findChildren goes down the whole tree and takes hidden buttons too, so a letter is checked
    // whether or not its button shows at the moment.
    QList<QAbstractButton *> out;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (!b->text().isEmpty())
            out.append(b);
    return out;
}

// The problems with the mnemonics of `window`'s buttons; empty when each has
// one of its own and reads as it shows.
QStringList mnemonicProblems(QWidget *window)
{
    QStringList problems;
    // Maps a letter's key code to the first button that has it; later buttons with the same letter
    // are reported against that one.
    std::map<int, QString> taken;
    const QList<QAbstractButton *> buttons = captionedButtons(window);
    // Without this an empty window would give an empty list, which the caller reads as success.
    if (buttons.isEmpty())
        problems << QStringLiteral("no buttons found");
    for (QAbstractButton *b : buttons) {
        const QString name = b->objectName() + QStringLiteral(" \"") + b->text() + u'"';
        // For "&Stop" this gives Alt+S; a caption with no marked letter gives an empty sequence.
        const QKeySequence key = QKeySequence::mnemonic(b->text());
        if (key.isEmpty()) {
            problems << name + QStringLiteral(" has no mnemonic");
            continue;
        }
        // key() leaves out the Alt modifier, so the map compares bare letters.
        const int letter = key[0].key();
        if (const auto it = taken.find(letter); it != taken.end())
            problems << name + QStringLiteral(" has the letter of ") + it->second;
        else
            taken.emplace(letter, name);
        // A screen reader must get the caption without its marker: "&Stop" has to read as "Stop".
        if (accessibleText(b) != withoutMnemonic(b->text()))
            problems << name + QStringLiteral(" reads as \"") + accessibleText(b) + u'"';
        // The letter is told separately as the accelerator, since the name no longer shows it.
        if (accessibleText(b, QAccessible::Accelerator).isEmpty())
            problems << name + QStringLiteral(" tells no accelerator");
    }
    return problems;
}

// Every engine's page is held unanswered, so a run waits on its first
// request until it is stopped.
void holdEveryPage(TestHttpServer &server, TfrmMain *window)
{
    // Points the window's engines at the local server, so a run makes its requests there.
    setEngineHosts(window->network().hosts, "127.0.0.1:" + QByteArray::number(server.port()));
    for (const SearchEngine &engine : window->items()->engines()) {
        // Routes are set by path alone, so the query is cut off: "/find?q=x" becomes "/find". The
        // path must contain a '?', because without one left(-1) gives an empty path.
        const QByteArray path = engine.precise.path.left(engine.precise.path.indexOf('?'));
        server.route(path, [](const TestHttpRequest &) {
            TestHttpResponse response = TestHttpResponse::page("nothing here");
            response.hold = true;
            return response;
        });
    }
}

// Presses Alt with the mnemonic letter of `button` in `window`.
void pressMnemonic(QWidget *window, QAbstractButton *button)
{
    const QKeySequence key = QKeySequence::mnemonic(button->text());
    // In a helper a failed QVERIFY2 leaves just the helper. The case is marked as failed but its
    // next lines still run.
    QVERIFY2(!key.isEmpty(), qPrintable(button->objectName()));
    // The key goes to the window and not to the button, so a click can come only from the
    // shortcut. Shortcuts work in the active window, which callers have to see to first.
    QTest::keyClick(window, key[0].key(), Qt::AltModifier);
}

// The caller owns the dialog. The cases here keep it in a local variable, so it is gone before
// cleanup destroys the main window it was built on. A name not listed falls through to
// TfrmCaptcha, so a misspelt data row would test that dialog.
std::unique_ptr<QDialog> makeDialog(const QString &which, TfrmMain *window)
{
    if (which == u"MainKeyword")
        return std::make_unique<TfrmMainKeyword>(window, window->msgMain);
    if (which == u"AddKeywords")
        return std::make_unique<TfrmAddKeywords>(window, window->msgMain);
    if (which == u"SelectSearch")
        return std::make_unique<TfrmSelSearch>(window);
    return std::make_unique<TfrmCaptcha>(window);
}

} // namespace

void TestMnemonics::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    // Both records outlive a case; taking them here drops what earlier cases left.
    MessageBox::takeShownTexts();
    FileDialogs::takeRequests();
}

void TestMnemonics::cleanup()
{
    // The window goes before the folder it works in.
    m_window.reset();
    m_folder.reset();
    // The launcher is static and may hold a reference to a local list of the case that set it, so
    // it must not stay set for the next one.
    TfrmMain::setBrowserLauncher({});
    QCOMPARE(MessageBox::pendingAnswers(), 0);
    QCOMPARE(FileDialogs::pendingAnswers(), 0);
}

void TestMnemonics::openWindow()
{
    m_window = std::make_unique<TfrmMain>(m_folder->path() + QLatin1Char('/'), QString());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    // Being visible is not enough, as Alt shortcuts reach only the active window. A failed check
    // here returns from openWindow alone, not from the case.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestMnemonics::everyButtonHasALetterOfItsOwn_data()
{
    QTest::addColumn<QString>("window");
    // The main, notice and question names are handled by the case itself; the other four are
    // passed to makeDialog.
    for (const char *w : {"main", "main during a run", "MainKeyword", "AddKeywords",
             "SelectSearch", "Captcha", "notice", "question", "save question"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestMnemonics::everyButtonHasALetterOfItsOwn()
{
    QFETCH(QString, window);
    openWindow();
    QStringList problems;
    if (window == u"main") {
        problems = mnemonicProblems(m_window.get());
        // The two lines above the table each have their own close button.
        QCOMPARE(m_window->findChildren<MessageBar *>().size(), 2);
    } else if (window == u"main during a run") {
        // "Stop" takes the place of "Gather Data" and must not take a letter
        // of another button either.
        TestHttpServer server;
        // The server lives in this block, so the run has to be stopped and finished before the
        // block ends.
        holdEveryPage(server, m_window.get());
        m_window->AddKeywordRow("golf", "");
        // Set up before the click, because the click opens a modal dialog and does not return
        // until that is closed.
        whenModalAppears([](QWidget *dialog) {
            QTest::mouseClick(
                dialog->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        });
        QTest::mouseClick(
            m_window->findChild<QPushButton *>(QStringLiteral("btnGatherData")), Qt::LeftButton);
        QCOMPARE(m_window->commandState(), CommandState::GatheringData);
        QCOMPARE(shownCaption(m_window->findChild<QPushButton *>(QStringLiteral("btnGatherData"))),
            QStringLiteral("Stop"));
        // Read while the run is on, when the button shows "Stop"; before or after it the letter of
        // "Gather Data" would be checked instead.
        problems = mnemonicProblems(m_window.get());
        QTest::mouseClick(
            m_window->findChild<QPushButton *>(QStringLiteral("btnGatherData")), Qt::LeftButton);
        QTRY_VERIFY(!m_window->isCommandRunning());
    } else if (window == u"notice" || window == u"question" || window == u"save question") {
        whenModalAppears([&](QWidget *box) {
            // The box exists only while its call below is blocked, so its buttons are read here,
            // and Escape then lets the call return.
            problems = mnemonicProblems(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        if (window == u"notice")
            m_window->msgMain->notice(QStringLiteral("A notice."));
        else if (window == u"question")
            m_window->msgMain->question(QStringLiteral("A question?"));
        else
            m_window->msgMain->saveQuestion(QStringLiteral("Save the 3 rows before closing?"));
        MessageBox::takeShownTexts();
    } else {
        const std::unique_ptr<QDialog> dialog = makeDialog(window, m_window.get());
        // Captions and accessible names can be read from a dialog that is not shown, so it is only
        // built.
        problems = mnemonicProblems(dialog.get());
    }
    // The problems are joined, so one failure names all the buttons at fault in that window.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

void TestMnemonics::altLetterClicksMainWindowButton_data()
{
    QTest::addColumn<QString>("button");
    // What the click then asks: a box's answer queued (0: none), or a dialog
    // that opens and is closed with Escape.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("dialogOpens");
    QTest::newRow("Main Keyword") << "btnMainKeyword" << 0 << true;
    // An answer other than 0 also demands that a box appears: if none does, the answer stays
    // queued and cleanup fails the row.
    QTest::newRow("Gather Keywords") << "btnGatherKeyword" << int(MessageBox::Ok) << false;
    QTest::newRow("Add Keywords") << "btnAddKeyword" << 0 << true;
    QTest::newRow("Gather Data") << "btnGatherData" << int(MessageBox::Ok) << false;
    QTest::newRow("Save Results") << "btnSaveResults" << int(MessageBox::Ok) << false;
    QTest::newRow("Make Money") << "btnMakeMoney" << 0 << false;
    QTest::newRow("Select All") << "bsSkinButton1" << 0 << false;
    QTest::newRow("Clear Selection") << "bsSkinButton2" << 0 << false;
    QTest::newRow("Delete Selected") << "bsSkinButton3" << int(MessageBox::Cancel) << false;
    QTest::newRow("Delete All") << "bsSkinButton4" << int(MessageBox::Cancel) << false;
    QTest::newRow("close the no-count line") << "noCount" << 0 << false;
    QTest::newRow("close the journal line") << "journal" << 0 << false;
}

void TestMnemonics::altLetterClicksMainWindowButton()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(bool, dialogOpens);
    openWindow();
    QList<QByteArray> opened;
    // Catches the address instead of starting a browser, and returns true as a launch that worked.
    TfrmMain::setBrowserLauncher([&](const QByteArray &address) {
        opened << address;
        return true;
    });
    QAbstractButton *target = nullptr;
    MessageBar *bar = nullptr;
    if (button == u"noCount" || button == u"journal") {
        bar = button == u"noCount" ? m_window->noCountMessage() : m_window->journalMessage();
        // The line has to show before its key is pressed, since the shortcut of a hidden button
        // does not fire.
        bar->showMessage(QStringLiteral("A line above the table."));
        QVERIFY(bar->isVisible());
        target = bar->closeButton();
    } else {
        target = m_window->findChild<QAbstractButton *>(button);
    }
    QVERIFY(target);
    // A spy sits on each captioned button, not just on the target, so a key that clicks a wrong
    // button, or a second one, is found.
    std::map<QAbstractButton *, std::unique_ptr<QSignalSpy>> spies;
    for (QAbstractButton *b : captionedButtons(m_window.get()))
        spies[b] = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
    if (answer != 0)
        MessageBox::answerNext(answer);
    QString dialogSeen;
    if (dialogOpens) {
        whenModalAppears([&](QWidget *dialog) {
            dialogSeen = dialog->windowTitle();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
    }

    pressMnemonic(m_window.get(), target);
    // A button answers its mnemonic with animateClick, which sends clicked() about a tenth of a
    // second later, so the count is waited for. If two active buttons shared the letter, neither
    // would be clicked.
    QTRY_COMPARE(spies[target]->size(), 1);
    for (const auto &[b, spy] : spies)
        QVERIFY2(b == target || spy->isEmpty(), qPrintable(b->objectName()));
    // The title is filled in by the code that closes the dialog, so a text here proves that a
    // dialog opened.
    if (dialogOpens)
        QTRY_VERIFY(!dialogSeen.isEmpty());
    if (bar)
        QVERIFY(!bar->isVisible());
    // Exactly one address must have gone to the launcher.
    if (button == u"btnMakeMoney")
        QCOMPARE(opened.size(), 1);
    MessageBox::takeShownTexts();
}

void TestMnemonics::altLetterClicksDialogButton_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("button");
    // A notice the click brings (the answer queued), a file dialog (its
    // answer queued), or neither.
    QTest::addColumn<bool>("notice");
    QTest::addColumn<bool>("fileDialog");
    QTest::newRow("Main Keyword Ok (empty: its notice)") << "MainKeyword" << "btnOk" << true
                                                        << false;
    QTest::newRow("Main Keyword Cancel") << "MainKeyword" << "btnCancel" << false << false;
    QTest::newRow("Add Keywords Ok") << "AddKeywords" << "btnOk" << false << false;
    QTest::newRow("Add Keywords Cancel") << "AddKeywords" << "btnCancel" << false << false;
    QTest::newRow("Add Keywords Browse") << "AddKeywords" << "btnBrowse" << false << true;
    QTest::newRow("Select Search Type Ok") << "SelectSearch" << "btnOk" << false << false;
    QTest::newRow("Select Search Type Cancel") << "SelectSearch" << "btnCancel" << false << false;
    // The two choices are checkable buttons, for which the case expects a changed check mark and a
    // dialog that stays open.
    QTest::newRow("Select Search Type precise")
        << "SelectSearch" << "bsSkinCheckRadioBox1" << false << false;
    QTest::newRow("Select Search Type broad")
        << "SelectSearch" << "bsSkinCheckRadioBox2" << false << false;
    QTest::newRow("Security image Ok (empty: its notice)") << "Captcha" << "btnOk" << true << false;
    QTest::newRow("Security image Cancel") << "Captcha" << "btnCancel" << false << false;
}

void TestMnemonics::altLetterClicksDialogButton()
{
    QFETCH(QString, dialog);
    QFETCH(QString, button);
    QFETCH(bool, notice);
    QFETCH(bool, fileDialog);
    openWindow();
    const std::unique_ptr<QDialog> window = makeDialog(dialog, m_window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *target = window->findChild<QAbstractButton *>(button);
    QVERIFY(target);
    std::map<QAbstractButton *, std::unique_ptr<QSignalSpy>> spies;
    for (QAbstractButton *b : captionedButtons(window.get()))
        spies[b] = std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked);
    // Read before the key is pressed; one click must leave a checkable button in the opposite
    // state, whichever it starts in.
    const bool checkedBefore = target->isChecked();
    if (notice)
        MessageBox::answerNext(MessageBox::Ok);
    // This makes a path and no file; it serves as the answer of the file dialog and is compared
    // with the text field at the end.
    const QString picked = m_folder->filePath(QStringLiteral("list.txt"));
    if (fileDialog)
        FileDialogs::answerNext(picked);

    pressMnemonic(window.get(), target);
    QTRY_COMPARE(spies[target]->size(), 1);
    for (const auto &[b, spy] : spies)
        QVERIFY2(b == target || spy->isEmpty(), qPrintable(b->objectName()));
    // A click can end in three ways. A checkable button changes its mark and the dialog stays. A
    // notice or a file dialog returns to the open dialog. With neither, the dialog closes.
    if (target->isCheckable()) {
        QCOMPARE(target->isChecked(), !checkedBefore);
        QVERIFY(window->isVisible());
    } else if (notice || fileDialog) {
        QVERIFY(window->isVisible());
    } else {
        QTRY_VERIFY(!window->isVisible());
        // Ok must end with QDialog::Accepted, but Cancel ends with 2 and not with
        // QDialog::Rejected, which is 0. Code that reads the result must not compare it with
        // Rejected.
        QCOMPARE(window->result(), button == u"btnOk" ? int(QDialog::Accepted) : 2);
    }
    // The field shows the path in the platform's own form: on Windows "C:/x/list.txt" appears as
    // "C:\x\list.txt".
    if (fileDialog)
        QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("edtList"))->text(),
            QDir::toNativeSeparators(picked));
    MessageBox::takeShownTexts();
    FileDialogs::takeRequests();
}

void TestMnemonics::altLetterStartsAndStopsARun()
{
    openWindow();
    // Destroyed when the case returns, while the main window lives on until cleanup, so the run
    // has to be over by then.
    TestHttpServer server;
    holdEveryPage(server, m_window.get());
    m_window->AddKeywordRow("golf", "");
    auto *gather = m_window->findChild<QPushButton *>(QStringLiteral("btnGatherData"));
    // The modal code notes its findings in flags that are checked outside, because a failed
    // QVERIFY in the lambda would return from the lambda alone.
    bool dialogSeen = false;
    bool dialogLeftOpen = false;
    whenModalAppears([&](QWidget *dialog) {
        dialogSeen = qobject_cast<TfrmSelSearch *>(dialog) != nullptr;
        // A window manager activates the new modal dialog; the offscreen
        // platform does not always tell the application so.
        QApplication::setActiveWindow(dialog);
        // If the dialog does not become active, no key is pressed; the wait below then runs out
        // and the dialog is rejected.
        if (QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }))
            pressMnemonic(dialog, dialog->findChild<QPushButton *>(QStringLiteral("btnOk")));
        // A letter that does nothing must not leave the test hanging in the
        // dialog.
        if (!QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 3000)) {
            // Rejecting the dialog ends its modal loop, so the case goes on to the check of this
            // flag and fails there instead of hanging.
            dialogLeftOpen = true;
            static_cast<QDialog *>(dialog)->reject();
        }
    });
    pressMnemonic(m_window.get(), gather);
    QTRY_VERIFY(dialogSeen);
    QVERIFY(!dialogLeftOpen);
    QTRY_COMPARE(m_window->commandState(), CommandState::GatheringData);
    QCOMPARE(shownCaption(gather), QStringLiteral("Stop"));
    // With the first request at the server and its page held, the stop below comes in the middle
    // of a run.
    QTRY_VERIFY(server.requestCount() >= 1);

    // The window is active again once Select Search Type has closed.
    m_window->activateWindow();
    QApplication::setActiveWindow(m_window.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_window.get());
    // The same button is pressed again, but its letter is read afresh from the caption, which is
    // now "Stop".
    pressMnemonic(m_window.get(), gather);
    QTRY_VERIFY(m_window->commandState() != CommandState::GatheringData);
    QCOMPARE(shownCaption(gather), QStringLiteral("Gather Data"));
    // Leaving GatheringData is not yet the end of the command, so its end is waited for
    // separately.
    QTRY_VERIFY(!m_window->isCommandRunning());
    // Still the one held request: stopping must not send the run on to another page.
    QCOMPARE(server.requestCount(), 1);
}

// QTEST_MAIN supplies the QApplication that widgets, shortcuts and modal dialogs need.
QTEST_MAIN(TestMnemonics)
#include "tst_mnemonics.moc"

/*
 * These tests drive one real main window per test through synthesized keys, mouse clicks, context
 * menus, drops and command-line file lists, then compare its table, clipboard, status text, saved
 * files and journal files. Replies to message boxes and file dialogs are queued before the action
 * that raises them, and the texts shown are taken afterwards. A start after a crash is acted out
 * by leaving a journal in the shared journal folder, opening a new window on it and calling
 * startSession. Each test begins with an emptied journal folder and must end with no queued reply
 * left over, so a question that was expected but never asked also fails.
 */
#include "AccessibleNames.h"
#include "CsvWriter.h"
#include "EnginePages.h"
#include "FMain.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "RecoveryJournal.h"
#include "SearchEngines.h"
#include "TestHttpServer.h"
#include "TestUtils.h"
#include "support/MainWindowDriver.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Opens a FIFO for writing after a while and closes it: a program that
// waits on the FIFO is let go then, late, rather than hanging the test.
class LateWriter
{
public:
    // The path is turned into bytes and copied into the lambda before the thread starts, so the
    // thread does not depend on the caller's string. The thread runs at once and sleeps five
    // seconds, so the object has to be made before the call that might block.
    explicit LateWriter(const QString &fifo)
        : m_thread([name = QFile::encodeName(fifo)] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            // O_NONBLOCK keeps the helper itself from hanging. With no reader on the FIFO the open
            // fails at once and nothing happens; with a reader waiting it succeeds, and the close
            // that follows gives that reader end of file.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        })
    { }
    // A std::thread that is still joinable when destroyed ends the process, so the join is
    // required. It also means a scope holding a LateWriter lasts the whole five seconds, even when
    // a failed check leaves the test early.
    ~LateWriter() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Files of this process end at `bytes` while it lives; writes past that
// fail with "File too large".
class FileSizeLimit
{
public:
    // The limit applies to the whole process, not to one file, so the object should live only
    // around the writes that are meant to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ kills a process that writes past its limit. With the signal ignored
        // the write returns EFBIG instead, which is the error the journal has to report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again and the destructor could then not restore
        // the old value.
        const rlimit limit {bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved {};
};

// A row as its check and texts, to compare rows.
QByteArrayList fields(const KeywordRow &row)
{
    // Flattens the row to one list so that QCOMPARE can compare check, number and texts in one
    // step. An unchecked row "4" with the texts "saved one" and "12" becomes "unchecked", "4",
    // "saved one", "12".
    QByteArrayList out {row.checked ? "checked" : "unchecked", row.number};
    for (const QByteArray &text : row.subItems)
        out.append(text);
    return out;
}

} // namespace

// The desktop habits of the main window: the clipboard, the keys of its
// buttons, the row menu, files dropped or named on the command line, and the
// recovery journal's question at start.
class TestDesktopWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every test function and, for functions with a _data
    // partner, around every data row, so each row gets a fresh window.
    void init();
    void cleanup();

    void copyKeyTakesCheckedRowsOrTheCurrentOne_data();
    void copyKeyTakesCheckedRowsOrTheCurrentOne();
    void pasteKeyAppendsLinesAsAListFileDoes_data();
    void pasteKeyAppendsLinesAsAListFileDoes();
    void deleteKeyAsksAsTheButtonDoes_data();
    void deleteKeyAsksAsTheButtonDoes();
    void saveKeyIsSaveResults();
    void selectAllKeyChecksEveryRow();
    void escapeStopsARunAndNothingElse();
    void tableKeepsItsArrowKeys();
    void buttonTooltipsNameTheirKeys_data();
    void buttonTooltipsNameTheirKeys();

    void rowMenuOpensForTheRowClicked();
    void rowMenuOpensFromTheKeyboard_data();
    void rowMenuOpensFromTheKeyboard();
    void rowMenuChecksAndUnchecks();
    void rowMenuDeletesAfterTheQuestion_data();
    void rowMenuDeletesAfterTheQuestion();
    void rowMenuOpensThePhraseOnEachEngine_data();
    void rowMenuOpensThePhraseOnEachEngine();

    void droppedFilesLoadInOrder();
    void droppedFilesThatCannotLoadGetANotice_data();
    void droppedFilesThatCannotLoadGetANotice();
    void droppedFileNamedInBytesThatAreNotUtf8_data();
    void droppedFileNamedInBytesThatAreNotUtf8();
    void dragOfNonFilesIsRefused();
    void commandLineFilesOpenAfterTheQuestion();
    void commandLineFileNamedInBytesThatAreNotUtf8();
    void commandLineFifoIsRefusedAtOnce();

    void journalQuestionAtStart_data();
    void journalQuestionAtStart();
    void damagedJournalRestoresItsGoodRowsAndSaysSo();
    void journalOfEnginesTheTableLacksIsRestoredAndTold_data();
    void journalOfEnginesTheTableLacksIsRestoredAndTold();
    void noJournalNoQuestion();
    void journalOfARunningWindowIsNotOffered();
    void saveDiscardsTheJournalAndLaterChangesStartANewOne();
    void closingTheWindowDiscardsTheJournal();
    void closingAsksToSaveChangedRows_data();
    void closingAsksToSaveChangedRows();
    void closingSavedTableAsksNothing();
    void checkBoxesLeaveNothingToSave_data();
    void checkBoxesLeaveNothingToSave();
    void journalThatCannotBeWrittenIsToldAboveTheTable();
    void journalFolderThatCannotBeUsedIsToldOnce();
    void unreadableJournalIsKeptAsideAndNamed();

private:
    void newWindow();
    void fill(const QList<QByteArray> &phrases);
    QTableView *table() const
    {
        return m_window->findChild<QTableView *>(QStringLiteral("lvwItems"));
    }
    QString countText() const
    {
        return m_window->findChild<QLabel *>(QStringLiteral("SecondStatusPanel"))->text();
    }
    QByteArrayList phrases() const;
    QString file(const QString &name, const QByteArray &bytes) const;
    // Returns the window's current row menu after a right click on the row. The pointer is good
    // for that opening only; tests call this again for each further choice.
    QMenu *openMenuAt(int row);
    void trigger(const char *action);
    // A journal left in the journal folder by a session that ended unclean.
    void leaveJournal(
        const QList<KeywordRow> &rows, const EngineTable &engines = EngineTable::builtIn());

    // The three folders live as long as the test object, so what one test writes is still there
    // for the next. Only the journal folder is emptied by init.
    QTemporaryDir m_folder;
    QTemporaryDir m_journals;
    QTemporaryDir m_files;
    // Held by pointer so that a test can end a window and start another on the same folders. It is
    // declared after the folders and therefore destroyed before them.
    std::unique_ptr<TfrmMain> m_window;
    // The addresses handed to the browser launcher that init installs. Nothing is opened; the
    // launcher records the address and reports success.
    QByteArrayList m_opened;
};

// Acts as a restart of the program on the same program and journal folders. Tests that need a left
// journal write it first and then call this, so that startSession runs in a window made after the
// journal.
void TestDesktopWindow::newWindow()
{
    // The old window must be gone before the new one is built. Assigning the result of make_unique
    // alone would construct the second window while the first still held its journal.
    m_window.reset();
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'), m_journals.path());
    m_window->show();
    // A QVERIFY that fails in a helper returns from the helper only. The failure is recorded, but
    // a test that called newWindow runs on with its next line.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    table()->setFocus();
}

void TestDesktopWindow::init()
{
    // Drops texts that an earlier test left untaken, so that each comparison with takeShownTexts
    // sees only boxes of its own test.
    MessageBox::takeShownTexts();
    m_opened.clear();
    TfrmMain::setBrowserLauncher([this](const QByteArray &address) {
        m_opened.append(address);
        return true;
    });
    // Journals left by the previous test would raise the restore question in this one. They are
    // removed before the window is made, while no window of this fixture is open.
    for (const QString &name : QDir(m_journals.path()).entryList(QDir::Files))
        QFile::remove(QDir(m_journals.path()).filePath(name));
    newWindow();
}

void TestDesktopWindow::cleanup()
{
    // A row menu may still be open when a test fails halfway, so it is closed while its window
    // still exists.
    if (m_window && m_window->rowMenu())
        m_window->rowMenu()->close();
    // The window goes before the launcher is cleared and before the queues are checked, so a box
    // raised while it is destroyed would still count.
    m_window.reset();
    TfrmMain::setBrowserLauncher({});
    // A reply left in either queue means that a box or dialog the test prepared for never came up.
    // This check catches that even when the test itself did not look.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
    QCOMPARE(FileDialogs::pendingAnswers(), 0);
}

// Adds the rows through the window and not the bare model, so they get their numbers as in use:
// "alpha", "beta", "gamma" become rows 1, 2 and 3.
void TestDesktopWindow::fill(const QList<QByteArray> &phrases)
{
    for (const QByteArray &phrase : phrases)
        m_window->AddKeywordRow(phrase, "");
}

QByteArrayList TestDesktopWindow::phrases() const
{
    QByteArrayList out;
    for (int row = 0; row < m_window->items()->count(); ++row)
        out.append(m_window->items()->cell(row, KeywordTableModel::ColKeywords).toByteArray());
    return out;
}

// Writes a file into the shared test folder and returns its path; a name used before is
// overwritten. A short write counts as a failure too.
QString TestDesktopWindow::file(const QString &name, const QByteArray &bytes) const
{
    const QString path = QDir(m_files.path()).filePath(name);
    QFile out(path);
    // QVERIFY contains a plain return and cannot be used in a function that returns a value, so a
    // failure here aborts the whole program through qFatal.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

QMenu *TestDesktopWindow::openMenuAt(int row)
{
    QTableView *view = table();
    // visualRect answers in viewport coordinates. The event therefore goes to the viewport, with
    // the same point also mapped to the screen for its global position. The row has to be scrolled
    // into view for the rectangle to be usable.
    const QRect cell = view->visualRect(m_window->items()->index(row, 1));
    QContextMenuEvent click(
        QContextMenuEvent::Mouse, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    // sendEvent delivers the event before it returns, so the menu can be asked for on the next
    // line without waiting.
    QCoreApplication::sendEvent(view->viewport(), &click);
    return m_window->rowMenu();
}

// Needs a row menu that is already open, and finds the action by object name and not by its text,
// since the text of mnuCheck changes with the row's state.
void TestDesktopWindow::trigger(const char *action)
{
    QMenu *menu = m_window->rowMenu();
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    auto *item = menu->findChild<QAction *>(QLatin1String(action));
    QVERIFY2(item, action);
    // As a user picks it: the menu closes and the action fires.
    menu->setActiveAction(item);
    QTest::keyClick(menu, Qt::Key_Return);
}

void TestDesktopWindow::leaveJournal(const QList<KeywordRow> &rows, const EngineTable &engines)
{
    // A journal of a table whose program died: its owner goes without
    // discarding it.
    KeywordTableModel items(engines);
    // Declared after the table it points to, so it is destroyed first, while the table still
    // exists. Swapping the two declarations would leave the journal with a dangling pointer during
    // its destruction.
    RecoveryJournal journal(&items, m_journals.path());
    items.appendRows(rows);
    // Writes the rows out now. The journal otherwise writes with a delay, and here it is destroyed
    // on the next line.
    journal.flush();
}

// ---------------------------------------------------------------------------
// Keys and the clipboard

void TestDesktopWindow::copyKeyTakesCheckedRowsOrTheCurrentOne_data()
{
    // An empty "checked" list means that the current row is what gets copied. In the second data
    // row, rows 0 and 2 are checked while row 1 is current, so the copied text must leave out
    // "beta".
    QTest::addColumn<QList<int>>("checked");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("text");
    const QString header = QStringLiteral("No\tKeywords\tSearches\tGoogle\tYahoo\tMsn\r\n");
    // A row has six columns and so five tabs: number, phrase and four cells still without a
    // figure.
    QTest::newRow("current row") << QList<int> {} << 1 << header + "2\tbeta\t\t\t\t\r\n";
    QTest::newRow("checked rows, not the current one")
        << QList<int> {0, 2} << 1 << header + "1\talpha\t\t\t\t\r\n3\tgamma\t\t\t\t\r\n";
}

void TestDesktopWindow::copyKeyTakesCheckedRowsOrTheCurrentOne()
{
    QFETCH(QList<int>, checked);
    QFETCH(int, current);
    QFETCH(QString, text);
    fill({"alpha", "beta", "gamma"});
    for (int row : checked)
        m_window->items()->setChecked(row, true);
    table()->setCurrentIndex(m_window->items()->index(current, 1));
    // Without the clear, text left by an earlier data row could satisfy the comparison although
    // the key did nothing.
    QGuiApplication::clipboard()->clear();

    QTest::keySequence(table(), QKeySequence::Copy);

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), text);
    // The clipboard carries the same rows twice, as tabbed plain text and as text/csv. The
    // expected CSV is built from the checked rows, or from the current row when none is checked.
    QList<int> rows = checked.isEmpty() ? QList<int> {current} : checked;
    QCOMPARE(data->data(QStringLiteral("text/csv")), CsvText(*m_window->items(), rows));
    // The CSV of an empty table is its heading, so this proves that a partial copy still starts
    // with the heading line.
    QVERIFY(data->data(QStringLiteral("text/csv")).startsWith(CsvText(KeywordTableModel())));
}

void TestDesktopWindow::pasteKeyAppendsLinesAsAListFileDoes_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("LF lines") << QStringLiteral("one\ntwo\nthree");
    QTest::newRow("CR LF lines, last ended") << QStringLiteral("one\r\ntwo\r\n");
    QTest::newRow("blank and spaced lines") << QStringLiteral(" one \n\n\ttwo\n");
    QTest::newRow("typed text is UTF-8") << QStringLiteral("caf\u00e9\nna\u00efve");
}

// noop
void TestDesktopWindow::pasteKeyAppendsLinesAsAListFileDoes()
{
    QFETCH(QString, clipboard);
    fill({"kept"});
    QGuiApplication::clipboard()->setText(clipboard);

    QTest::keySequence(table(), QKeySequence::Paste);

    // What a list file of the same bytes loads, after the row already there.
    KeywordTableModel expected;
    // The expected table is built with the model's own appendLines, so the test proves that
    // pasting agrees with that route. It does not itself spell out how blank or indented lines are
    // treated.
    expected.addKeywordRow("kept", "");
    expected.appendLines(clipboard.toUtf8());
    QCOMPARE(m_window->items()->count(), expected.count());
    for (int row = 0; row < expected.count(); ++row)
        QCOMPARE(fields(m_window->items()->row(row)), fields(expected.row(row)));
    QCOMPARE(countText(), QStringLiteral("Total: %1").arg(expected.count()));
}

void TestDesktopWindow::deleteKeyAsksAsTheButtonDoes_data()
{
    // Rows 0 and 2 are checked in the test, so OK leaves only "beta" and Cancel leaves all three.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArrayList>("left");
    QTest::newRow("OK") << int(MessageBox::Ok) << QByteArrayList {"beta"};
    QTest::newRow("Cancel") << int(MessageBox::Cancel) << QByteArrayList {"alpha", "beta", "gamma"};
}

void TestDesktopWindow::deleteKeyAsksAsTheButtonDoes()
{
    QFETCH(int, answer);
    QFETCH(QByteArrayList, left);
    fill({"alpha", "beta", "gamma"});
    m_window->items()->setChecked(0, true);
    m_window->items()->setChecked(2, true);
    // Queued before the key press because the question is asked while the key is being handled.
    MessageBox::answerNext(answer);

    QTest::keyClick(table(), Qt::Key_Delete);

    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Are you sure do you want to delete the selected keywords?")});
    QCOMPARE(phrases(), left);
    // The count is checked for both answers: OK gives "1 items listed" and Cancel "3 items
    // listed".
    QCOMPARE(countText(), QStringLiteral("%1 items listed").arg(left.size()));
}

void TestDesktopWindow::saveKeyIsSaveResults()
{
    // The empty table's notice comes from the key as from the button.
    MessageBox::answerNext(MessageBox::Ok);
    QTest::keySequence(table(), QKeySequence::Save);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("You don't have any data to save.")});

    fill({"alpha"});
    const QString path = QDir(m_files.path()).filePath(QStringLiteral("saved.csv"));
    // The path the save dialog will return. takeRequests then has to show exactly one dialog, so
    // the key neither skips the dialog nor opens it twice.
    FileDialogs::answerNext(path);
    QTest::keySequence(table(), QKeySequence::Save);
    QCOMPARE(FileDialogs::takeRequests().size(), 1);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), CsvText(*m_window->items()));
}

void TestDesktopWindow::selectAllKeyChecksEveryRow()
{
    fill({"alpha", "beta", "gamma"});
    QTest::keySequence(table(), QKeySequence::SelectAll);
    for (int row = 0; row < 3; ++row)
        QVERIFY(m_window->items()->isChecked(row));
}

void TestDesktopWindow::escapeStopsARunAndNothingElse()
{
    TestHttpServer engine;
    QVERIFY(engine.isListening());
    TestHttpResponse held = TestHttpResponse::page("<html></html>");
    // Held answers keep the requests open, so the run cannot finish by itself and only the Escape
    // key can bring it to an end.
    held.hold = true;
    // Routes are registered without the query, so the part before the question mark is cut out:
    // "/search?x=1" would be registered as "/search". Each engine's path must contain a question
    // mark for this to work.
    for (const SearchEngine &each : searchEngines())
        engine.route(each.precise.path.first(each.precise.path.indexOf('?')), held);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(engine.port());
    // All three hosts are pointed at the local server before the run starts, which keeps its
    // requests off the network.
    m_window->network().hosts.setByKey("GoogleHost", host);
    m_window->network().hosts.setByKey("YahooHost", host);
    m_window->network().hosts.setByKey("MsnHost", host);
    fill({"alpha", "beta"});

    // Escape with no run is nothing: no box, no state.
    QTest::keyClick(table(), Qt::Key_Escape);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList {});
    QCOMPARE(m_window->commandState(), CommandState::None);

    QVERIFY(MainWindowDriver::startGatherData(*m_window));
    QCOMPARE(m_window->commandState(), CommandState::GatheringData);
    // Waits until a request has really arrived, so that Escape is pressed with a transfer under
    // way and not before the run has begun its work.
    QTRY_VERIFY(engine.requestCount() >= 1);
    // The window is active again once Select Search Type has closed.
    m_window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_window.get());
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_Escape);
    // Stopping may need the event loop to run, so the end of the run is waited for. After it, the
    // state and the button's caption must be back to what they were without a run.
    QTRY_VERIFY(!m_window->isCommandRunning());
    QCOMPARE(m_window->commandState(), CommandState::None);
    QCOMPARE(shownCaption(MainWindowDriver::button(*m_window, "btnGatherData")),
        QStringLiteral("Gather Data"));
    engine.release();
}

void TestDesktopWindow::tableKeepsItsArrowKeys()
{
    fill({"alpha", "beta", "gamma"});
    // The current row goes 0, 1, 2, 1, 0. Every key has to move it, so a key swallowed by a window
    // shortcut shows up at its own step.
    table()->setCurrentIndex(m_window->items()->index(0, 1));
    QTest::keyClick(table(), Qt::Key_Down);
    QCOMPARE(table()->currentIndex().row(), 1);
    QTest::keyClick(table(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(table()->currentIndex().row(), 2);
    QTest::keyClick(table(), Qt::Key_Up);
    QCOMPARE(table()->currentIndex().row(), 1);
    QTest::keyClick(table(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(table()->currentIndex().row(), 0);
}

void TestDesktopWindow::buttonTooltipsNameTheirKeys_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("Save Results") << "btnSaveResults" << QKeySequence(QKeySequence::Save);
    QTest::newRow("Select All") << "bsSkinButton1" << QKeySequence(QKeySequence::SelectAll);
    QTest::newRow("Delete Selected") << "bsSkinButton3" << QKeySequence(QKeySequence::Delete);
    // Escape belongs to the Gather Data button because it stops the run which that button starts.
    QTest::newRow("Gather Data") << "btnGatherData" << QKeySequence(Qt::Key_Escape);
}

void TestDesktopWindow::buttonTooltipsNameTheirKeys()
{
    QFETCH(QString, button);
    QFETCH(QKeySequence, key);
    auto *widget = m_window->findChild<QPushButton *>(button);
    QVERIFY(widget);
    // The key is compared in its native text form, since that differs between platforms and is
    // what the user reads in the tooltip.
    QVERIFY2(widget->toolTip().contains(key.toString(QKeySequence::NativeText)),
        qPrintable(widget->toolTip()));
}

// ---------------------------------------------------------------------------
// The row menu

void TestDesktopWindow::rowMenuOpensForTheRowClicked()
{
    fill({"alpha", "beta", "gamma"});
    // No current row is set beforehand, so the check for row 2 below shows that the right click
    // itself moved the current row.
    QMenu *menu = openMenuAt(2);
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(table()->currentIndex().row(), 2);
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    // The text after the tab is the shortcut shown at the right of the entry. Separators were
    // skipped above, so this compares the entries and their order but not their grouping.
    QCOMPARE(texts,
        (QStringList {
            "&Copy\t" + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
            "C&heck", "&Delete", "Open on Google", "Open on Yahoo", "Open on MSN"}));

    QGuiApplication::clipboard()->clear();
    // No row is checked, so Copy takes the row that the menu was opened on: number 3, "gamma".
    trigger("mnuCopy");
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QStringLiteral("No\tKeywords\tSearches\tGoogle\tYahoo\tMsn\r\n3\tgamma\t\t\t\t\r\n"));
}

void TestDesktopWindow::rowMenuOpensFromTheKeyboard_data()
{
    // The value 0 sends a keyboard context-menu event to the window; the other value takes the
    // else branch and presses Shift+F10 on the table.
    QTest::addColumn<int>("how");
    QTest::newRow("menu key") << 0;
    QTest::newRow("Shift+F10") << 2;
}

void TestDesktopWindow::rowMenuOpensFromTheKeyboard()
{
    QFETCH(int, how);
    fill({"alpha", "beta", "gamma"});
    // Row 1 is neither the first nor the last, so a menu that used the event's position or a fixed
    // row instead of the current one would check the wrong row below.
    table()->setCurrentIndex(m_window->items()->index(1, 1));
    if (how == 0) {
        // What the platform sends the window for the menu key, wherever the
        // mouse is; the window hands it to the focus widget.
        QContextMenuEvent press(
            QContextMenuEvent::Keyboard, QPoint(1, 1), m_window->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(m_window->windowHandle(), &press);
    } else {
        QTest::keyClick(table(), Qt::Key_F10, Qt::ShiftModifier);
    }
    QVERIFY(m_window->rowMenu());
    QTRY_VERIFY(m_window->rowMenu()->isVisible());
    trigger("mnuCheck");
    QVERIFY(m_window->items()->isChecked(1));
    QVERIFY(!m_window->items()->isChecked(0));
    QVERIFY(!m_window->items()->isChecked(2));
}

void TestDesktopWindow::rowMenuChecksAndUnchecks()
{
    fill({"alpha", "beta"});
    QVERIFY(openMenuAt(0));
    trigger("mnuCheck");
    QVERIFY(m_window->items()->isChecked(0));
    // The menu is opened again and its new pointer used, because trigger closed the first one. The
    // same action now reads "Unc&heck", since its row is checked.
    QMenu *menu = openMenuAt(0);
    QVERIFY(menu);
    QCOMPARE(
        menu->findChild<QAction *>(QStringLiteral("mnuCheck"))->text(), QStringLiteral("Unc&heck"));
    trigger("mnuCheck");
    QVERIFY(!m_window->items()->isChecked(0));
    QVERIFY(!m_window->items()->isChecked(1));
}

void TestDesktopWindow::rowMenuDeletesAfterTheQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArrayList>("left");
    // The menu is opened on row 1, so OK removes "beta" only. "gamma" stays although it is
    // checked, unlike with the Delete key, which takes the checked rows.
    QTest::newRow("OK") << int(MessageBox::Ok) << QByteArrayList {"alpha", "gamma"};
    QTest::newRow("Cancel") << int(MessageBox::Cancel) << QByteArrayList {"alpha", "beta", "gamma"};
}

void TestDesktopWindow::rowMenuDeletesAfterTheQuestion()
{
    QFETCH(int, answer);
    QFETCH(QByteArrayList, left);
    fill({"alpha", "beta", "gamma"});
    // A checked row elsewhere is not what the row menu deletes.
    m_window->items()->setChecked(2, true);
    QVERIFY(openMenuAt(1));
    MessageBox::answerNext(answer);
    trigger("mnuDelete");
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Are you sure do you want to delete the selected keywords?")});
    QCOMPARE(phrases(), left);
}

void TestDesktopWindow::rowMenuOpensThePhraseOnEachEngine_data()
{
    QTest::addColumn<int>("mode");
    // Precise mode puts the phrase between percent-encoded double quotes, %22; broad mode sends it
    // bare.
    QTest::addColumn<QByteArray>("quote");
    QTest::newRow("precise") << 0 << QByteArray("%22");
    QTest::newRow("broad") << 1 << QByteArray();
}

void TestDesktopWindow::rowMenuOpensThePhraseOnEachEngine()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, quote);
    // Three different hosts let the recorded addresses show which engine each menu entry used.
    m_window->network().hosts.setByKey("GoogleHost", "g.test");
    m_window->network().hosts.setByKey("YahooHost", "y.test");
    m_window->network().hosts.setByKey("MsnHost", "m.test");
    m_window->SearchMode = mode;
    fill({"alpha", "golf balls"});
    QByteArrayList expected;
    // Matched to the engines by position, so this list must keep the order of searchEngines().
    const QByteArrayList hosts {"g.test", "y.test", "m.test"};
    int index = 0;
    for (const SearchEngine &engine : searchEngines()) {
        // Choosing an entry closes the menu, so it is opened anew for every engine.
        QVERIFY(openMenuAt(1));
        trigger(("mnuOpen" + engine.name).constData());
        expected.append(
            "http://" + hosts[index++] + engine.precise.path + quote + "golf+balls" + quote);
    }
    QCOMPARE(m_opened, expected);
}

// ---------------------------------------------------------------------------
// Opening files

namespace {

// Plays a drag in the order the platform does: enter first, then the drop only if the enter was
// accepted. A refused drag therefore never reaches the drop handler. The caller owns the data,
// which must outlive both events.
void dropData(QWidget *target, QMimeData &data, bool *accepted = nullptr)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (accepted)
        *accepted = enter.isAccepted();
    if (!enter.isAccepted())
        return;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
}

void drop(QWidget *target, const QList<QUrl> &urls, bool *accepted = nullptr)
{
    QMimeData data;
    data.setUrls(urls);
    dropData(target, data, accepted);
}

} // namespace

void TestDesktopWindow::droppedFilesLoadInOrder()
{
    fill({"kept"});
    KeywordTableModel results;
    // The second phrase contains quotes and a comma, so the file is read back correctly only if
    // the CSV writer and reader agree on quoting.
    results.appendRows({{false, "1", {"saved one", "12", "1,200", "34", ""}},
        {false, "2", {"saved \"two\", quoted", "", "", "", "9"}}});
    const QString csv = file(QStringLiteral("results.csv"), CsvText(results));
    const QString list = file(QStringLiteral("list.txt"), "first\r\nsecond\r\n");

    // Dropped on the table, as a user would; the window takes the drop.
    drop(table()->viewport(), {QUrl::fromLocalFile(list), QUrl::fromLocalFile(csv)});

    QCOMPARE(MessageBox::takeShownTexts(), QStringList {});
    // The files were dropped with the list before the CSV, and their rows must follow in that
    // order after the row already there.
    QCOMPARE(phrases(),
        (QByteArrayList {"kept", "first", "second", "saved one", "saved \"two\", quoted"}));
    // The results come back with their figures, numbered on.
    QCOMPARE(fields(m_window->items()->row(3)),
        fields(KeywordRow {false, "4", {"saved one", "12", "1,200", "34", ""}}));
    QCOMPARE(fields(m_window->items()->row(4)),
        fields(KeywordRow {false, "5", {"saved \"two\", quoted", "", "", "", "9"}}));
    QCOMPARE(countText(), QStringLiteral("Total: 5"));
}

void TestDesktopWindow::droppedFilesThatCannotLoadGetANotice_data()
{
    // The test derives the kind of object from these columns: no name gives a path that does not
    // exist, "pipe" a FIFO, a name without bytes a folder, and the rest a regular file.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty name: a folder
    QTest::addColumn<QString>("why");
    QTest::newRow("foreign CSV") << "foreign.csv" << QByteArray("a,b\r\n1,2\r\n") << "line 1: ";
    QTest::newRow("unterminated quote")
        << "cut.csv" << QByteArray("No,Keywords,Searches,Google,Yahoo,Msn\r\n1,\"open,,,,\r\n")
        << "line 2: ";
    // The length is passed explicitly because the data contains zero bytes; taken as a C string it
    // would end at the first one, after seven bytes.
    QTest::newRow("picture") << "banner.txt" << QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14)
                             << "it is not a text file";
    QTest::newRow("missing file") << "" << QByteArray() << "";
    QTest::newRow("folder") << "folder" << QByteArray() << "it is a folder";
    QTest::newRow("FIFO") << "pipe" << QByteArray() << "it is not a regular file";
}

void TestDesktopWindow::droppedFilesThatCannotLoadGetANotice()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    fill({"kept"});
    QString path;
    if (name.isEmpty()) {
        path = QDir(m_files.path()).filePath(QStringLiteral("gone.txt"));
    } else if (name == u"pipe") {
        path = QDir(m_files.path()).filePath(name);
        // This branch has to come before the test for missing bytes: the FIFO row has none either
        // and would otherwise be made a folder.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (bytes.isEmpty()) {
        path = QDir(m_files.path()).filePath(name);
        QVERIFY(QDir().mkpath(path));
    } else {
        path = file(name, bytes);
    }
    const QString good = file(QStringLiteral("good.txt"), "after\n");
    // One reply for two files: the bad file may raise one notice, and the good one has to load
    // without any.
    MessageBox::answerNext(MessageBox::Ok);

    drop(m_window.get(), {QUrl::fromLocalFile(path), QUrl::fromLocalFile(good)});

    const QStringList shown = MessageBox::takeShownTexts();
    QCOMPARE(shown.size(), 1);
    // The notice must begin with the path in native form; the reason is checked separately because
    // only a part of it is given for some rows.
    QVERIFY2(shown.first().startsWith(QStringLiteral("The file %1 could not be opened: ")
                                          .arg(QDir::toNativeSeparators(path))),
        qPrintable(shown.first()));
    QVERIFY2(shown.first().contains(why), qPrintable(shown.first()));
    // Nothing of the refused file, and the next file still loads.
    QCOMPARE(phrases(), (QByteArrayList {"kept", "after"}));
}

// tarvello FIFO: the window is shown and the FIFO refused at once, never
// waited on.
void TestDesktopWindow::commandLineFifoIsRefusedAtOnce()
{
    const QString fifo = QDir(m_files.path()).filePath(QStringLiteral("fifo.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString good = file(QStringLiteral("good.txt"), "after\n");
    // Made before the clock starts, so the time to start the thread is not counted. If the program
    // did wait on the FIFO, this would let it go after five seconds.
    LateWriter writer(fifo);
    MessageBox::answerNext(MessageBox::Ok);
    QElapsedTimer clock;
    clock.start();

    m_window->startSession({fifo, good});

    // The limit lies below the writer's five seconds. A program that waited would need at least
    // 5000 ms and fail here, while a slow machine still has 4000 ms for an immediate refusal.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("The file %1 could not be opened: it is not a regular file")
                         .arg(QDir::toNativeSeparators(fifo))});
    QCOMPARE(phrases(), QByteArrayList {"after"});
    QVERIFY(m_window->isVisible());
    // The writer may still be asleep. Its open will then find no file, and since it does not pass
    // O_CREAT it makes none.
    QFile::remove(fifo);
}

void TestDesktopWindow::droppedFileNamedInBytesThatAreNotUtf8_data()
{
    // Names are raw bytes and not QString, because 0xE9 alone is Latin-1 for é and is not valid
    // UTF-8.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("notice"); // after the folder; empty: none
    QTest::newRow("Latin-1 list") << QByteArray("caf\xe9.txt") << QByteArray("one\ntwo\n")
                                  << QString();
    QTest::newRow("UTF-8 list") << QByteArray("caf\xc3\xa9.txt") << QByteArray("one\ntwo\n")
                                << QString();
    QTest::newRow("Latin-1 CSV, not ours")
        << QByteArray("r\xe9sultats.csv") << QByteArray("a,b\r\n1,2\r\n")
        << QStringLiteral("r\u00e9sultats.csv could not be opened: line 1: ");
    QTest::newRow("Latin-1, not text")
        << QByteArray("\xe9t\xe9.txt") << QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14)
        << QStringLiteral("\u00e9t\u00e9.txt could not be opened: it is not a text file");
}

void TestDesktopWindow::droppedFileNamedInBytesThatAreNotUtf8()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, notice);
    const QByteArray folder = QFile::encodeName(m_files.path());
    // The path is joined as bytes and opened with the system call. Going through QString would
    // write é as the two bytes C3 A9 and so create a different file.
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removed = qScopeGuard([&path] { ::unlink(path.constData()); });
    QVERIFY(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    ::close(fd);
    fill({"kept"});

    // As a file manager offers it: the name's bytes percent-encoded.
    QMimeData data;
    // Percent-encoding keeps every byte: "caf\xe9.txt" becomes "caf%E9.txt". Slashes are excluded
    // from the encoding so that the path keeps its folders.
    data.setData(QStringLiteral("text/uri-list"), "file://" + path.toPercentEncoding("/") + "\r\n");
    for (const QUrl &url : data.urls())
        QVERIFY2(url.isLocalFile(), url.toEncoded().constData());
    // A reply is queued only for rows that expect a notice. For the others an unexpected box would
    // appear among the shown texts.
    if (!notice.isEmpty())
        MessageBox::answerNext(MessageBox::Ok);
    bool accepted = false;
    dropData(table()->viewport(), data, &accepted);
    QVERIFY(accepted);

    const QStringList shown = MessageBox::takeShownTexts();
    if (notice.isEmpty()) {
        QCOMPARE(shown, QStringList {});
        QCOMPARE(phrases(), (QByteArrayList {"kept", "one", "two"}));
    } else {
        // Named by the window's rule: not UTF-8, so read as Latin-1.
        QCOMPARE(shown.size(), 1);
        const QString expected = QStringLiteral("The file %1/%2")
                                     .arg(QDir::toNativeSeparators(m_files.path()), notice);
        QVERIFY2(shown.first().startsWith(expected), qPrintable(shown.first()));
        QCOMPARE(phrases(), QByteArrayList {"kept"});
    }
}

void TestDesktopWindow::dragOfNonFilesIsRefused()
{
    // Starts as true so that the check below passes only if the drag was actually refused and the
    // flag written.
    bool accepted = true;
    drop(m_window.get(), {QUrl(QStringLiteral("http://127.0.0.1/list.txt"))}, &accepted);
    QVERIFY(!accepted);
    QCOMPARE(m_window->items()->count(), 0);
}

void TestDesktopWindow::commandLineFilesOpenAfterTheQuestion()
{
    // Written while the window from init is still open; newWindow below then replaces that window
    // with one that can find the journal.
    leaveJournal({{true, "1", {"left", "5", "", "", ""}}});
    const QString first = file(QStringLiteral("a.txt"), "one\ntwo\n");
    const QString second = file(QStringLiteral("b.txt"), "three\n");
    newWindow();
    MessageBox::answerNext(MessageBox::Ok);

    // The files are given against their alphabetical order. The phrases must come out as "three",
    // "one", "two" after the restored row, which shows that the restore runs first and the files
    // are not sorted.
    m_window->startSession({second, first});

    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral(
            "Tarvello did not close normally. Restore the 1 rows of the last session?")});
    QCOMPARE(phrases(), (QByteArrayList {"left", "three", "one", "two"}));
    QCOMPARE(fields(m_window->items()->row(0)),
        fields(KeywordRow {true, "1", {"left", "5", "", "", ""}}));
    // The numbering continues from the restored row: it is 1, so the last of the three loaded
    // phrases is 4.
    QCOMPARE(m_window->items()->caption(3), QByteArrayView("4"));
    QCOMPARE(countText(), QStringLiteral("Total: 4"));
}

void TestDesktopWindow::commandLineFileNamedInBytesThatAreNotUtf8()
{
    // "caf\xe9.txt" (Latin-1) as the command line has it: it opens; one
    // that is not there is named readably.
    const QByteArray path = QFile::encodeName(m_folder.path()) + "/caf\xe9.txt";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "one\ntwo\n", 8) == 8);
    ::close(fd);
    // argv is an array of pointers to writable characters, so the name and both paths are kept in
    // modifiable buffers that outlive the call to fileArguments.
    char program[] = "tarvello";
    QByteArray named = path;
    QByteArray gone = QFile::encodeName(m_folder.path()) + "/gone\xe9.txt";
    char *argv[] = {program, named.data(), gone.data()};
    const QStringList files = fileArguments(3, argv);

    // One reply is enough: the existing file opens silently and only the missing one gets a
    // notice.
    MessageBox::answerNext(MessageBox::Ok);
    m_window->startSession(files);

    QCOMPARE(phrases(), (QByteArrayList {"one", "two"}));
    const QStringList shown = MessageBox::takeShownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("gone\u00e9.txt")), qPrintable(shown.first()));
}

// ---------------------------------------------------------------------------
// The recovery journal

void TestDesktopWindow::journalQuestionAtStart_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("OK restores") << int(MessageBox::Ok);
    QTest::newRow("Cancel forgets") << int(MessageBox::Cancel);
}

void TestDesktopWindow::journalQuestionAtStart()
{
    QFETCH(int, answer);
    // The second row is checked and numbered 7 although it is the second. A restore has to bring
    // back check and number as they were and not renumber the rows.
    const QList<KeywordRow> rows {
        {false, "1", {"alpha", "", "10", "20", "30"}}, {true, "7", {"beta", "1", "", "", ""}}};
    leaveJournal(rows);
    newWindow();
    MessageBox::answerNext(answer);

    m_window->startSession({});

    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral(
            "Tarvello did not close normally. Restore the 2 rows of the last session?")});
    if (answer == MessageBox::Ok) {
        QCOMPARE(m_window->items()->count(), 2);
        QCOMPARE(fields(m_window->items()->row(0)), fields(rows[0]));
        QCOMPARE(fields(m_window->items()->row(1)), fields(rows[1]));
        QCOMPARE(countText(), QStringLiteral("Total: 2"));
    } else {
        QCOMPARE(m_window->items()->count(), 0);
        QCOMPARE(countText(), QStringLiteral("0 item listed"));
    }
    // Either way the question is not asked again: a restore moved the rows
    // into this window's own journal, a Cancel deleted them.
    LeftJournals again(m_journals.path());
    // The window is still open here. After a restore its own journal is in use, and a journal in
    // use is not counted as left behind.
    QVERIFY(again.isEmpty());
}

void TestDesktopWindow::damagedJournalRestoresItsGoodRowsAndSaysSo()
{
    leaveJournal({{false, "1", {"alpha", "", "", "", ""}}});
    {
        // The inner scope closes the file, which writes out the appended bytes, and releases the
        // LeftJournals object before a new window looks through the folder.
        LeftJournals left(m_journals.path());
        QCOMPARE(left.paths().size(), 1);
        QFile journal(left.paths().first());
        QVERIFY(journal.open(QIODevice::Append));
        // The length 11 is four bytes plus the seven letters. It must be given, since the text
        // contains zero bytes and would otherwise end after its first byte.
        journal.write("\x40\x00\x00\x00garbage", 11); // a record cut short
    }
    newWindow();
    // Two replies, used in order: the first for the restore question, the second for the notice
    // about the damage.
    MessageBox::answerNext(MessageBox::Ok);
    MessageBox::answerNext(MessageBox::Ok);

    m_window->startSession({});

    QCOMPARE(MessageBox::takeShownTexts(),
        (QStringList {
            QStringLiteral(
                "Tarvello did not close normally. Restore the 1 rows of the last session?"),
            QStringLiteral("The journal of the last session was damaged: the rows up to the damage "
                           "were restored.")}));
    QCOMPARE(phrases(), QByteArrayList {"alpha"});
}

void TestDesktopWindow::journalOfEnginesTheTableLacksIsRestoredAndTold_data()
{
    // Rows of a five-engine table (No, Keywords, Searches, Google, Yahoo,
    // Msn, Bing, Ask); the window has the built-in three.
    QTest::addColumn<QList<KeywordRow>>("rows");
    QTest::addColumn<QString>("notice");
    const QList<KeywordRow> both {{true, "1", {"alpha", "9", "10", "20", "30", "40", ""}},
        {false, "2", {"beta", "", "", "", "31", "", "50"}}};
    const QList<KeywordRow> bingOnly {{false, "1", {"alpha", "", "10", "", "", "40", ""}},
        {false, "2", {"beta", "", "", "", "", "", ""}}};
    const QList<KeywordRow> none {{false, "1", {"alpha", "", "10", "", "30", "", ""}}};
    QTest::newRow("figures of both") << both
                                     << "The recovery journal has figures for Bing and Ask, which "
                                        "this program does not search; they were not restored.";
    QTest::newRow("figures of one") << bingOnly
                                    << "The recovery journal has figures for Bing, which this "
                                       "program does not search; they were not restored.";
    // The journal still has the two additional columns, but they hold no figures, so nothing is
    // lost and a null notice means that no second box is expected.
    QTest::newRow("no figures lost") << none << QString();
}

void TestDesktopWindow::journalOfEnginesTheTableLacksIsRestoredAndTold()
{
    QFETCH(QList<KeywordRow>, rows);
    QFETCH(QString, notice);
    leaveJournal(rows, testEngineTable(5));
    newWindow();
    MessageBox::answerNext(MessageBox::Ok);
    if (!notice.isNull())
        MessageBox::answerNext(MessageBox::Ok);

    m_window->startSession({});

    QStringList expected {
        QStringLiteral("Tarvello did not close normally. Restore the %1 rows of the last session?")
            .arg(rows.size())};
    if (!notice.isNull())
        expected.append(notice);
    QCOMPARE(MessageBox::takeShownTexts(), expected);
    // Every row, each of its other texts under its caption.
    QCOMPARE(m_window->items()->count(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        KeywordRow kept = rows[r];
        // The built-in table has six columns, one of them the number, which leaves five texts. The
        // row "alpha", 9, 10, 20, 30, 40 therefore keeps everything up to 30.
        kept.subItems.resize(KeywordTableModel().columnCount() - 1);
        QCOMPARE(fields(m_window->items()->row(r)), fields(kept));
    }
    QCOMPARE(countText(), QStringLiteral("Total: %1").arg(rows.size()));
}

void TestDesktopWindow::noJournalNoQuestion()
{
    const QString list = file(QStringLiteral("a.txt"), "one\n");
    m_window->startSession({list});
    QCOMPARE(MessageBox::takeShownTexts(), QStringList {});
    QCOMPARE(phrases(), QByteArrayList {"one"});
}

void TestDesktopWindow::journalOfARunningWindowIsNotOffered()
{
    fill({"alpha", "beta"});
    // The flush puts the journal on disk. Without it the second window might find nothing simply
    // because nothing had been written yet.
    m_window->journal()->flush();
    QVERIFY(QFileInfo::exists(m_window->journal()->path()));

    // A second program on the same folder leaves the first one's rows alone.
    TfrmMain second(m_folder.path() + QLatin1Char('/'), m_journals.path());
    second.show();
    second.startSession({});
    QCOMPARE(MessageBox::takeShownTexts(), QStringList {});
    QCOMPARE(second.items()->count(), 0);
    QVERIFY(QFileInfo::exists(m_window->journal()->path()));
    // Two windows on one folder need separate files, or each would overwrite the rows of the
    // other.
    QVERIFY(second.journal()->path() != m_window->journal()->path());
}

void TestDesktopWindow::saveDiscardsTheJournalAndLaterChangesStartANewOne()
{
    fill({"alpha", "beta"});
    m_window->journal()->flush();
    const QString journal = m_window->journal()->path();
    QVERIFY(QFileInfo::exists(journal));

    FileDialogs::answerNext(QDir(m_files.path()).filePath(QStringLiteral("saved.csv")));
    QTest::mouseClick(MainWindowDriver::button(*m_window, "btnSaveResults"), Qt::LeftButton);
    // Saving removes the file at once, while the window is still open.
    QVERIFY(!QFileInfo::exists(journal));

    fill({"gamma"});
    m_window->journal()->flush();
    // The same path is used again after the save, so the variable taken before it is still right.
    QVERIFY(QFileInfo::exists(journal));
    // The new journal holds the whole table, not just the change.
    const JournalContent content = ReadJournal(journal);
    QVERIFY(!content.damaged);
    // Three rows and not one: "alpha" and "beta" were in the discarded journal, so the new one has
    // to start from the full table.
    QCOMPARE(content.rows.size(), 3);
    QCOMPARE(content.rows[2].subItems[0], QByteArray("gamma"));
}

void TestDesktopWindow::closingTheWindowDiscardsTheJournal()
{
    fill({"alpha"});
    m_window->journal()->flush();
    const QString journal = m_window->journal()->path();
    QVERIFY(QFileInfo::exists(journal));
    // The rows were never saved: the window asks, and Discard lets it close.
    MessageBox::answerNext(MessageBox::Discard);
    QVERIFY(m_window->close());
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Save the 1 rows before closing?")});
    m_window.reset();
    QVERIFY(!QFileInfo::exists(journal));
    QVERIFY(LeftJournals(m_journals.path()).isEmpty());
}

void TestDesktopWindow::closingAsksToSaveChangedRows_data()
{
    QTest::addColumn<int>("answer");
    // False stands for a save dialog that the user cancels. The column matters only when the
    // answer is Save.
    QTest::addColumn<bool>("saveWorks");
    QTest::addColumn<bool>("closes");
    QTest::newRow("save") << int(MessageBox::Save) << true << true;
    QTest::newRow("save cancelled") << int(MessageBox::Save) << false << false;
    QTest::newRow("discard") << int(MessageBox::Discard) << true << true;
    QTest::newRow("cancel") << int(MessageBox::Cancel) << true << false;
}

void TestDesktopWindow::closingAsksToSaveChangedRows()
{
    QFETCH(int, answer);
    QFETCH(bool, saveWorks);
    QFETCH(bool, closes);
    fill({"alpha", "beta"});
    m_window->journal()->flush();
    const QString journal = m_window->journal()->path();
    // The data tag is part of the file name because the folder is shared by all rows. With one
    // common name, the "save cancelled" row would find the file written by the "save" row.
    const QString saved
        = QDir(m_files.path())
              .filePath(QLatin1String(QTest::currentDataTag()) + QLatin1String(" closing.csv"));
    MessageBox::answerNext(answer);
    // Only the Save answer opens a file dialog. Queuing a path for the other answers would leave
    // it unused and fail in cleanup.
    if (answer == MessageBox::Save)
        FileDialogs::answerNext(saveWorks ? saved : QString());
    QCOMPARE(m_window->close(), closes);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Save the 2 rows before closing?")});
    QCOMPARE(QFileInfo::exists(saved), answer == MessageBox::Save && saveWorks);
    // The journal stays while the window does; Save or Discard end it.
    QCOMPARE(QFileInfo::exists(journal), !closes);
    QCOMPARE(m_window->isVisible(), !closes);
    if (!closes) {
        QCOMPARE(m_window->items()->count(), 2);
        return;
    }
    if (answer == MessageBox::Save) {
        // Saved, nothing is asked again.
        m_window->show();
        // Closing only hid the window, so it can be shown and closed a second time. No reply is
        // queued, as the saved table must not ask.
        QVERIFY(m_window->close());
        QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    }
}

void TestDesktopWindow::closingSavedTableAsksNothing()
{
    fill({"alpha"});
    FileDialogs::answerNext(QDir(m_files.path()).filePath(QStringLiteral("saved.csv")));
    QTest::keySequence(m_window.get(), QKeySequence::Save);
    // The dialog has taken its reply, which proves that the save really ran before the window is
    // closed.
    QCOMPARE(FileDialogs::pendingAnswers(), 0);
    QVERIFY(m_window->close());
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    // A change after the save is asked about again.
    m_window->show();
    fill({"beta"});
    MessageBox::answerNext(MessageBox::Cancel);
    QVERIFY(!m_window->close());
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Save the 2 rows before closing?")});
}

void TestDesktopWindow::checkBoxesLeaveNothingToSave_data()
{
    // The row "never saved" is the counterpart of the others: a check box must not add anything to
    // save, but it must not hide unsaved rows either.
    QTest::addColumn<bool>("saveFirst");
    QTest::addColumn<QString>("how"); // "click" a row's check box, or the button's name
    QTest::addColumn<bool>("asks");
    QTest::newRow("saved, a check box clicked") << true << "click" << false;
    QTest::newRow("saved, Select All") << true << "bsSkinButton1" << false;
    QTest::newRow("saved, Select All, then Clear Selection") << true << "bsSkinButton2" << false;
    QTest::newRow("never saved, a check box clicked") << false << "click" << true;
}

void TestDesktopWindow::checkBoxesLeaveNothingToSave()
{
    QFETCH(bool, saveFirst);
    QFETCH(QString, how);
    QFETCH(bool, asks);
    fill({"alpha", "beta"});
    if (saveFirst) {
        FileDialogs::answerNext(QDir(m_files.path()).filePath(QStringLiteral("checks.csv")));
        QTest::keySequence(m_window.get(), QKeySequence::Save);
        QCOMPARE(FileDialogs::pendingAnswers(), 0);
    }
    KeywordTableModel *items = m_window->items();
    if (how == u"click") {
        QTableView *view = table();
        const QModelIndex cell = items->index(1, KeywordTableModel::ColNo);
        // The place of the check box depends on the style. The option describes the cell as a view
        // would, with its rectangle, text and check indicator, and the style returns the box
        // inside it, whose centre is clicked.
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(cell);
        option.features
            = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
        option.text = cell.data().toString();
        const QRect box
            = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
        QVERIFY(items->isChecked(1));
        QVERIFY(!items->isChecked(0));
    } else {
        // Both button cases begin with Select All. Clear Selection would have nothing to clear
        // otherwise, and its check would pass without any effect of the button.
        QTest::mouseClick(MainWindowDriver::button(*m_window, "bsSkinButton1"), Qt::LeftButton);
        QVERIFY(items->isChecked(0) && items->isChecked(1));
        if (how == u"bsSkinButton2") {
            QTest::mouseClick(MainWindowDriver::button(*m_window, "bsSkinButton2"), Qt::LeftButton);
            QVERIFY(!items->isChecked(0) && !items->isChecked(1));
        }
    }
    if (asks)
        MessageBox::answerNext(MessageBox::Cancel);
    // Cancel keeps the window open, so close returns false exactly in the rows where the question
    // is expected.
    QCOMPARE(m_window->close(), !asks);
    QCOMPARE(MessageBox::takeShownTexts(),
        asks ? QStringList {QStringLiteral("Save the 2 rows before closing?")} : QStringList());
    if (!asks) {
        // A change of a row's text after it is asked about again.
        m_window->show();
        // Changing a phrase is a real change, unlike a check, so the table counts as unsaved
        // again.
        items->setCell(0, KeywordTableModel::ColKeywords, QByteArray("gamma"));
        MessageBox::answerNext(MessageBox::Cancel);
        QVERIFY(!m_window->close());
        QCOMPARE(MessageBox::takeShownTexts(),
            QStringList {QStringLiteral("Save the 2 rows before closing?")});
    }
}

void TestDesktopWindow::journalThatCannotBeWrittenIsToldAboveTheTable()
{
    MessageBar *bar = m_window->journalMessage();
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());
    QList<QByteArray> many;
    // Each phrase has 25 characters before its number, so 400 of them need over 10,000 bytes, well
    // past the limit of 4096 set below.
    for (int i = 0; i < 400; ++i)
        many.append("a phrase of some length, " + QByteArray::number(i));
    const QString text = QStringLiteral(
        "The recovery journal cannot be written: File too large. Save the table to keep it.");
    {
        FileSizeLimit limit(4096);
        m_window->items()->appendPhrases(many);
        m_window->journal()->flush();
        QCOMPARE(m_window->journal()->error(), QStringLiteral("File too large"));
        // No box: a line above the table, named by its text.
        QCOMPARE(MessageBox::takeShownTexts(), QStringList {});
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->text(), text);
        QCOMPARE(accessibleText(bar), text);
        // Both positions are mapped to the window, so the comparison holds whatever parents the
        // two widgets have.
        QVERIFY(bar->mapTo(m_window.get(), QPoint(0, 0)).y()
            < table()->mapTo(m_window.get(), QPoint(0, 0)).y());
        // These coordinates are relative to the parent, so this check for no overlap relies on the
        // bar and the table sharing one.
        QVERIFY(bar->y() + bar->height() <= table()->y());

        // Closed from the keyboard, it stays closed while writes still fail.
        bar->closeButton()->setFocus();
        QVERIFY(bar->closeButton()->hasFocus());
        QTest::keyClick(bar->closeButton(), Qt::Key_Space);
        QVERIFY(!bar->isVisible());
        // Gives the journal something new to write, so that the flush fails again. The bar has to
        // stay hidden because the user closed it during the same run of failures.
        m_window->items()->setCell(0, KeywordTableModel::ColGoogle, "1");
        m_window->journal()->flush();
        QVERIFY(!m_window->journal()->error().isNull());
        QVERIFY(!bar->isVisible());
    }
    // A write that succeeds takes it away; the next failure shows it again.
    m_window->items()->setCell(0, KeywordTableModel::ColGoogle, "2");
    // The limit ended with the scope above, so this flush succeeds. It clears the error and also
    // ends the effect of the user having closed the bar.
    m_window->journal()->flush();
    QVERIFY(m_window->journal()->error().isNull());
    QVERIFY(!bar->isVisible());
    {
        FileSizeLimit limit(4096);
        // Sorting is another change to write, and it fails under the new limit. The bar must come
        // back, since a successful write lies between the two failures.
        m_window->items()->sortRows([](int a, int b) { return a > b; });
        m_window->journal()->flush();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->text(), text);
    }
    // Nothing was changed after the failure, so the flush has to write out what failed before for
    // the bar to go away.
    m_window->journal()->flush();
    QVERIFY(!bar->isVisible());
    QCOMPARE(MessageBox::takeShownTexts(), QStringList {});
}

void TestDesktopWindow::journalFolderThatCannotBeUsedIsToldOnce()
{
    const QString notAFolder = QDir(m_files.path()).filePath(QStringLiteral("journal"));
    QVERIFY(writeTestFile(notAFolder, "a file"));
    // Built by hand because newWindow always uses the shared journal folder, and this window needs
    // a path that is a regular file.
    m_window.reset();
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'), notAFolder);
    m_window->show();
    // A single reply for the whole test: the later change and flush must not raise a second box
    // about the same folder.
    MessageBox::answerNext(MessageBox::Ok);

    m_window->startSession({});
    fill({"alpha"});
    m_window->journal()->flush();

    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("The recovery journal cannot be kept in the folder %1: it is "
                                    "not a folder. Save the table to keep it.")
                         .arg(QDir::toNativeSeparators(notAFolder))});
    // The file that stands in the folder's place must be left as it was, neither replaced nor
    // written to.
    QCOMPARE(readTestFile(notAFolder), QByteArray("a file"));
}

void TestDesktopWindow::unreadableJournalIsKeptAsideAndNamed()
{
    // A journal of another version: no question, one notice that says
    // where it is kept.
    const QString journal
        = QDir(m_journals.path()).filePath(QStringLiteral("session-1-2-3.journal"));
    // The length is explicit because the bytes contain zeros. The file is written while the init
    // window is open and is met by the window made next.
    QVERIFY(writeTestFile(journal, QByteArray("TVJRNL\0\3\x05\0\0\0\0\0\0\0Z", 17)));
    newWindow();
    // Just one reply is queued and one text expected, so the restore question must not come before
    // the notice.
    MessageBox::answerNext(MessageBox::Ok);

    m_window->startSession({});

    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {
            QStringLiteral("The journal of an earlier session could not be read. It is kept as %1.")
                .arg(QDir::toNativeSeparators(journal + QStringLiteral(".damaged")))});
    // The file was renamed and not copied, so a later start does not meet the same journal again
    // under its old name.
    QVERIFY(!QFile::exists(journal));
    QVERIFY(QFile::exists(journal + QStringLiteral(".damaged")));
    QCOMPARE(m_window->items()->count(), 0);
}

// Creates a full QApplication, which the widgets need, and runs the private slots of the class.
QTEST_MAIN(TestDesktopWindow)
#include "tst_desktopwindow.moc"

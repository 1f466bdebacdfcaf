// The window with one, three and five engines: its columns, its width, a
// Gather Data run that marks a cell whose page had no count and says so once
// above the table, and a damaged engines.ini told in a notice.
#include "AccessibleNames.h"
#include "EngineFile.h"
#include "EnginePages.h"
#include "EngineServer.h"
#include "FMain.h"
#include "MessageBar.h"
#include "MessageBox.h"
#include "TestHttpServer.h"
#include "TestUtils.h"
#include "support/MainWindowDriver.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

class TestEngineWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so texts left by an earlier one cannot be taken for
    // this one's.
    void init() { MessageBox::takeShownTexts(); }
    void runMarksPagesWithoutACount_data();
    void runMarksPagesWithoutACount();
    void damagedEngineFileIsANotice();
};

// One below, one at and one above the built-in number of engines, since the file and the window
// width are handled differently in these cases.
void TestEngineWindow::runMarksPagesWithoutACount_data()
{
    QTest::addColumn<int>("engines");
    QTest::newRow("one engine") << 1;
    QTest::newRow("the built-in three") << 3;
    QTest::newRow("five engines") << 5;
}

// The last engine answers "tennis" with a page in another layout and "golf" with a count. Whatever
// the number of engines, that leaves exactly one cell without a count, always in row 1 and the
// last column.
void TestEngineWindow::runMarksPagesWithoutACount()
{
    QFETCH(int, engines);
    TestHttpServer server;
    QVERIFY(server.isListening());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    const EngineTable table = testEngineTable(engines);
    const SearchEngine &last = table[engines - 1];
    routeWithOneLayoutChange(server, table, "-5", "tennis", "<html>another layout</html>");

    // The built-in three need no file; the others come from engines.ini.
    QTemporaryDir folder;
    // With three engines no file is written, so that row also checks that a missing engines.ini
    // raises no notice.
    if (engines != 3)
        QVERIFY(
            writeTestFile(folder.filePath(QStringLiteral("engines.ini")), engineFileText(table)));
    // Serves as the measure for the size checks: its folder is never created, so it comes up with
    // the built-in engines.
    TfrmMain builtIn(folder.path() + QStringLiteral("/none/"));
    TfrmMain window(folder.path() + QLatin1Char('/'));
    // Has to come before the run, or the requests would go to the hosts in the table and not to
    // the local server.
    setEngineHosts(window.network().hosts, host, table);
    window.startSession({});
    QVERIFY(MessageBox::takeShownTexts().isEmpty());

    // Its columns follow the table; the window grows only for more engines
    // than the built-in three.
    auto *view = window.findChild<QTableView *>(QStringLiteral("lvwItems"));
    QCOMPARE(view->model()->columnCount(), LeadingColumnCount + engines);
    int extra = 0;
    for (int e = 0; e < engines; ++e) {
        QCOMPARE(view->model()->headerData(engineColumn(e), Qt::Horizontal).toString(),
            QString::fromUtf8(table[e].caption));
        QCOMPARE(view->columnWidth(engineColumn(e)), table[e].width);
        // Adds up the columns from the fourth engine on: for five engines the widths of table[3]
        // and table[4], for one or three engines 0. A single engine therefore does not make the
        // window narrower.
        extra += e >= 3 ? table[e].width : 0;
    }
    QCOMPARE(window.width(), builtIn.width() + extra);
    QCOMPARE(window.height(), builtIn.height());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.AddKeywordRow("golf", "");
    window.AddKeywordRow("tennis", "");
    QVERIFY(MainWindowDriver::startGatherData(window));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isCommandRunning(), 10000);
    // Two rows with one request per engine: 2, 6 or 10 requests. The page without a count is not
    // asked for again.
    QCOMPARE(server.requestCount(), qsizetype(2 * engines));

    // The cell keeps its empty text; its mark, tooltip and description tell
    // it from a cell never fetched.
    KeywordTableModel *items = window.items();
    const QModelIndex missing = items->index(1, engineColumn(engines - 1));
    QCOMPARE(missing.data().toString(), QString());
    QVERIFY(missing.data(KeywordTableModel::NoCountRole).toBool());
    QCOMPARE(
        missing.data(Qt::ToolTipRole).toString(), QStringLiteral("The page had no result count"));
    QCOMPARE(missing.data(Qt::AccessibleDescriptionRole).toString(),
        QStringLiteral("The page had no result count"));
    // The "golf" cell in the same column has its figure, so the mark belongs to the cell and not
    // to the engine's column.
    QVERIFY(
        !items->index(0, engineColumn(engines - 1)).data(KeywordTableModel::NoCountRole).toBool());
    QCOMPARE(items->cell(0, engineColumn(engines - 1)), QByteArrayView(last.caption + "-5"));
    // A column that is not an engine's gets no tooltip, even in the row with the marked cell.
    QVERIFY(!items->index(1, KeywordTableModel::ColSearches).data(Qt::ToolTipRole).isValid());

    // One closable message above the table, no box.
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
    MessageBar *bar = window.noCountMessage();
    QVERIFY(bar->isVisible());
    const QString line = QString::fromUtf8(last.name)
        + QStringLiteral(" gave no result count on 1 of 2 pages. Its page layout may have "
                         "changed; see engines.ini.");
    QCOMPARE(bar->text(), line);
    auto *text = bar->findChild<QLabel *>(QStringLiteral("lblMessage"));
    QCOMPARE(text->text(), line);
    QCOMPARE(bar->accessibleName(), line);
    QVERIFY(bar->geometry().bottom() <= view->geometry().top());
    QPushButton *close = bar->closeButton();
    QCOMPARE(shownCaption(close), QStringLiteral("Close"));
    // An empty accessible name lets assistive tools fall back on the button's visible caption.
    QVERIFY(close->accessibleName().isEmpty());
    // Focus and Space press the button as a keyboard user would, without the mouse.
    close->setFocus();
    QTest::keyClick(close, Qt::Key_Space);
    QVERIFY(!bar->isVisible());
}

// The section has a host and a precise path but no BroadPath. That one gap makes the window drop
// the file as a whole and use the built-in engines, with the notice pointing at the line of the
// section's header.
void TestEngineWindow::damagedEngineFileIsANotice()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("engines.ini"));
    QVERIFY(writeTestFile(path, "[Seek]\nHost=h\nPrecisePath=/a\n"));
    // Queued before the session starts, because the notice opens during startSession() and needs
    // its answer there.
    MessageBox::answerNext(MessageBox::Ok);
    TfrmMain window(folder.path() + QLatin1Char('/'));
    window.startSession({});
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {path
            + QStringLiteral(", line 1: no address for a broad search (BroadPath). The built-in "
                             "search engines are used.")});
    QCOMPARE(window.items()->columnCount(), LeadingColumnCount + 3);
    // The table must equal the built-in one, as three columns alone would not show that nothing of
    // the "Seek" section was taken over.
    QVERIFY(window.items()->engines() == EngineTable::builtIn());
}

QTEST_MAIN(TestEngineWindow)
#include "tst_enginewindow.moc"

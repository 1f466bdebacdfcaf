/*
 * Builds the main window, its dialogs and a message box, and compares what the accessibility
 * interface reports with fixed strings and, for controls that show text, with the text on screen.
 * Two table-driven tests check one control per row in its initial state. The others change the
 * window through page downloads from a local server, simulated clicks, modal dialogs or a settings
 * file, and check that names and values follow. The tests share a temporary folder and a window
 * held in members: the folder exists before a test starts, while each test opens the window itself
 * once its preparations are done.
 */
#include "AccessibleNames.h"
#include "EnginePages.h"
#include "FAddKeywords.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FMainKeyword.h"
#include "FSelectSearch.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "TestHttpServer.h"
#include "TestUtils.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Screen readers and desktop automation read the program through the
// accessibility interface: every control that shows a text must be named by
// that text at every moment, and the others by their role.
class TestAccessibleNames : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around every test function and, for the table-driven ones,
    // around every row, so no row sees a window left by another.
    void init();
    void cleanup();

    void mainWindowAtStart_data();
    void mainWindowAtStart();
    void dialogs_data();
    void dialogs();
    void messageBox();
    void statusCellsFollowTheirText();
    void gaugeReportsItsValue();
    void gatherDataButtonDuringAndAfterARun();
    void linkLabelsAfterBranding();

private:
    // Valid only after openWindow(), because the search starts from m_window.
    template<typename T> T *child(const char *name) { return childNamed<T>(m_window.get(), name); }
    void openWindow();
    std::optional<bool> fetch(const QByteArray &address);

    // Declared before m_window, so that implicit destruction, which runs in reverse order, also
    // removes the window before the folder it was given.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TfrmMain> m_window;
};

namespace {

// The address is taken by value so that the coroutine owns a copy across its suspension. The
// window and the answer are plain pointers, so both must outlive the download.
QCoro::Task<> runFetch(TfrmMain *window, QByteArray address, std::optional<bool> *answer)
{
    // Lives in the coroutine frame until FetchPage is done. The content is dropped, as the tests
    // look only at the returned answer and at the window.
    QByteArray page;
    *answer = co_await window->FetchPage(std::move(address), page);
}

// What a control shows, for the ones that show a text.
QString shownText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return shownCaption(button);
    // Reached for windows and dialogs, whose visible text is the title. A QDialog counts as a
    // window even when it has a parent.
    if (w->isWindow())
        return w->windowTitle();
    // A marker that no expected name equals, so a row wrongly flagged as showing text fails
    // instead of passing by chance.
    return QStringLiteral("<shows no text>");
}

} // namespace

void TestAccessibleNames::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    MessageBox::takeShownTexts();
}

void TestAccessibleNames::cleanup()
{
    // The window goes first because it was constructed with the path of this folder.
    m_window.reset();
    m_folder.reset();
    // Fails a test that queued an answer no message box used up. It comes last because a failing
    // QCOMPARE leaves the function, and by then both resets have been done.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestAccessibleNames::openWindow()
{
    // QTemporaryDir::path() has no trailing separator, so one is added here.
    m_window = std::make_unique<TfrmMain>(m_folder->path() + QLatin1Char('/'));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Turns the coroutine into a blocking call: runFetch() starts the download, then the event loop
// runs until the answer is filled in, for at most 20 seconds.
std::optional<bool> TestAccessibleNames::fetch(const QByteArray &address)
{
    std::optional<bool> answer;
    runFetch(m_window.get(), address, &answer);
    // Giving up must end the program: returning would destroy the local answer while the suspended
    // coroutine still holds a pointer to it. QVERIFY is no option either, since it expands to a
    // plain return and this function returns a value.
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 20000))
        qFatal("FetchPage did not return");
    return answer;
}

void TestAccessibleNames::mainWindowAtStart_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description"); // null: not checked
    QTest::addColumn<bool>("showsText");
    const auto row = [](const char *widget, const QString &name, const QString &description,
                         bool showsText) {
        QTest::newRow(widget) << QString::fromLatin1(widget) << name << description << showsText;
    };
    // Default-constructed and therefore null, which switches the description check off for the
    // row. An empty but non-null string would be compared.
    const QString any;
    row("TfrmMain", QStringLiteral("Tarvello"), any, true);
    row("btnMainKeyword", QStringLiteral("Main Keyword"), any, true);
    row("btnGatherKeyword", QStringLiteral("Gather Keywords"), any, true);
    row("btnAddKeyword", QStringLiteral("Add Keywords"), any, true);
    row("btnGatherData", QStringLiteral("Gather Data"), any, true);
    row("btnSaveResults", QStringLiteral("Save Results"), any, true);
    row("btnMakeMoney", QStringLiteral("Make Money"), any, true);
    row("bsSkinButton1", QStringLiteral("Select All"), any, true);
    row("bsSkinButton2", QStringLiteral("Clear Selection"), any, true);
    row("bsSkinButton3", QStringLiteral("Delete Selected"), any, true);
    row("bsSkinButton4", QStringLiteral("Delete All"), any, true);
    // Both links show the same text at first, so only the description tells them apart.
    row("lblLink1URL", QStringLiteral("Google"), QStringLiteral("First link"), true);
    row("lblLink2URL", QStringLiteral("Google"), QStringLiteral("Second link"), true);
    // The status cell starts out empty. The null name given here matches an empty one, since
    // QString treats the two as equal in comparisons.
    row("MainStatusPanel", QString(), QStringLiteral("Status"), true);
    row("bsSkinStatusPanel1", QStringLiteral("Main Keyword: "), QStringLiteral("Main keyword"),
        true);
    row("SecondStatusPanel", QStringLiteral("0 item listed"), QStringLiteral("Row count"), true);
    // Controls without a text of their own carry their role.
    row("lvwItems", QStringLiteral("Keyword table"), any, false);
    row("imgBanner", QStringLiteral("Banner"), any, false);
    row("gifBanner", QStringLiteral("Animated banner"), any, false);
    row("MainGauge", QStringLiteral("Download progress"), any, false);
}

void TestAccessibleNames::mainWindowAtStart()
{
    QFETCH(QString, widget);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(bool, showsText);
    openWindow();
    // The window is not among its own children, so its row takes it directly instead of searching
    // by name.
    QWidget *w = widget == u"TfrmMain" ? m_window.get()
                                       : childNamed<QWidget>(m_window.get(), qPrintable(widget));
    // The fixed string catches a wrong text, and the comparison with shownText() catches a name
    // that has drifted from what is on screen.
    QCOMPARE(accessibleText(w), name);
    if (showsText)
        QCOMPARE(accessibleText(w), shownText(w));
    if (!description.isNull())
        QCOMPARE(accessibleText(w, QAccessible::Description), description);
}

void TestAccessibleNames::dialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("showsText");
    const auto row = [](const char *dialog, const char *widget, const QString &name,
                         bool showsText) {
        // The row title joins both names, for instance "MainKeyword btnOk", because btnOk and
        // btnCancel occur in all four dialogs.
        QTest::addRow("%s %s", dialog, widget)
            << QString::fromLatin1(dialog) << QString::fromLatin1(widget) << name << showsText;
    };
    // An empty widget name stands for the dialog itself, whose name must be its title.
    row("MainKeyword", "", QStringLiteral("Main Keyword"), true);
    row("MainKeyword", "bsSkinStdLabel1",
        QStringLiteral("Please type the main keyword(s) Eg: golf, soccer:"), true);
    row("MainKeyword", "edtMainKeyword", QStringLiteral("Main keyword"), false);
    row("MainKeyword", "btnOk", QStringLiteral("Ok"), true);
    row("MainKeyword", "btnCancel", QStringLiteral("Cancel"), true);
    row("AddKeywords", "", QStringLiteral("Enter Keyword(s)"), true);
    row("AddKeywords", "bsSkinStdLabel1",
        QStringLiteral("Please type keyword(s) Eg: golf, soccer:"), true);
    row("AddKeywords", "bsSkinStdLabel2",
        QStringLiteral("Or add a file with a keyword list (one group of keywords per line):"),
        true);
    row("AddKeywords", "edtAddKeyword", QStringLiteral("Keyword"), false);
    row("AddKeywords", "edtList", QStringLiteral("Keyword list file"), false);
    row("AddKeywords", "btnBrowse", QStringLiteral("Browse"), true);
    row("AddKeywords", "btnOk", QStringLiteral("Ok"), true);
    row("AddKeywords", "btnCancel", QStringLiteral("Cancel"), true);
    row("SelectSearch", "", QStringLiteral("Select Search Type"), true);
    row("SelectSearch", "bsSkinCheckRadioBox1",
        QStringLiteral(
            "Precise Search Eg: \"golf clubs\" Should appear the word in the same order."),
        true);
    row("SelectSearch", "bsSkinCheckRadioBox2",
        QStringLiteral("Broad Search Eg: golf clubs, any word no matther the order or position "
                       "in the text."),
        true);
    row("SelectSearch", "btnOk", QStringLiteral("Ok"), true);
    row("SelectSearch", "btnCancel", QStringLiteral("Cancel"), true);
    row("Captcha", "", QStringLiteral("Security image"), true);
    row("Captcha", "bsSkinStdLabel2", QStringLiteral("Please enter the characters in the image"),
        true);
    row("Captcha", "EmbeddedWB1", QStringLiteral("Security image"), false);
    row("Captcha", "edtPassword", QStringLiteral("Characters in the image"), false);
    row("Captcha", "btnOk", QStringLiteral("Ok"), true);
    row("Captcha", "btnCancel", QStringLiteral("Cancel"), true);
}

void TestAccessibleNames::dialogs()
{
    QFETCH(QString, dialog);
    QFETCH(QString, widget);
    QFETCH(QString, name);
    QFETCH(bool, showsText);
    openWindow();
    // The dialogs are constructed but never shown. This pointer is destroyed at the end of the
    // function, before cleanup() deletes the parent window, so the parent has no dialog left to
    // delete.
    std::unique_ptr<QDialog> window;
    // Any name not matched here ends up as the captcha dialog, so a new dialog in the table needs
    // its own branch.
    if (dialog == u"MainKeyword")
        window = std::make_unique<TfrmMainKeyword>(m_window.get());
    else if (dialog == u"AddKeywords")
        window = std::make_unique<TfrmAddKeywords>(m_window.get());
    else if (dialog == u"SelectSearch")
        window = std::make_unique<TfrmSelSearch>(m_window.get());
    else
        window = std::make_unique<TfrmCaptcha>(m_window.get());
    QWidget *w
        = widget.isEmpty() ? window.get() : childNamed<QWidget>(window.get(), qPrintable(widget));
    QCOMPARE(accessibleText(w), name);
    if (showsText)
        QCOMPARE(accessibleText(w), shownText(w));
}

void TestAccessibleNames::messageBox()
{
    openWindow();
    const QString text = QStringLiteral("Are you sure do you want to delete all?");
    QStringList names;
    // Has to be set up before question(), which returns only once the box is closed. The names are
    // collected and compared afterwards, because a failing QCOMPARE in the callback would leave it
    // before the Escape key is sent.
    whenModalAppears([&](QWidget *box) {
        names << accessibleText(box)
              << accessibleText(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
              << accessibleText(box->findChild<QPushButton *>(QStringLiteral("btnOk")))
              << accessibleText(box->findChild<QPushButton *>(QStringLiteral("btnCancel")));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Closing the box with Escape must give 2.
    QCOMPARE(m_window->msgMain->question(text), 2);
    QCOMPARE(names, (QStringList {QStringLiteral("Information"), text, "OK", "Cancel"}));
}

void TestAccessibleNames::statusCellsFollowTheirText()
{
    openWindow();
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page("a page"));
    // Reads the three cells anew at each call, in the order status, main keyword, row count. Hence
    // first() below is the status and last() the row count.
    const auto names = [this] {
        return QStringList {accessibleText(m_window->MainStatusPanel),
            accessibleText(m_window->bsSkinStatusPanel1),
            accessibleText(m_window->SecondStatusPanel)};
    };

    QCOMPARE(fetch(server.url("/p")), std::optional<bool>(true));
    QCOMPARE(names(),
        (QStringList {"Process completed sucessfull!", "Main Keyword: ", "0 item listed"}));

    // No route exists for this path, so the download must report false and the status cell must
    // change to the error text.
    QCOMPARE(fetch(server.url("/missing")), std::optional<bool>(false));
    QCOMPARE(names().first(),
        QStringLiteral("Connection error, check if you are connected and url exists."));

    // A new main keyword, typed into its dialog.
    whenModalAppears([](QWidget *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("edtMainKeyword"));
        QTest::keyClicks(edit, QStringLiteral("golf"));
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    // The callback above fills in and confirms the dialog. The next check does not wait, so it
    // relies on the whole exchange being over when this click returns.
    QTest::mouseClick(child<QPushButton>("btnMainKeyword"), Qt::LeftButton);
    // The connection error from the previous step must be gone: the status cell is expected to be
    // empty again.
    QCOMPARE(names(), (QStringList {"", "Main Keyword: golf", "0 item listed"}));

    // The row count after rows come and go.
    m_window->AddKeywordRow("one", "");
    m_window->AddKeywordRow("two", "");
    m_window->ShowItemCount();
    QCOMPARE(names().last(), QStringLiteral("2 items listed"));
    // Queued before the click because the deletion asks for confirmation; cleanup() checks that
    // the answer was used.
    MessageBox::answerNext(MessageBox::Ok);
    QTest::mouseClick(child<QPushButton>("bsSkinButton4"), Qt::LeftButton);
    // The wording is compared exactly: "0 items listed" after the deletion, but "0 item listed" in
    // a freshly opened window.
    QCOMPARE(names().last(), QStringLiteral("0 items listed"));
    MessageBox::takeShownTexts();
}

void TestAccessibleNames::gaugeReportsItsValue()
{
    openWindow();
    TestHttpServer server;
    server.route("/p", TestHttpResponse::page(QByteArray(4000, 'x')));
    // Fetched once and read again after the download, so the test also shows that the interface
    // reports the current value and not a copy from the start. Qt owns the object, so it is not
    // deleted here.
    QAccessibleInterface *gauge = QAccessible::queryAccessibleInterface(m_window->MainGauge);
    QVERIFY(gauge && gauge->valueInterface());
    QCOMPARE(gauge->valueInterface()->currentValue().toInt(), 0);
    QCOMPARE(fetch(server.url("/p")), std::optional<bool>(true));
    // The gauge counts bytes: a page of 4000 characters ends with both value and maximum at 4000.
    QCOMPARE(gauge->valueInterface()->currentValue().toInt(), 4000);
    QCOMPARE(gauge->valueInterface()->maximumValue().toInt(), 4000);
    QCOMPARE(accessibleText(m_window->MainGauge), QStringLiteral("Download progress"));
}

void TestAccessibleNames::gatherDataButtonDuringAndAfterARun()
{
    openWindow();
    TestHttpServer server;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    // Must precede the click that starts the run, so that its searches go to the local server.
    setEngineHosts(m_window->network().hosts, host);
    server.route("/search", [](const TestHttpRequest &) {
        TestHttpResponse response = TestHttpResponse::page("nothing here");
        // Keeps the search unanswered, so the run is still going when the "Stop" caption is
        // checked.
        response.hold = true;
        return response;
    });
    m_window->AddKeywordRow("golf", "");
    auto *gather = child<QPushButton>("btnGatherData");

    whenModalAppears([](QWidget *dialog) {
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    QTest::mouseClick(gather, Qt::LeftButton);
    QVERIFY(m_window->isCommandRunning());
    QCOMPARE(accessibleText(gather), QStringLiteral("Stop"));

    // The same button now stops the run. Its caption must change back at once, without waiting for
    // the run to wind down.
    QTest::mouseClick(gather, Qt::LeftButton);
    QCOMPARE(accessibleText(gather), QStringLiteral("Gather Data"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    // Checked a second time because the end of the run must not alter the caption either.
    QCOMPARE(accessibleText(gather), QStringLiteral("Gather Data"));
    QCOMPARE(accessibleText(gather), shownCaption(gather));
}

void TestAccessibleNames::linkLabelsAfterBranding()
{
    QVERIFY(writeTestFile(m_folder->filePath(QStringLiteral("dbconfig.dat")),
        "[Settings]\r\nLink1URL=http://127.0.0.1:1/\r\nLink1Name=Partner one\r\n"
        "Link2URL=http://127.0.0.1:2/\r\nLink2Name=Caf\xc3\xa9 two\r\n"));
    openWindow();
    QCOMPARE(accessibleText(child<QLabel>("lblLink1URL")), QStringLiteral("Partner one"));
    QCOMPARE(accessibleText(child<QLabel>("lblLink2URL")), QStringLiteral("Caf\u00e9 two"));
    // The name follows the configured text, while the description keeps telling which link it is.
    QCOMPARE(accessibleText(child<QLabel>("lblLink1URL"), QAccessible::Description),
        QStringLiteral("First link"));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestAccessibleNames)
#include "tst_accessiblenames.moc"

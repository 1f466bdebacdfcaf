/*
 * Runs the Gather Keywords command end to end in a real main window whose suggestion host is a
 * local HTTP server. A test sets up the server's pages, presses the button, waits until the
 * command has ended and then checks the rows, the status texts and the requests that reached the
 * server. Routes, message answers and modal callbacks must be in place before the press, since the
 * command may ask for them at once. Security image dialogs and message boxes are handled by
 * callbacks, which register the next one before closing the current window.
 */
#include "AccessibleNames.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "SuggestionPages.h"
#include "TestHttpServer.h"
#include "TestPictures.h"

#include <QAccessible>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Gather Keywords against a local suggestion service, security image included.
class TestGatherKeywords : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noMainKeywordGivesNotice();
    void resultPageBecomesRows();
    void rowsFollowExistingOnes();
    void firstRequestFails();
    void securityImageLoopEndToEnd();
    void wrongAnswerThenCancelAddsNothing();
    void cancelledDialogStillSendsAnswer();
    void gatherDataWaitsForKeywords();

private:
    // Each pair is the count first and the phrase second, both as raw HTML, so tests can pass
    // markup and entities.
    static QByteArray resultPage(const QList<QPair<QByteArray, QByteArray>> &rows)
    {
        return SuggestionPages::results(rows);
    }
    // The random value goes into both the form and the image address, which lets a test tell the
    // images of successive prompts apart. The address stands in HTML, hence the escaped ampersand.
    QByteArray promptPage(const QByteArray &random, const QByteArray &seed) const
    {
        return SuggestionPages::securityImage(
            random, seed, m_server->url("/captcha.png?random=" + random + "&amp;w=1"));
    }
    void click();
    void waitForEnd();
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }
    QByteArray phrase(int row) const
    {
        return m_window->items()->cell(row, KeywordTableModel::ColKeywords).toByteArray();
    }

    QTemporaryDir m_folder;
    // Declared before the window so that it outlives it, the same order that cleanup() follows.
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<TfrmMain> m_window;
};

void TestGatherKeywords::init()
{
    MessageBox::takeShownTexts();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    m_server->route(
        "/captcha.png", TestHttpResponse::page(picture("PNG", QSize(120, 40), Qt::white)));
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    // The server's port is known only at run time, so the host is set on every new window before
    // any command starts.
    m_window->network().hosts.suggestion = "127.0.0.1:" + QByteArray::number(m_server->port());
    m_window->MainKeyword = "golf clubs";
    m_window->show();
    // The tests press real buttons with the mouse, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestGatherKeywords::cleanup()
{
    // A test that failed early can leave its command running; the window and then the server are
    // taken down only once it has stopped.
    QTRY_VERIFY(!m_window->isCommandRunning());
    m_window.reset();
    m_server.reset();
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

void TestGatherKeywords::click()
{
    QTest::mouseClick(button("btnGatherKeyword"), Qt::LeftButton);
}

// Waits up to ten seconds, then checks that both buttons are usable and the caption is back to its
// idle text. A failed check only leaves this helper: the test is marked failed, but its remaining
// lines still run.
void TestGatherKeywords::waitForEnd()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    QVERIFY(button("btnGatherKeyword")->isEnabled());
    QVERIFY(button("btnGatherData")->isEnabled());
    QCOMPARE(shownCaption(button("btnGatherKeyword")), QStringLiteral("Gather Keywords"));
}

void TestGatherKeywords::noMainKeywordGivesNotice()
{
    m_window->MainKeyword.clear();
    // Set beforehand to show that a press clears an old stop request even when the command goes no
    // further than the notice.
    m_window->fetchFlow()->StopRequested = true;
    MessageBox::answerNext(MessageBox::Ok);
    click();
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Please enter a main keyword before gather keywords.")});
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    QVERIFY(!m_window->isCommandRunning());
    // Gives a stray request time to reach the server before the count is taken.
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestGatherKeywords::resultPageBecomesRows()
{
    // The cells carry a thousands separator, tags, an entity and a non-breaking space, so the rows
    // have to be cut out of real markup; the third phrase must come out as "cheap golf clubs".
    m_server->route("/",
        TestHttpResponse::page(resultPage({{"1,200", "golf clubs"},
            {"<b>800</b>", "golf clubs &amp; bags"}, {"&nbsp;75 ", "cheap <em>golf</em> clubs"}})));
    m_window->fetchFlow()->StopRequested = true;
    QList<std::pair<int, int>> insertions;
    // Records the ranges announced to views. For three rows one range, 0 to 2, is expected,
    // although the item count itself grows row by row.
    connect(m_window->items(), &QAbstractItemModel::rowsInserted, this,
        [&](const QModelIndex &, int first, int last) {
            insertions.append({first, last});
        });
    QStringList countTexts;
    connect(m_window.get(), &TfrmMain::itemCountShown, this, [&](const QString &text) {
        QCOMPARE(m_window->SecondStatusPanel->text(), text);
        countTexts.append(text);
        // The text was appended just above, so at the first signal the list holds one entry and
        // the model must hold exactly one row, at the second two, and so on.
        QCOMPARE(m_window->items()->count(), int(countTexts.size()));
    });
    click();
    waitForEnd();
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_window->items()->count(), 3);
    QCOMPARE(phrase(2), QByteArray("cheap golf clubs"));
    // The count text is written after each row, before the next one comes;
    // the view sees the page's rows in one insertion.
    QCOMPARE(countTexts,
        (QStringList {QStringLiteral("1 items listed"), QStringLiteral("2 items listed"),
            QStringLiteral("3 items listed")}));
    QCOMPARE(insertions, (QList<std::pair<int, int>> {{0, 2}}));
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("3 items listed"));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestGatherKeywords::rowsFollowExistingOnes()
{
    // Five rows of the user's own plus three from the page make the 8 expected below, so gathering
    // must append and not replace.
    for (int i = 0; i < 5; ++i)
        m_window->AddKeywordRow("mine " + QByteArray::number(i), "");
    // Plus signs, blanks and an ampersand have a meaning of their own in a web address; the
    // command must still get its page with such a keyword.
    m_window->MainKeyword = "c++ & co";
    m_server->route("/", TestHttpResponse::page(resultPage({{"3", "a"}, {"2", "b"}, {"1", "c"}})));
    click();
    waitForEnd();
    // The count text counts every row, not only the new ones.
    QCOMPARE(m_window->items()->count(), 8);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("8 items listed"));
}

void TestGatherKeywords::firstRequestFails()
{
    // The body holds a valid row on purpose: ending with no rows shows that the 404 status
    // decides, not the content.
    m_server->route("/", TestHttpResponse::page(resultPage({{"9", "golf"}}), 404));
    click();
    waitForEnd();
    QCOMPARE(m_window->items()->count(), 0);
    QCOMPARE(m_window->MainStatusPanel->text(),
        QStringLiteral("Connection error, check if you are connected and url exists."));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestGatherKeywords::securityImageLoopEndToEnd()
{
    m_server->route("/", TestHttpResponse::page(promptPage("r1", "golf clubs")));
    // Receives the typed answers. Only "right" yields results; anything else brings a new prompt
    // with a new random value, so the loop goes round once more.
    m_server->route("/keyword-suggestion-tool.html", [this](const TestHttpRequest &r) {
        if (r.target.contains("password=right"))
            return TestHttpResponse::page(resultPage({{"40", "golf clubs"}, {"30", "golf bags"}}));
        return TestHttpResponse::page(promptPage("r2", "golf+clubs&2"));
    });
    m_window->MainStatusPanel->setText(QString());

    QStringList imagesSeen;
    QList<QByteArray> randoms;
    // Makes a callback that fills in one dialog. The answer is captured by copy because the
    // parameter is gone by the time the callback runs, while the lists outlive it and are captured
    // by reference.
    auto answerWith = [&](const QString &answer) {
        return [&, answer](QWidget *modal) {
            auto *dialog = qobject_cast<TfrmCaptcha *>(modal);
            QVERIFY(dialog);
            randoms.append(dialog->RandomValue);
            // The image arrives through the dialog's own client.
            QTRY_VERIFY(!dialog->EmbeddedWB1()->pixmap().isNull());
            imagesSeen.append(QString::fromLatin1(dialog->ImageUrl));
            QTest::keyClicks(dialog->edtPassword(), answer);
            QTest::mouseClick(
                dialog->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        };
    };
    bool questionSeen = false;
    whenModalAppears([&](QWidget *modal) {
        // The click inside only asks the dialog to close. The command goes on after this callback
        // returns, so there is still time to register the handler for the question box.
        answerWith(QStringLiteral("wrong one"))(modal);
        // The wrong answer brings the question, answered with OK on the real box.
        whenModalAppears([&](QWidget *box) {
            auto *message = qobject_cast<QMessageBox *>(box);
            questionSeen = message && message->text() == u"Wrong password. Do you want try again?";
            // Again registered before the click that leads to the next window, here the second
            // security image.
            whenModalAppears(answerWith(QStringLiteral("right")));
            QTest::mouseClick(
                message->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        });
    });
    click();
    waitForEnd();

    QVERIFY(questionSeen);
    // The second dialog must work from the new page's value and not keep the first one.
    QCOMPARE(randoms, (QList<QByteArray> {"r1", "r2"}));
    QCOMPARE(imagesSeen.size(), 2);
    QVERIFY(imagesSeen[0].endsWith(u"/captcha.png?random=r1&w=1"));
    // What the dialogs typed was sent (the requests are checked without a window).
    QVERIFY(m_server->requests().last().target.contains("password=right&random=r2"));
    QCOMPARE(m_window->items()->count(), 2);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("2 items listed"));
    // The work file holds the last page, not an image.
    QFile work(m_folder.filePath(QStringLiteral("test.html")));
    QVERIFY(work.open(QIODevice::ReadOnly));
    QVERIFY(work.readAll().contains("golf bags"));
    // The text is recorded even though the question was shown as a real box and answered with the
    // mouse.
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Wrong password. Do you want try again?")});
}

void TestGatherKeywords::wrongAnswerThenCancelAddsNothing()
{
    m_server->route("/", TestHttpResponse::page(promptPage("r1", "s1")));
    // The reply holds a new prompt together with a result row. The prompt must win: after Cancel
    // the row is not added.
    m_server->route("/keyword-suggestion-tool.html",
        TestHttpResponse::page(promptPage("r2", "s2") + resultPage({{"9", "golf"}})));
    // Answers the "try again" question with Cancel before it is asked, so no box opens and only
    // the image dialog needs a callback.
    MessageBox::answerNext(MessageBox::Cancel);
    int dialogs = 0;
    whenModalAppears([&](QWidget *modal) {
        ++dialogs;
        auto *dialog = qobject_cast<TfrmCaptcha *>(modal);
        QTest::keyClicks(dialog->edtPassword(), QStringLiteral("nope"));
        QTest::keyClick(dialog->edtPassword(), Qt::Key_Return);
    });
    click();
    waitForEnd();
    QCOMPARE(dialogs, 1);
    QCOMPARE(m_window->items()->count(), 0);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {QStringLiteral("Wrong password. Do you want try again?")});
}

void TestGatherKeywords::cancelledDialogStillSendsAnswer()
{
    // The blank in the random value must come back as a plus sign: "r 1" is sent as "random=r+1".
    m_server->route("/", TestHttpResponse::page(promptPage("r 1", "s1")));
    m_server->route(
        "/keyword-suggestion-tool.html", TestHttpResponse::page(resultPage({{"9", "golf"}})));
    // Cancel does not end the command: the answer is still sent, with an empty password, and the
    // row in the reply is added.
    whenModalAppears([](QWidget *modal) {
        QTest::mouseClick(
            modal->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    click();
    waitForEnd();
    QCOMPARE(m_server->requests().last().target,
        QByteArray("/keyword-suggestion-tool.html?password=&random=r+1&seed=s1"));
    QCOMPARE(m_window->items()->count(), 1);
}

void TestGatherKeywords::gatherDataWaitsForKeywords()
{
    m_window->AddKeywordRow("existing", "");
    TestHttpResponse held = TestHttpResponse::page(resultPage({{"9", "golf"}}));
    // Keeps the reply back until release(), which freezes the command halfway so its running state
    // can be examined.
    held.hold = true;
    m_server->route("/", held);
    QSignalSpy received(m_server.get(), &TestHttpServer::requestReceived);
    click();
    // Once the request has reached the server, the command is surely waiting for the reply, and
    // the checks below cannot run too early.
    QVERIFY(received.wait(5000));
    QVERIFY(m_window->isCommandRunning());
    QVERIFY(!button("btnGatherData")->isEnabled());
    QVERIFY(!button("btnGatherKeyword")->isEnabled());
    m_server->release();
    waitForEnd();
    // The row added by hand plus the one from the released page.
    QCOMPARE(m_window->items()->count(), 2);
}

QTEST_MAIN(TestGatherKeywords)
#include "tst_gatherkeywords.moc"

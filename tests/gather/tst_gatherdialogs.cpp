/*
 * Drives TfrmSelSearch and TfrmCaptcha directly, without the gathering command that would normally
 * open them. A fresh TfrmMain on a temporary folder is built before every test and serves as their
 * parent. Layout, focus and image tests call show() and inspect the live widgets, while result
 * tests register a whenModalAppears callback first, because exec() blocks until that callback has
 * closed the dialog. The captcha tests fill PageText before the dialog is shown, since showing it
 * is what reads the page and starts the image. Message texts and scripted answers live in
 * MessageBox, outside the fixture, so they are emptied or checked around each test.
 */
#include "AccessibleNames.h"
#include "FCaptcha.h"
#include "FMain.h"
#include "FSelectSearch.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "TestHttpServer.h"
#include "TestPictures.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The Select Search Type and Security image dialogs on their own.
class TestGatherDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test function, and again for every
    // data row, so no window state passes from one row to the next.
    void init();
    void cleanup();

    void searchTypeLayout();
    void searchTypeTabOrder();
    void searchTypeBoxesAreIndependent();
    void searchTypeResults_data();
    void searchTypeResults();

    void captchaLayout();
    void captchaTabOrder();
    void captchaReadsPageWhenShown();
    void captchaShowsImage();
    void captchaShrinksLargeImage();
    void captchaLeavesAreaBlank_data();
    void captchaLeavesAreaBlank();
    void captchaEmptyAnswerIsRefused();
    void captchaEmptyAnswerRealNotice();
    void captchaButtons_data();
    void captchaButtons();

private:
    static QByteArray png(int width, int height)
    {
        return picture("PNG", QSize(width, height), Qt::darkCyan);
    }
    static QByteArray captchaPage(const QByteArray &imageUrl);

    // One folder serves the whole run, while the window is rebuilt for each test. The window is
    // declared after the folder, so it is also destroyed first.
    QTemporaryDir m_folder;
    std::unique_ptr<TfrmMain> m_window;
};

void TestGatherDialogs::init()
{
    // The returned list is dropped on purpose: texts left by an earlier test would otherwise turn
    // up in this test's comparisons.
    MessageBox::takeShownTexts();
    // QTemporaryDir::path() has no trailing separator, so one is added to form the folder prefix
    // the window is given.
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
}

void TestGatherDialogs::cleanup()
{
    // The window goes before the check, because a failing QCOMPARE returns at once and would leave
    // it alive.
    m_window.reset();
    // An answer queued with answerNext() but not used means that an expected message did not come,
    // so the test fails here.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

// Builds a prompt page with fixed hidden values, "r-17" and "golf clubs", that the tests compare
// against. The address goes into the src attribute unchanged, so a caller must write an ampersand
// as &amp;amp; itself.
QByteArray TestGatherDialogs::captchaPage(const QByteArray &imageUrl)
{
    return "<form><b>Please enter the characters in the image</b>\r\n"
           "<input type=\"hidden\" name=\"random\" value=\"r-17\">\r\n"
           "<input type=\"hidden\" name=\"seed\" value=\"golf clubs\">\r\n"
           "<img src=\""
        + imageUrl + "\" border=\"0\"><input type=\"text\" name=\"password\"></form>\r\n";
}

void TestGatherDialogs::searchTypeLayout()
{
    TfrmSelSearch dialog(m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Search Type"));
    // Wider than designed (480), and so are the boxes (397, 446), so that
    // their captions fit, with the left margin kept on the right.
    QCOMPARE(dialog.size(), QSize(496, 114));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const QPoint centre = dialog.screen()->availableGeometry().center();
    // The window manager may shift the frame a little, so the centre may be off by 40 pixels,
    // counted as horizontal plus vertical distance: 25 across and 10 down gives 35 and passes.
    QVERIFY((dialog.frameGeometry().center() - centre).manhattanLength() <= 40);

    QCheckBox *precise = dialog.bsSkinCheckRadioBox1();
    QCheckBox *broad = dialog.bsSkinCheckRadioBox2();
    QCOMPARE(precise->geometry(), QRect(11, 15, 427, 20));
    // The wider box sets the dialog's width: 11 left margin + 474 box + 11 right margin = 496.
    QCOMPARE(broad->geometry(), QRect(11, 41, 474, 20));
    QCOMPARE(shownCaption(precise),
        QStringLiteral(
            "Precise Search Eg: \"golf clubs\" Should appear the word in the same order."));
    QCOMPARE(shownCaption(broad),
        QStringLiteral("Broad Search Eg: golf clubs, any word no matther the order or position in "
                       "the text."));
    QVERIFY(precise->isChecked());
    QVERIFY(!broad->isChecked());
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOk"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QVERIFY(ok && cancel);
    QCOMPARE(ok->geometry(), QRect(161, 75, 81, 21));
    QCOMPARE(cancel->geometry(), QRect(251, 75, 82, 21));
    QCOMPARE(shownCaption(ok), QStringLiteral("Ok"));
    QCOMPARE(shownCaption(cancel), QStringLiteral("Cancel"));
    // What assistive tools read out must match the visible caption, for the boxes as well as the
    // buttons.
    for (QAbstractButton *w : std::initializer_list<QAbstractButton *> {precise, broad, ok, cancel})
        QCOMPARE(accessibleText(w), shownCaption(w));
}

void TestGatherDialogs::searchTypeTabOrder()
{
    TfrmSelSearch dialog(m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOk"));
    // Focus can arrive some time after the window is exposed, so this polls instead of checking
    // once.
    QTRY_COMPARE(QApplication::focusWidget(), ok);
    // OK stands at both ends of the list, so four Tab presses also prove that the order wraps
    // round to the start.
    const QList<QWidget *> expected
        = {ok, dialog.findChild<QPushButton *>(QStringLiteral("btnCancel")),
            dialog.bsSkinCheckRadioBox1(), dialog.bsSkinCheckRadioBox2(), ok};
    // Starts at 1 because entry 0 was already checked as the initial focus. The key goes to
    // whichever widget has focus, as it would for a user.
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
}

// The two boxes must not act as an exclusive pair. The steps go from one ticked to both, then to
// the second alone, then to neither, using mouse and keyboard.
void TestGatherDialogs::searchTypeBoxesAreIndependent()
{
    TfrmSelSearch dialog(m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The point lies near the left end of the box and halfway down its 20 pixels, in place of the
    // widget centre that QTest clicks by default.
    QTest::mouseClick(dialog.bsSkinCheckRadioBox2(), Qt::LeftButton, {}, QPoint(6, 10));
    QVERIFY(dialog.bsSkinCheckRadioBox1()->isChecked());
    QVERIFY(dialog.bsSkinCheckRadioBox2()->isChecked());
    dialog.bsSkinCheckRadioBox1()->setFocus();
    QTest::keyClick(dialog.bsSkinCheckRadioBox1(), Qt::Key_Space);
    QVERIFY(!dialog.bsSkinCheckRadioBox1()->isChecked());
    QVERIFY(dialog.bsSkinCheckRadioBox2()->isChecked());
    QTest::mouseClick(dialog.bsSkinCheckRadioBox2(), Qt::LeftButton, {}, QPoint(6, 10));
    QVERIFY(!dialog.bsSkinCheckRadioBox1()->isChecked());
    QVERIFY(!dialog.bsSkinCheckRadioBox2()->isChecked());
}

void TestGatherDialogs::searchTypeResults_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    // The numbers are what exec() returns. The Cancel button gives 2, while Escape and closing the
    // window give 0, so a caller can tell the button from a mere dismissal.
    QTest::newRow("Ok") << "btnOk" << 1;
    QTest::newRow("Cancel") << "btnCancel" << 2;
    QTest::newRow("Enter") << "enter" << 1;
    QTest::newRow("Escape") << "escape" << 0;
    QTest::newRow("close") << "close" << 0;
}

void TestGatherDialogs::searchTypeResults()
{
    QFETCH(QString, how);
    // QPointer becomes null if the dialog is destroyed while it runs, in which case the delete at
    // the end does nothing.
    QPointer<TfrmSelSearch> dialog = new TfrmSelSearch(m_window.get());
    // Must be registered before exec(), which does not return until the dialog closes. Rows other
    // than the three named actions carry the object name of the button to click.
    whenModalAppears([how](QWidget *modal) {
        if (how == u"enter")
            QTest::keyClick(modal, Qt::Key_Return);
        else if (how == u"escape")
            QTest::keyClick(modal, Qt::Key_Escape);
        else if (how == u"close")
            modal->close();
        else
            QTest::mouseClick(modal->findChild<QPushButton *>(how), Qt::LeftButton);
    });
    QTEST(dialog->exec(), "result");
    delete dialog;
}

void TestGatherDialogs::captchaLayout()
{
    TfrmCaptcha dialog(m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Security image"));
    // Designed at 120 dpi, shown at 96: every figure times 0.8.
    QCOMPARE(dialog.size(), QSize(306, 206));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const QPoint centre = dialog.screen()->availableGeometry().center();
    QVERIFY((dialog.frameGeometry().center() - centre).manhattanLength() <= 40);
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("bsSkinStdLabel2"));
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(13, 6, 276, 13));
    QCOMPARE(label->text(), QStringLiteral("Please enter the characters in the image"));
    QCOMPARE(dialog.EmbeddedWB1()->geometry(), QRect(13, 26, 276, 110));
    QCOMPARE(dialog.edtPassword()->geometry(), QRect(13, 146, 276, 14));
    QVERIFY(dialog.edtPassword()->text().isEmpty());
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOk"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QCOMPARE(ok->geometry(), QRect(54, 168, 81, 21));
    QCOMPARE(cancel->geometry(), QRect(142, 168, 81, 21));
    QCOMPARE(shownCaption(ok), QStringLiteral("Ok"));
    QCOMPARE(shownCaption(cancel), QStringLiteral("Cancel"));
    // The image area and the answer box have no caption to compare with, so it is only required
    // that they have some accessible text.
    for (QWidget *w : std::initializer_list<QWidget *> {dialog.EmbeddedWB1(), dialog.edtPassword()})
        QVERIFY(!accessibleText(w).isEmpty());
    for (QAbstractButton *w : std::initializer_list<QAbstractButton *> {ok, cancel})
        QCOMPARE(accessibleText(w), shownCaption(w));
    QCOMPARE(accessibleText(label), label->text());
}

void TestGatherDialogs::captchaTabOrder()
{
    TfrmCaptcha dialog(m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(QApplication::focusWidget(), dialog.edtPassword());
    // Typing the answer comes first, then the two buttons, and the image area last. The answer box
    // is repeated at the end to check the wrap.
    const QList<QWidget *> expected
        = {dialog.edtPassword(), dialog.findChild<QPushButton *>(QStringLiteral("btnOk")),
            dialog.findChild<QPushButton *>(QStringLiteral("btnCancel")), dialog.EmbeddedWB1(),
            dialog.edtPassword()};
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
}

void TestGatherDialogs::captchaReadsPageWhenShown()
{
    TfrmCaptcha dialog(m_window.get());
    // The address is escaped once before b and twice before c. Both must end up as a plain
    // ampersand; a single decoding pass would leave "&amp;amp;c=3" in the result.
    dialog.PageText = captchaPage("/img?a=1&amp;b=2&amp;amp;c=3");
    QVERIFY(dialog.RandomValue.isEmpty());
    // The spy has to exist before show(): this address has no scheme or host, and the signal is
    // expected by the time show() returns, with no wait in between.
    QSignalSpy finished(&dialog, &TfrmCaptcha::imageFinished);
    dialog.show();
    QCOMPARE(dialog.RandomValue, QByteArray("r-17"));
    QCOMPARE(dialog.SeedValue, QByteArray("golf clubs"));
    QCOMPARE(dialog.ImageUrl, QByteArray("/img?a=1&b=2&c=3"));
    QCOMPARE(finished.count(), 1);
}

void TestGatherDialogs::captchaShowsImage()
{
    TestHttpServer server;
    QVERIFY(server.isListening());
    // The route names only the path, and the request made below adds a query to it.
    server.route("/captcha.png",
        TestHttpResponse::page(png(200, 60)).withHeader("Content-Type", "image/png"));
    // Marker values that a download through the main window's own client would be likely to
    // overwrite; they are compared again after the image has arrived.
    m_window->MainStatusPanel->setText(QStringLiteral("before"));
    m_window->MainGauge->setValue(37);

    TfrmCaptcha dialog(m_window.get());
    dialog.PageText = captchaPage(server.url("/captcha.png?id=5&amp;size=2"));
    QSignalSpy finished(&dialog, &TfrmCaptcha::imageFinished);
    dialog.show();
    QVERIFY(finished.wait(5000));
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().target, QByteArray("/captcha.png?id=5&size=2"));
    const QPixmap shown = dialog.EmbeddedWB1()->pixmap();
    // At 200 by 60 the picture is smaller than the 276 by 110 area, so it must keep its own size
    // and not be stretched.
    QCOMPARE(shown.size(), QSize(200, 60));
    // The image comes through the dialog's own client: the program's status
    // line, gauge and work file know nothing of it.
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("before"));
    QCOMPARE(m_window->MainGauge->value(), 37);
    QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("test.html"))));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestGatherDialogs::captchaShrinksLargeImage()
{
    TestHttpServer server;
    server.route("/big.png", TestHttpResponse::page(png(600, 100)));
    TfrmCaptcha dialog(m_window.get());
    dialog.PageText = captchaPage(server.url("/big.png"));
    QSignalSpy finished(&dialog, &TfrmCaptcha::imageFinished);
    dialog.show();
    QVERIFY(finished.wait(5000));
    const QSize room = dialog.EmbeddedWB1()->contentsRect().size();
    const QSize shown = dialog.EmbeddedWB1()->pixmap().size();
    QCOMPARE(shown.width(), room.width());
    QVERIFY(shown.height() <= room.height());
    // Checks the 600 by 100 proportions without division, allowing one pixel of height for
    // rounding. For a width of 276 the exact height is 46: 27600 - 27600 = 0. A height of 45 gives
    // 600 and still passes, 44 gives 1200 and fails.
    QVERIFY(qAbs(shown.width() * 100 - shown.height() * 600) <= 600);
}

// Every row is an address that yields no picture. A target of "-" means the address column is used
// as it stands and the test server must see no request; otherwise the address is built from the
// target and exactly one request is expected.
void TestGatherDialogs::captchaLeavesAreaBlank_data()
{
    QTest::addColumn<QByteArray>("target"); // on the server; "-" for a fixed address
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("empty") << QByteArray("-") << QByteArray();
    QTest::newRow("relative") << QByteArray("-") << QByteArray("/captcha.png");
    QTest::newRow("no scheme") << QByteArray("-") << QByteArray("captcha.png?x=1");
    QTest::newRow("file") << QByteArray("-") << QByteArray("file:///etc/hostname");
    // No route is set up for this path, whereas the next row gets a reply whose body is HTML in
    // spite of the .png ending.
    QTest::newRow("not found") << QByteArray("/missing.png") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("/page.png") << QByteArray();
    QTest::newRow("refused") << QByteArray("-") << QByteArray("http://127.0.0.1:1/x.png");
}

void TestGatherDialogs::captchaLeavesAreaBlank()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, address);
    TestHttpServer server;
    server.route("/page.png", TestHttpResponse::page("<html>not a picture</html>"));
    if (target != "-")
        address = server.url(target);
    TfrmCaptcha dialog(m_window.get());
    dialog.PageText = captchaPage(address);
    QSignalSpy finished(&dialog, &TfrmCaptcha::imageFinished);
    dialog.show();
    // Some rows finish inside show(). Calling wait() then would look for a second signal and time
    // out, so the count is tested first.
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QVERIFY(dialog.EmbeddedWB1()->pixmap().isNull());
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
    // A missing picture neither closes the dialog nor raises a message; the area just stays empty.
    QVERIFY(dialog.isVisible());
    QCOMPARE(server.requestCount(), target == "-" ? 0 : 1);
}

void TestGatherDialogs::captchaEmptyAnswerIsRefused()
{
    QPointer<TfrmCaptcha> dialog = new TfrmCaptcha(m_window.get());
    dialog->PageText = captchaPage("");
    // Answers the notice in advance, so the first click on OK returns here without a box to close.
    MessageBox::answerNext(MessageBox::Ok);
    // Clicks OK twice in one run of the dialog: empty, which must leave it open, then with text,
    // which must close it.
    whenModalAppears([](QWidget *modal) {
        auto *ok = modal->findChild<QPushButton *>(QStringLiteral("btnOk"));
        QTest::mouseClick(ok, Qt::LeftButton);
        // Still open, with its values.
        QVERIFY(modal->isVisible());
        auto *self = qobject_cast<TfrmCaptcha *>(modal);
        QCOMPARE(self->RandomValue, QByteArray("r-17"));
        QTest::keyClicks(self->edtPassword(), QStringLiteral("x7k"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // The result 1 comes from the second click; had the empty answer been accepted, the checks
    // inside the callback would have failed first.
    QCOMPARE(dialog->exec(), 1);
    QCOMPARE(
        MessageBox::takeShownTexts(), QStringList {QStringLiteral("Please enter a password.")});
    QCOMPARE(dialog->edtPassword()->text(), QStringLiteral("x7k"));
    delete dialog;
}

// The same refusal, but with no scripted answer, so a real QMessageBox opens on top of the dialog
// and has to be closed by key.
void TestGatherDialogs::captchaEmptyAnswerRealNotice()
{
    QPointer<TfrmCaptcha> dialog = new TfrmCaptcha(m_window.get());
    dialog->PageText = captchaPage("");
    bool noticeSeen = false;
    whenModalAppears([&](QWidget *modal) {
        auto *ok = modal->findChild<QPushButton *>(QStringLiteral("btnOk"));
        // Registered before the click on OK, because that click does not return until the notice
        // has been closed.
        whenModalAppears([&](QWidget *box) {
            auto *message = qobject_cast<QMessageBox *>(box);
            noticeSeen = message && message->text() == u"Please enter a password.";
            QTest::keyClick(box, Qt::Key_Return);
            // Cancel is posted to the event loop so that this callback and the notice can finish
            // first. With the dialog as context object, the timer is dropped if the dialog has
            // already gone.
            QTimer::singleShot(0, modal,
                [modal] { modal->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click(); });
        });
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QCOMPARE(dialog->exec(), 2);
    QVERIFY(noticeSeen);
    delete dialog;
}

void TestGatherDialogs::captchaButtons_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("Ok") << "x7k"
                        << "btnOk" << 1;
    // Only a truly empty answer is refused: three blanks count as text and give 1 with no notice.
    QTest::newRow("Ok with blanks only") << "   "
                                         << "btnOk" << 1;
    QTest::newRow("Enter") << "x7k"
                           << "enter" << 1;
    QTest::newRow("Cancel after typing") << "x7k"
                                         << "btnCancel" << 2;
    // Cancel skips the empty check, so it closes with 2 and shows no message.
    QTest::newRow("Cancel empty") << ""
                                  << "btnCancel" << 2;
}

void TestGatherDialogs::captchaButtons()
{
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QPointer<TfrmCaptcha> dialog = new TfrmCaptcha(m_window.get());
    dialog->PageText = captchaPage("");
    whenModalAppears([&](QWidget *modal) {
        auto *self = qobject_cast<TfrmCaptcha *>(modal);
        QTest::keyClicks(self->edtPassword(), typed);
        // Return is sent to the answer box, not to a button, to show that it accepts the dialog
        // from where the user types.
        if (button == u"enter")
            QTest::keyClick(self->edtPassword(), Qt::Key_Return);
        else
            QTest::mouseClick(modal->findChild<QPushButton *>(button), Qt::LeftButton);
    });
    QTEST(dialog->exec(), "result");
    // Whatever the result, the answer box still holds what was typed.
    QCOMPARE(dialog->edtPassword()->text(), typed);
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
    delete dialog;
}

QTEST_MAIN(TestGatherDialogs)
#include "tst_gatherdialogs.moc"

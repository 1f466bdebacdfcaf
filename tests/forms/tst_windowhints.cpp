// The message box asks the window manager for a title bar without buttons,
// read as a window manager reads it: the _MOTIF_WM_HINTS property of the
// box's X11 window. CTest runs this under Xvfb on the xcb platform.

#include "FMain.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "WindowManagerHints.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace {

// Takes the first three of the 32-bit values the property holds, in the property's own order, so
// that values[0] to values[2] can be copied straight into it.
struct MotifHints
{
    quint32 flags = 0;
    quint32 functions = 0;
    quint32 decorations = 0;
};

// The window's _MOTIF_WM_HINTS as the X server holds it (none: not set).
std::optional<MotifHints> motifHints(QWidget *window)
{
    // Null when the application does not run on an X11 platform plugin; without the connection
    // there is no server to ask.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    xcb_connection_t *c = x11->connection();
    static constexpr char Name[] = "_MOTIF_WM_HINTS";
    // The 1 asks for an atom that already exists, so the test does not create the name itself. If
    // no client has interned it, the atom is 0, the property request below fails, and the result
    // is "not set". The length leaves out the literal's closing zero.
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof Name - 1, Name), nullptr);
    if (!atom)
        return std::nullopt;
    // Reads up to five 32-bit units from offset 0; the first 0 leaves the property in place on the
    // server.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c,
        xcb_get_property(c, 0, xcb_window_t(window->winId()), atom->atom, XCB_ATOM_ANY, 0, 5),
        nullptr);
    std::free(atom);
    std::optional<MotifHints> hints;
    // Three values of four bytes make the 12. A property that is not set gives a reply with format
    // 0 and no data, which fails here and leaves hints empty.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        // The values lie inside the reply's own memory, so they are copied out before the reply is
        // freed.
        const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply));
        hints = MotifHints {values[0], values[1], values[2]};
    }
    std::free(reply);
    return hints;
}

} // namespace

class TestWindowHints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBoxHasATitleWithoutButtons_data();
    void messageBoxHasATitleWithoutButtons();
    void mainWindowKeepsItsButtons();
};

void TestWindowHints::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class, so the tests below can count on
    // an X server.
    if (QGuiApplication::platformName() != u"xcb")
        QSKIP("needs an X11 display (CTest runs this test under Xvfb)");
}

void TestWindowHints::messageBoxHasATitleWithoutButtons_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("notice") << 0;
    QTest::newRow("question") << 1;
    QTest::newRow("save question") << 2;
}

void TestWindowHints::messageBoxHasATitleWithoutButtons()
{
    using namespace WindowManagerHints;
    QFETCH(int, kind);
    QTemporaryDir folder;
    TfrmMain window(folder.path() + QLatin1Char('/'), QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::optional<MotifHints> hints;
    QString title;
    bool seen = false;
    bool exposed = false;
    // The handler is registered first because the call that opens the box comes back only after
    // Escape has closed it. It just records: a failing QVERIFY in the lambda would leave only the
    // lambda, and before the key click it would leave the box open.
    whenModalAppears([&](QWidget *box) {
        seen = true;
        title = box->windowTitle();
        exposed = QTest::qWaitForWindowExposed(box);
        hints = motifHints(box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    const QString text = QStringLiteral("Are you sure do you want to delete all?");
    if (kind == 0)
        window.msgMain->notice(text);
    else if (kind == 1)
        window.msgMain->question(text);
    else
        window.msgMain->saveQuestion(text);
    MessageBox::takeShownTexts();
    QVERIFY(seen);
    QVERIFY(exposed);
    QCOMPARE(title, QStringLiteral("Information"));
    QVERIFY(hints.has_value());
    // Both hints are given: the window manager draws what the decorations
    // say and offers what the functions say.
    QCOMPARE(hints->flags & (FunctionsHint | DecorationsHint), FunctionsHint | DecorationsHint);
    QCOMPARE(hints->decorations & (DecorationBorder | DecorationTitle),
        DecorationBorder | DecorationTitle);
    // DecorationAll must be clear too: by the Motif convention it turns the other bits into a list
    // of what to leave out, and the border and title bits checked above would then mean the
    // opposite.
    QCOMPARE(hints->decorations & (DecorationAll | DecorationMenu | DecorationMinimize
                 | DecorationMaximize),
        0u);
    QCOMPARE(hints->functions & (FunctionAll | FunctionClose | FunctionMinimize | FunctionMaximize),
        0u);
    QVERIFY(hints->functions & FunctionMove);
}

void TestWindowHints::mainWindowKeepsItsButtons()
{
    using namespace WindowManagerHints;
    QTemporaryDir folder;
    TfrmMain window(folder.path() + QLatin1Char('/'), QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::optional<MotifHints> hints = motifHints(&window);
    // The main window has its system menu, minimise, maximise and close.
    QVERIFY(hints.has_value());
    // An absent flag is accepted, since the window manager then applies its own defaults. With the
    // flag set, closing must be offered, either by name or through FunctionAll.
    QVERIFY(!(hints->flags & FunctionsHint) || (hints->functions & FunctionAll)
        || (hints->functions & FunctionClose));
    // Comparing with the whole mask asks for both buttons; a plain non-zero test would pass with
    // just one of them.
    QVERIFY(!(hints->flags & DecorationsHint) || (hints->decorations & DecorationAll)
        || (hints->decorations & (DecorationMinimize | DecorationMaximize))
            == (DecorationMinimize | DecorationMaximize));
}

QTEST_MAIN(TestWindowHints)
#include "tst_windowhints.moc"

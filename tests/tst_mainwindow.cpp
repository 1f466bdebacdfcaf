/*
 * Drives the real main window through its child widgets and compares the texts, geometry, rows and
 * message boxes that result. A new window is built and shown before each test and each data row,
 * and destroyed afterwards, while one temporary folder serves them all. Message boxes are handled
 * in two ways: an answer is queued with MessageBox::answerNext and the question read back from
 * takeShownTexts, or whenModalAppears gets code that acts on the open box. Either must be set up
 * before the click or call that opens the box, since that call returns only when the box has been
 * answered. Children are found by object name, so renaming a widget breaks these tests.
 */
#include "AccessibleNames.h"
#include "ErrorReport.h"
#include "FMain.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "TestUtils.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and around each row of a test that
    // has data.
    void init();
    void cleanup();

    void startState();
    void layoutMatchesTheDesign();
    void bannerIsCentredOnResize_data();
    void bannerIsCentredOnResize();
    void noticeClosesWithOkEnterOrEscape_data();
    void noticeClosesWithOkEnterOrEscape();
    void questionAnswers_data();
    void questionAnswers();
    void selectAllAndClearSelection();
    void deleteSelected_data();
    void deleteSelected();
    void deleteAll_data();
    void deleteAll();
    void numberingAfterDeletion();
    void windowOpensCentred();
    void messageBoxHasNoTitleBarButtons_data();
    void messageBoxHasNoTitleBarButtons();
    void messageBoxButtonsOkThenCancel_data();
    void messageBoxButtonsOkThenCancel();
    void messageBoxKeepsTheTextOnOneLine_data();
    void messageBoxKeepsTheTextOnOneLine();
    void linkLabelsFitTheirText_data();
    void linkLabelsFitTheirText();
    void launcherFailuresGoToTheErrorReport_data();
    void launcherFailuresGoToTheErrorReport();

private:
    // Looks in the present window at each call. Some tests replace m_window, and a pointer fetched
    // before that would dangle.
    template<typename T> T *child(const char *name) { return childNamed<T>(m_window.get(), name); }
    void fill(int rows);

    // Lives as long as the test object, so a file left here is seen by the windows of later tests.
    // It is declared before the window and therefore outlives it.
    QTemporaryDir m_folder;
    std::unique_ptr<TfrmMain> m_window;
};

void TestMainWindow::init()
{
    // Drops texts that an earlier test left behind, so that a test compares only the questions it
    // caused itself.
    MessageBox::takeShownTexts();
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    m_window->show();
    // Sizes and mouse clicks can be relied on only once the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup()
{
    m_window.reset();
    // An answer that no box used up would be given to the first box of a later test, so it has to
    // fail here.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

// Adds phrases numbered from 1 and refreshes the count text once at the end. With 0 it adds
// nothing but still refreshes the text.
void TestMainWindow::fill(int rows)
{
    for (int i = 0; i < rows; ++i)
        m_window->AddKeywordRow("phrase " + QByteArray::number(i + 1), "");
    m_window->ShowItemCount();
}

void TestMainWindow::startState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tarvello"));
    QCOMPARE(m_window->MainStatusPanel->text(), QString());
    QCOMPARE(m_window->bsSkinStatusPanel1->text(), QStringLiteral("Main Keyword: "));
    // Before any count the text is singular. After fill has called ShowItemCount, the deletion
    // tests expect "0 items listed" for an empty table.
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("0 item listed"));
    QCOMPARE(m_window->MainGauge->value(), 0);
    QCOMPARE(m_window->MainGauge->maximum(), 100);
    QCOMPARE(m_window->MainGauge->text(), QStringLiteral("0%"));
    QCOMPARE(child<QLabel>("lblLink1URL")->text(), QStringLiteral("Google"));
    QCOMPARE(child<QLabel>("lblLink2URL")->text(), QStringLiteral("Google"));
    QCOMPARE(shownCaption(child<QPushButton>("btnGatherData")), QStringLiteral("Gather Data"));
    // No column is sorted yet: -1 lies outside the column indexes 0 to 5.
    QCOMPARE(SortColumn, -1);
    QCOMPARE(SortAscending, true);
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    QCOMPARE(m_window->SearchMode, 0);
    QVERIFY(m_window->MainKeyword.isEmpty());
    // This pointer lives outside the window object and must name the window that init has just
    // made.
    QCOMPARE(frmMain, m_window.get());
    auto *banner = child<QWidget>("panBanner");
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->height(), 65);
    QCOMPARE(child<QTableView>("lvwItems")->model()->rowCount(), 0);
}

void TestMainWindow::layoutMatchesTheDesign()
{
    QCOMPARE(m_window->size(), QSize(644, 455));
    struct Expected
    {
        const char *name;
        const char *caption;
        QRect geometry;
    };
    // Rectangles are relative to each button's parent panel, so both groups start near the left
    // edge. The order of the entries is also the expected tab order.
    const Expected buttons[] = {
        {"btnMainKeyword", "Main Keyword", {7, 7, 99, 20}},
        // Two pixels wider than designed, so that its caption fits.
        {"btnGatherKeyword", "Gather Keywords", {109, 7, 100, 20}},
        {"btnAddKeyword", "Add Keywords", {210, 7, 99, 20}},
        {"btnGatherData", "Gather Data", {312, 7, 98, 20}},
        {"btnSaveResults", "Save Results", {414, 7, 98, 20}},
        {"btnMakeMoney", "Make Money", {516, 7, 98, 20}},
        {"bsSkinButton1", "Select All", {9, 7, 100, 20}},
        {"bsSkinButton2", "Clear Selection", {112, 7, 100, 20}},
        {"bsSkinButton3", "Delete Selected", {215, 7, 100, 20}},
        {"bsSkinButton4", "Delete All", {319, 7, 99, 20}},
    };
    QWidget *previous = nullptr;
    for (const Expected &e : buttons) {
        auto *b = child<QPushButton>(e.name);
        QCOMPARE(shownCaption(b), QLatin1String(e.caption));
        QCOMPARE(b->geometry(), e.geometry);
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(accessibleText(b), QLatin1String(e.caption));
        // Tab order is compared only between entries with the same parent; where the list passes
        // from one panel to the next, the check is skipped.
        if (previous && previous->parentWidget() == b->parentWidget())
            QCOMPARE(previous->nextInFocusChain(), b);
        previous = b;
    }
    QCOMPARE(child<QWidget>("bsSkinPanel1")->height(), 33);
    QCOMPARE(child<QWidget>("bsSkinPanel4")->height(), 54);
    QCOMPARE(child<QWidget>("bsSkinStatusBar1")->height(), 17);
    QCOMPARE(child<QWidget>("bsSkinStatusPanel1")->width(), 160);
    QCOMPARE(child<QWidget>("SecondStatusPanel")->width(), 82);
    QCOMPARE(child<QWidget>("MainGauge")->width(), 130);

    auto *table = child<QTableView>("lvwItems");
    // Both arrays follow the column order, beginning with the number column.
    const int widths[] = {49, 132, 132, 104, 104, 104};
    const char *captions[] = {"No", "Keywords", "Searches", "Google", "Yahoo", "Msn"};
    for (int c = 0; c < 6; ++c) {
        QCOMPARE(table->columnWidth(c), widths[c]);
        QCOMPARE(
            table->model()->headerData(c, Qt::Horizontal).toString(), QLatin1String(captions[c]));
    }
    QVERIFY(table->showGrid());
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->horizontalHeader()->sectionsClickable());

    // The second link keeps its right edge 18 from the panel's right edge.
    auto *panel = child<QWidget>("bsSkinPanel4");
    auto *link2 = child<QWidget>("lblLink2URL");
    // right() is the last pixel inside the widget, hence the extra 1: in a panel 644 wide a link
    // with right() 625 leaves 644 - 625 - 1 = 18.
    QCOMPARE(panel->width() - link2->geometry().right() - 1, 18);
    m_window->resize(900, 500);
    // The new layout may arrive only with later events, so the comparison is repeated until it
    // holds or times out.
    QTRY_COMPARE(panel->width() - link2->geometry().right() - 1, 18);
    QCOMPARE(child<QWidget>("lblLink1URL")->geometry().topLeft(), QPoint(13, 32));
}

void TestMainWindow::bannerIsCentredOnResize_data()
{
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("design") << QSize(644, 455);
    QTest::newRow("wide") << QSize(1001, 600);
    // An odd width shows the rounding: 645 / 2 and 644 / 2 are both 322, so the picture stays
    // where it was.
    QTest::newRow("odd") << QSize(645, 455);
    // The position may become negative: in a panel 80 wide, a picture 105 wide starts at 40 - 52 =
    // -12 and is cut on both sides.
    QTest::newRow("narrower than the picture") << QSize(80, 300);
}

void TestMainWindow::bannerIsCentredOnResize()
{
    QFETCH(QSize, windowSize);
    auto *panel = child<QWidget>("panBanner");
    auto *img = child<QWidget>("imgBanner");
    auto *gif = child<QWidget>("gifBanner");
    m_window->resize(windowSize);
    // The window system may apply the size late, and the positions below make sense only after
    // that.
    QTRY_COMPARE(m_window->size(), windowSize);
    // Each half is divided on its own.
    QCOMPARE(img->x(), panel->width() / 2 - img->width() / 2);
    QCOMPARE(img->y(), panel->height() / 2 - img->height() / 2);
    QCOMPARE(gif->x(), panel->width() / 2 - gif->width() / 2);
    QCOMPARE(panel->height(), 65);
    if (windowSize == QSize(644, 455)) {
        // The halves are divided separately: (644 - 105) / 2 would give 269.
        QCOMPARE(panel->width(), 644);
        QCOMPARE(img->width(), 105);
        // 644 / 2 is 322 and 105 / 2 is 52, which leaves 270.
        QCOMPARE(img->x(), 270);
    }
}

void TestMainWindow::noticeClosesWithOkEnterOrEscape_data()
{
    QTest::addColumn<int>("key"); // 0: click OK
    QTest::newRow("OK button") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TestMainWindow::noticeClosesWithOkEnterOrEscape()
{
    QFETCH(int, key);
    QString title, text;
    int buttonCount = -1;
    // The code runs while notice waits for its answer, so it has to be registered first. It can
    // fill local variables by reference because notice returns before they go out of scope.
    whenModalAppears([&](QWidget *box) {
        title = box->windowTitle();
        // This is the object name that QMessageBox gives to its own text label.
        text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
        buttonCount = int(box->findChild<QDialogButtonBox *>()->buttons().size());
        QVERIFY(box->findChild<QDialogButtonBox *>()->centerButtons());
        if (key == 0)
            QTest::mouseClick(
                box->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key(key));
    });
    // A notice returns 1 however it is closed, Escape included, as there is nothing to refuse.
    QCOMPARE(m_window->msgMain->notice(QStringLiteral("You don't have any data to save.")), 1);
    QCOMPARE(title, QStringLiteral("Information"));
    QCOMPARE(text, QStringLiteral("You don't have any data to save."));
    QCOMPARE(buttonCount, 1);
}

void TestMainWindow::questionAnswers_data()
{
    QTest::addColumn<QString>("how");
    // OK gives 1 and Cancel gives 2. Escape and closing the box count as Cancel, so a question
    // that is dismissed never confirms anything.
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "ok" << 1;
    QTest::newRow("Enter") << "enter" << 1;
    QTest::newRow("Cancel") << "cancel" << 2;
    QTest::newRow("Escape") << "escape" << 2;
    QTest::newRow("closed") << "close" << 2;
}

void TestMainWindow::questionAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QStringList captions;
    whenModalAppears([&](QWidget *box) {
        for (QAbstractButton *b : box->findChild<QDialogButtonBox *>()->buttons())
            captions << shownCaption(b);
        if (how == QLatin1String("ok"))
            QTest::mouseClick(
                box->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(
                box->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    QCOMPARE(m_window->msgMain->question(QStringLiteral("Are you sure do you want to delete all?")),
        result);
    // The captions are sorted because only their presence matters here; their order on screen has
    // a test of its own.
    captions.sort();
    QCOMPARE(captions, QStringList({QStringLiteral("Cancel"), QStringLiteral("OK")}));
}

void TestMainWindow::selectAllAndClearSelection()
{
    auto *model = m_window->items();
    QTest::mouseClick(child<QPushButton>("bsSkinButton1"), Qt::LeftButton); // empty: nothing
    // Selecting all in an empty table does not even refresh the count, so the singular start text
    // stays.
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("0 item listed"));
    fill(3);
    QTest::mouseClick(child<QPushButton>("bsSkinButton1"), Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        QVERIFY(model->isChecked(i));
    QTest::mouseClick(child<QPushButton>("bsSkinButton2"), Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!model->isChecked(i));
    // Both buttons act at once, without asking.
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestMainWindow::deleteSelected_data()
{
    QTest::addColumn<int>("rows");
    // The answer uses the result codes of the question box, 1 for OK and 2 for Cancel.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<QString>("countText");
    // The question is asked even when the table is empty, so these rows also need a queued answer.
    QTest::newRow("empty, OK") << 0 << 1 << 0 << "0 items listed";
    QTest::newRow("empty, Cancel") << 0 << 2 << 0 << "0 items listed";
    QTest::newRow("filled, OK") << 4 << 1 << 2 << "2 items listed";
    QTest::newRow("filled, Cancel") << 4 << 2 << 4 << "4 items listed";
}

void TestMainWindow::deleteSelected()
{
    QFETCH(int, rows);
    QFETCH(int, answer);
    QFETCH(int, remaining);
    QFETCH(QString, countText);
    fill(rows);
    auto *model = m_window->items();
    // Checks the rows numbered 2 and 3. An empty table has no such rows, so the step is left out
    // there.
    if (rows) {
        model->setChecked(1, true);
        model->setChecked(2, true);
    }
    // The click runs the handler to its end, including the question, so the answer has to be
    // waiting already.
    MessageBox::answerNext(answer);
    QTest::mouseClick(child<QPushButton>("bsSkinButton3"), Qt::LeftButton);
    QCOMPARE(MessageBox::takeShownTexts(),
        QStringList {"Are you sure do you want to delete the selected keywords?"});
    QCOMPARE(model->count(), remaining);
    QCOMPARE(m_window->SecondStatusPanel->text(), countText);
    // The survivors keep their old numbers 1 and 4; deleting does not renumber.
    if (rows && answer == 1) {
        QCOMPARE(model->caption(0), QByteArrayView("1"));
        QCOMPARE(model->caption(1), QByteArrayView("4"));
    }
}

void TestMainWindow::deleteAll_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("remaining");
    QTest::newRow("empty, OK") << 0 << 1 << 0;
    QTest::newRow("filled, OK") << 3 << 1 << 0;
    QTest::newRow("filled, Cancel") << 3 << 2 << 3;
}

void TestMainWindow::deleteAll()
{
    QFETCH(int, rows);
    QFETCH(int, answer);
    QFETCH(int, remaining);
    // No row is checked, so the deletion cannot depend on check marks.
    fill(rows);
    MessageBox::answerNext(answer);
    QTest::mouseClick(child<QPushButton>("bsSkinButton4"), Qt::LeftButton);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList {"Are you sure do you want to delete all?"});
    QCOMPARE(m_window->items()->count(), remaining);
    // The count is written from the rows that are left, so after Cancel it still reads "3 items
    // listed".
    QCOMPARE(m_window->SecondStatusPanel->text(),
        QString::number(remaining) + QStringLiteral(" items listed"));
}

void TestMainWindow::numberingAfterDeletion()
{
    fill(3);
    m_window->items()->setChecked(0, true);
    // The real question box, answered with OK.
    whenModalAppears([](QWidget *box) { QTest::keyClick(box, Qt::Key_Return); });
    QTest::mouseClick(child<QPushButton>("bsSkinButton3"), Qt::LeftButton);
    // Two rows are left, numbered 2 and 3, and the new one takes count plus one, so 3 appears
    // twice.
    m_window->AddKeywordRow("new", "");
    m_window->ShowItemCount();
    auto *model = m_window->items();
    QCOMPARE(model->count(), 3);
    QCOMPARE(model->caption(0), QByteArrayView("2"));
    QCOMPARE(model->caption(1), QByteArrayView("3"));
    QCOMPARE(model->caption(2), QByteArrayView("3"));
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("3 items listed"));
    auto *table = child<QTableView>("lvwItems");
    // Reads the Keywords column through the table's own model, which shows that the view displays
    // the same rows the window filled.
    QCOMPARE(table->model()->data(table->model()->index(2, 1)).toString(), QStringLiteral("new"));
}

void TestMainWindow::windowOpensCentred()
{
    // The window from init is already on screen, so another is built here and its position read
    // before it is shown.
    m_window.reset();
    m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
    const QRect screen = m_window->screen()->availableGeometry();
    // Placed before it is first shown, when the frame is not yet known.
    QVERIFY(qAbs(m_window->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(m_window->geometry().center().y() - screen.center().y()) <= 1);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->size(), QSize(644, 455));
    // The frame with its title bar now counts too, so 3 pixels are allowed where rounding alone
    // needed 1.
    QVERIFY(qAbs(m_window->frameGeometry().center().x() - screen.center().x()) <= 3);
    QVERIFY(qAbs(m_window->frameGeometry().center().y() - screen.center().y()) <= 3);
}

void TestMainWindow::messageBoxHasNoTitleBarButtons_data()
{
    QTest::addColumn<bool>("question");
    QTest::newRow("notice") << false;
    QTest::newRow("question") << true;
}

void TestMainWindow::messageBoxHasNoTitleBarButtons()
{
    QFETCH(bool, question);
    Qt::WindowFlags flags;
    whenModalAppears([&](QWidget *box) {
        // The flags are taken while the box is open and compared after it has closed.
        flags = box->windowFlags();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    const QString text = QStringLiteral("Are you sure do you want to delete all?");
    // Escape ends both kinds of box, but a question reports 2 and a notice 1.
    QCOMPARE(question ? m_window->msgMain->question(text) : m_window->msgMain->notice(text),
        question ? 2 : 1);
    QVERIFY2(flags.testFlag(Qt::WindowTitleHint), qPrintable(QString::number(flags.toInt(), 16)));
    QVERIFY2(
        flags.testFlag(Qt::CustomizeWindowHint), qPrintable(QString::number(flags.toInt(), 16)));
    // With the customize hint Qt adds no title bar hints by default, so each of these buttons
    // appears only if its flag is set. The failing flag is printed in hex.
    for (Qt::WindowType button :
        {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
            Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        QVERIFY2(!flags.testFlag(button), qPrintable(QString::number(int(button), 16)));
}

namespace {

// A desktop whose dialogs put the buttons in another order.
class ButtonLayoutStyle : public QProxyStyle
{
public:
    // QProxyStyle takes ownership of the base style, so the caller must not delete it or use it
    // elsewhere.
    ButtonLayoutStyle(QStyle *base, int layout)
        : QProxyStyle(base)
        , m_layout(layout)
    { }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *data) const override
    {
        // Only the button order is replaced. Other hints come from the base style, so the box
        // otherwise looks as it does on this desktop.
        if (hint == SH_DialogButtonLayout)
            return m_layout;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int m_layout;
};

} // namespace

void TestMainWindow::messageBoxButtonsOkThenCancel_data()
{
    // Says where the button order comes from: empty leaves the desktop as it is, "style" swaps the
    // application style, and "skin" adds a style sheet rule.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("layout");
    QTest::newRow("this desktop") << "" << -1;
    // GNOME and macOS layouts normally put Cancel to the left of OK, so these rows fail if the box
    // simply follows the desktop.
    QTest::newRow("GNOME order from the desktop") << "style" << int(QDialogButtonBox::GnomeLayout);
    QTest::newRow("macOS order from the desktop") << "style" << int(QDialogButtonBox::MacLayout);
    QTest::newRow("GNOME order from a skin") << "skin" << int(QDialogButtonBox::GnomeLayout);
}

void TestMainWindow::messageBoxButtonsOkThenCancel()
{
    QFETCH(QString, how);
    QFETCH(int, layout);
    const QString styleName = QApplication::style()->name();
    const QString skin = qApp->styleSheet();
    // Style and style sheet belong to the whole application. The guard puts them back even when a
    // check fails and returns early, since later tests would otherwise run with the changed order.
    const auto restore = qScopeGuard([&] {
        QApplication::setStyle(styleName);
        qApp->setStyleSheet(skin);
    });
    // The proxy gets a newly created base, because setStyle deletes the style it replaces. The
    // style sheet rule is added at the end, so the rest of the skin stays in force.
    if (how == u"style")
        QApplication::setStyle(new ButtonLayoutStyle(QStyleFactory::create(styleName), layout));
    else if (how == u"skin")
        qApp->setStyleSheet(
            skin + QStringLiteral("\nQDialogButtonBox { button-layout: %1; }").arg(layout));

    // Stays at -1 if the box never opened, which the check before the comparison catches.
    int okX = -1, cancelX = -1;
    QStringList order;
    whenModalAppears([&](QWidget *box) {
        okX = box->findChild<QPushButton *>(QStringLiteral("btnOk"))->x();
        cancelX = box->findChild<QPushButton *>(QStringLiteral("btnCancel"))->x();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(
        m_window->msgMain->question(QStringLiteral("Are you sure do you want to delete all?")), 2);
    QVERIFY(okX >= 0);
    QVERIFY2(
        okX < cancelX, qPrintable(QStringLiteral("OK at %1, Cancel at %2").arg(okX).arg(cancelX)));
}

void TestMainWindow::messageBoxKeepsTheTextOnOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wraps");
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Text lengths are taken from the real screen width, so the rows mean the same on any display.
    const int room = screen->availableGeometry().width();
    // Asks for the font Qt uses for message box labels, which can differ from the application's
    // general font.
    const QFontMetrics metrics(QApplication::font("QMessageBoxLabel"));
    const auto sized = [&](double share) {
        QString text = QStringLiteral("Please");
        // Adds whole phrases until the share is reached, so the text ends at or slightly above it:
        // with 1000 pixels and 0.66, at the first width of 660 or more.
        while (metrics.horizontalAdvance(text) < room * share)
            text += QStringLiteral(" enter a main keyword");
        return text;
    };
    QTest::newRow("notice of the Gather Data run")
        << QStringLiteral("You need add keywords to gather data from search engines.") << false;
    QTest::newRow("two thirds of the screen") << sized(0.66) << false;
    QTest::newRow("wider than the screen") << sized(1.3) << true;
}

void TestMainWindow::messageBoxKeepsTheTextOnOneLine()
{
    QFETCH(QString, text);
    QFETCH(bool, wraps);
    QRect box, screen;
    QLabel *shown = nullptr;
    // Starts as the opposite of what is expected, so the comparison fails if the box never
    // appeared.
    bool wrapped = !wraps;
    int labelWidth = 0, labelHeight = 0, advance = 0, lineHeight = 0;
    whenModalAppears([&](QWidget *w) {
        box = w->frameGeometry();
        screen = w->screen()->availableGeometry();
        shown = w->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        wrapped = shown->wordWrap();
        labelWidth = shown->width();
        labelHeight = shown->height();
        // Measured with the label's own font, since this width decides whether the text fits.
        advance = shown->fontMetrics().horizontalAdvance(text);
        lineHeight = shown->fontMetrics().height();
        QTest::keyClick(w, Qt::Key_Return);
    });
    QCOMPARE(m_window->msgMain->notice(text), 1);
    QCOMPARE(wrapped, wraps);
    // This holds for the longest text as well: it has to wrap instead of pushing the box past the
    // screen edge.
    QVERIFY2(box.width() <= screen.width(), qPrintable(QString::number(box.width())));
    QVERIFY(qAbs(box.center().x() - screen.center().x()) <= 3);
    if (!wraps) {
        // One line, the whole of it.
        QVERIFY2(labelWidth >= advance,
            qPrintable(QStringLiteral("%1 < %2").arg(labelWidth).arg(advance)));
        // Less than two line heights means one line, with some room for margins.
        QVERIFY(labelHeight < 2 * lineHeight);
    } else {
        QVERIFY(labelHeight >= 2 * lineHeight);
    }
}

void TestMainWindow::linkLabelsFitTheirText_data()
{
    QTest::addColumn<QString>("name1");
    QTest::addColumn<QString>("name2");
    QTest::newRow("long names") << "Visit our very long partner site name here"
                                << "And a second partner with a long name";
    QTest::newRow("short names") << "Go"
                                 << "Us";
    // Empty names mean that no settings file is written and the window from init is tested with
    // its default link texts.
    QTest::newRow("default") << ""
                             << "";
}

void TestMainWindow::linkLabelsFitTheirText()
{
    QFETCH(QString, name1);
    QFETCH(QString, name2);
    if (!name1.isEmpty()) {
        // The window from init was made before this file existed, so another one has to be built
        // after it is written.
        QVERIFY(writeTestFile(m_folder.filePath(QStringLiteral("dbconfig.dat")),
            "[Settings]\r\nLink1Name=" + name1.toUtf8() + "\r\nLink2Name=" + name2.toUtf8()
                + "\r\n"));
        // The old window goes first; otherwise the new one would be built while the old one still
        // exists.
        m_window.reset();
        m_window = std::make_unique<TfrmMain>(m_folder.path() + QLatin1Char('/'));
        m_window->resize(900, 455);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The folder is shared by all tests, and later windows would take these names as well.
        QFile::remove(m_folder.filePath(QStringLiteral("dbconfig.dat")));
    } else {
        name1 = name2 = QStringLiteral("Google");
    }
    auto *panel = child<QWidget>("bsSkinPanel4");
    auto *link1 = child<QLabel>("lblLink1URL");
    auto *link2 = child<QLabel>("lblLink2URL");
    QCOMPARE(link1->text(), name1);
    QCOMPARE(link2->text(), name2);
    for (QLabel *link : {link1, link2}) {
        const int advance = link->fontMetrics().horizontalAdvance(link->text());
        // A narrower label would cut off its text. The upper limit of 8 extra pixels keeps the
        // label from spreading over blank space beside the words.
        QVERIFY2(link->width() >= advance && link->width() <= advance + 8,
            qPrintable(QStringLiteral("%1 wide for a text of %2").arg(link->width()).arg(advance)));
        QCOMPARE(link->y(), 32);
    }
    QCOMPARE(link1->x(), 13);
    QCOMPARE(panel->width() - link2->geometry().right() - 1, 18);
    // After growing by 37 pixels, the second link must have moved along with the right edge of the
    // panel.
    m_window->resize(m_window->width() + 37, m_window->height());
    QTRY_COMPARE(panel->width() - link2->geometry().right() - 1, 18);
}

void TestMainWindow::launcherFailuresGoToTheErrorReport_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QByteArray>("address");
    // The expected address is joined from the affiliate host and the id set in the test, while the
    // banner opens its configured address unchanged.
    QTest::newRow("Make Money") << QByteArray("btnMakeMoney")
                                << QByteArray("http://127.0.0.1:8075/partner7");
    QTest::newRow("banner") << QByteArray("imgBanner") << QByteArray("http://127.0.0.1:9/ad");
}

void TestMainWindow::launcherFailuresGoToTheErrorReport()
{
    QFETCH(QByteArray, control);
    QFETCH(QByteArray, address);
    QStringList reports;
    // Both callbacks are set for the whole program, not for one window, and they refer to local
    // lists. They must be taken out again before this function ends.
    ErrorReport::setHandler([&](const QString &what) { reports << what; });
    QByteArrayList opened;
    TfrmMain::setBrowserLauncher([&](const QByteArray &url) -> bool {
        // The address is noted before the exception, which shows that the click got as far as the
        // launcher.
        opened << url;
        // An exception must not escape into Qt's event handling, so the window has to catch it and
        // pass its text to the error report.
        throw std::runtime_error("The registry value is not text");
    });
    const auto restore = qScopeGuard([] {
        TfrmMain::setBrowserLauncher({});
        ErrorReport::setHandler({});
    });
    // These values are changed on a finished window, so the click has to read them when it happens
    // and not use a copy from the start.
    m_window->configuration().AffiliateId = "partner7";
    m_window->configuration().BannerUrl = "http://127.0.0.1:9/ad";
    m_window->network().hosts.affiliate = "127.0.0.1:8075";
    auto *widget = child<QWidget>(control.constData());
    // A point close to the corner, which lies inside the button as well as the banner picture.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(opened, QByteArrayList {address});
    QCOMPARE(reports, QStringList {QStringLiteral("The registry value is not text")});
    // The window goes on.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3));
    // The second click is reported again, so the first failure has not switched off the control or
    // the report.
    QCOMPARE(reports.size(), 2);
    QVERIFY(m_window->isVisible());
}

// Creates a QApplication, which the widgets need; the core application used for the model tests
// would not do.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

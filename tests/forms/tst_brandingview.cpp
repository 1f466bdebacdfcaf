// The banner panel and the branding pictures on their own: the branding files
// give the picture's bytes under the name its setting gives, the panel
// decodes and shows it.

#include "BrandingFiles.h"
#include "BrandingView.h"
#include "TestPictures.h"
#include "TestUtils.h"

#include <QLabel>
#include <QMovie>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

// Each test gets a new temporary folder and a new panel from init(), and cleanup() discards them.
// Qt Test calls this pair around each data row as well, so no picture or hidden state carries
// over.
class TestBrandingView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bannerPictures_data();
    void bannerPictures();
    void noBannerHidesThePanel_data();
    void noBannerHidesThePanel();
    void iconHasEverySize();
    void damagedIconIsAnError();

private:
    // Ends in a slash because file names are appended to it directly.
    QString folder() const { return m_dir->path() + QLatin1Char('/'); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BrandingView> m_view;
    // Both labels are children of m_view, which deletes them. The pointers are valid from init()
    // until cleanup() resets the view, so they must not be deleted or used outside that span.
    QLabel *m_still = nullptr;
    QLabel *m_animated = nullptr;
};

void TestBrandingView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_view = std::make_unique<BrandingView>();
    // The starting sizes differ from those of the test pictures, so the size checks pass only if
    // showBanner() really adapts the panel and the label.
    m_view->resize(640, 65);
    m_still = new QLabel(m_view.get());
    m_still->setGeometry(270, 5, 105, 55);
    m_animated = new QLabel(m_view.get());
    m_view->setPictureLabels(m_still, m_animated);
    // A child widget counts as visible only while its parent is shown. Showing the panel here also
    // gives noBannerHidesThePanel() something to hide.
    m_view->show();
}

void TestBrandingView::cleanup()
{
    m_view.reset();
    m_dir.reset();
}

// The bytes are always stored as dbimg.dat, so the format and the name in error messages have to
// come from the setting. An error text is the beginning of the expected exception message.
void TestBrandingView::bannerPictures_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: shown
    QTest::addColumn<bool>("animated");
    // The setting may be a full path with backslashes.
    QTest::newRow("bmp") << QByteArray("C:\\pics\\b.bmp") << picture("BMP", {40, 20}) << QString()
                         << false;
    QTest::newRow("jpeg") << QByteArray("b.JPEG") << picture("JPEG", {40, 20}) << QString()
                          << false;
    QTest::newRow("gif") << QByteArray("anim.gif")
                         << readTestFile(QStringLiteral(TARVELLO_TEST_DATA "/branding/banner.gif"))
                         << QString() << true;
    // The bytes are a valid PNG, so it is the format that gets refused and not a failed decode.
    QTest::newRow("png is no banner format")
        << QByteArray("b.png") << picture("PNG", {40, 20})
        << QStringLiteral("unsupported picture format") << false;
    QTest::newRow("damaged bmp") << QByteArray("b.bmp") << QByteArray("not a picture")
                                 << QStringLiteral("The banner picture b.bmp is damaged") << false;
    // The last part of the path is "..", which cannot serve as a file name even though the picture
    // itself is good.
    QTest::newRow("names no file")
        << QByteArray("pics/..") << picture("BMP", {40, 20})
        << QStringLiteral("The banner setting names no file: pics/..") << false;
}

void TestBrandingView::bannerPictures()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(bool, animated);
    QVERIFY(writeTestFile(folder() + QStringLiteral("dbimg.dat"), bytes));
    const std::optional<BrandingPicture> banner = readBannerPicture(folder(), setting);
    // Reading succeeds for the bad rows too. Damage, a wrong format or an unusable name is
    // reported later, by showBanner().
    QVERIFY(banner);
    // dbimg.dat has its own name again, whatever comes of it.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList {QStringLiteral("dbimg.dat")});
    QString thrown;
    // The exception is caught here so that its text can be compared, and so that an unexpected one
    // fails with its message.
    try {
        m_view->showBanner(banner);
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
        return;
    }
    QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
    QVERIFY(m_view->isVisible());
    QLabel *shown = animated ? m_animated : m_still;
    QVERIFY(shown->isVisible());
    QVERIFY((animated ? m_still : m_animated)->isHidden());
    // Decoding the bytes separately gives the expected size without relying on the panel. The
    // check after it keeps an undecodable test picture from passing as size 0.
    const QSize size = QImage::fromData(bytes).size();
    QVERIFY(!size.isEmpty());
    QCOMPARE(shown->size(), size);
    // The panel takes its height from the picture plus 10 pixels: a 40 by 20 picture makes it 30
    // high. Centred in a width of 640, that label starts at x 300.
    QCOMPARE(m_view->height(), size.height() + 10);
    // In the middle of the panel.
    QCOMPARE(shown->geometry().center().x(), m_view->rect().center().x());
    if (animated)
        QVERIFY(m_animated->movie());
    else
        QVERIFY(!m_still->pixmap().isNull());
}

// A banner needs both a setting and dbimg.dat. Each row leaves out one of them, and either way
// there is no value rather than an error.
void TestBrandingView::noBannerHidesThePanel_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<bool>("file");
    QTest::newRow("no setting") << QByteArray() << true;
    QTest::newRow("no dbimg.dat") << QByteArray("b.bmp") << false;
}

void TestBrandingView::noBannerHidesThePanel()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, file);
    if (file)
        QVERIFY(writeTestFile(folder() + QStringLiteral("dbimg.dat"), picture("BMP", {4, 4})));
    const auto banner = readBannerPicture(folder(), setting);
    QVERIFY(!banner);
    m_view->showBanner(banner);
    QVERIFY(m_view->isHidden());
}

// Unlike the banner, the icon is looked up under its own file name in the folder, using the last
// part of the configured path. A missing file or a name such as ".." gives no value.
void TestBrandingView::iconHasEverySize()
{
    QVERIFY(writeTestFile(folder() + QStringLiteral("app.png"), picture("PNG", {32, 32})));
    QVERIFY(!readIconPicture(folder(), "missing.ico"));
    QVERIFY(!readIconPicture(folder(), ".."));
    const auto file = readIconPicture(folder(), "C:\\icons\\app.png");
    QVERIFY(file);
    const QIcon icon = BrandingView::decodeIcon(*file);
    // The PNG holds a single 32 by 32 picture, so exactly that size must be offered, with no
    // scaled extras.
    QCOMPARE(icon.availableSizes(), QList<QSize> {QSize(32, 32)});
}

void TestBrandingView::damagedIconIsAnError()
{
    QVERIFY(writeTestFile(folder() + QStringLiteral("app.ico"), "no icon here"));
    const auto file = readIconPicture(folder(), "app.ico");
    // The reader returns the bytes without decoding them, so a damaged icon still counts as
    // present. The failure comes from decodeIcon(), which keeps it distinct from having no icon.
    QVERIFY(file);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, BrandingView::decodeIcon(*file));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestBrandingView)
#include "tst_brandingview.moc"

/*
 * Checks how the main window takes its caption, banner, links, service hosts, skin and icon from
 * the files of its program folder. Most tests go the same way: init() makes a fresh folder, the
 * test writes dbconfig.dat and the files beside it, open() builds and shows the window, and the
 * test then looks at the widgets, the application's style sheet and icon, and the files left
 * behind. The files must be there before the window is built, because its constructor reads them.
 * Reported errors are collected in m_errors instead of being shown, and cleanup() resets what
 * belongs to the whole application.
 */
#include "AccessibleNames.h"
#include "EnginePages.h"
#include "ErrorReport.h"
#include "FMain.h"
#include "FakeBrowser.h"
#include "GzipWriter.h"
#include "LinkLabel.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "SkinData.h"
#include "TestPictures.h"
#include "TestUtils.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Qt Test calls init() before and cleanup() after each test, and for a test with a table around
// each row, so each row starts with an empty folder and no window.
class TestBranding : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noConfigMeansNoBranding();
    void emptyConfig();
    void staticBanner_data();
    void staticBanner();
    void animatedBanner_data();
    void animatedBanner();
    void existingWorkNameFileIsShown();
    void unrenamableBannerIsStillShown();
    void brokenBanner_data();
    void brokenBanner();
    void bannerNamingNothing_data();
    void bannerNamingNothing();
    void traversalNamesStayInTheFolder();
    void appName_data();
    void appName();
    void bannerUrlWithoutBanner();
    void bannerClickOpensBannerUrl();
    void bannerClickWithoutUrlDoesNothing();
    void animatedBannerClickDoesNothing();
    void linkLabels();
    void makeMoney_data();
    void makeMoney();
    void serviceHosts();
    void badSettingToldOnceWithItsDefault();
    void skin_data();
    void skin();
    void damagedSkinStopsBranding();
    void icon_data();
    void icon();
    void damagedIconIsReported();
    void errorReachesTheRealReport();
    void shippedSkinsLoad_data();
    void shippedSkinsLoad();

private:
    // The program folder of the window made by open(), with a trailing '/'.
    QString folder() const { return m_folder; }
    void writeFile(const QString &name, const QByteArray &content);
    QByteArray readFile(const QString &name) const;
    void writeConfig(const QByteArray &settings);
    void open();
    QStringList folderEntries() const;
    template<typename T> T *child(const char *name) { return childNamed<T>(m_window.get(), name); }

    // Declared before the window and so destroyed after it: the folder still exists while the
    // window goes away.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_folder;
    std::unique_ptr<TfrmMain> m_window;
    // Filled by the handler that init() installs, in the order the errors are reported.
    QStringList m_errors;
};

namespace {

// The picture is 40 by 20 and has more than one frame, which animatedBanner() relies on. Without
// the fixture the whole run is aborted, since an empty array would only look like a damaged
// banner.
QByteArray gifAnimation()
{
    QFile file(QStringLiteral(TARVELLO_TEST_DATA "/branding/banner.gif"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no banner.gif fixture");
    return file.readAll();
}

} // namespace

// A failed QVERIFY in here makes Qt Test skip the test function itself.
void TestBranding::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // File names are appended to this path directly, so the trailing '/' has to be there.
    m_folder = m_root->path() + QLatin1String("/program/");
    QVERIFY(QDir().mkpath(m_folder));
    m_errors.clear();
    // The handler keeps a pointer to this object and writes into m_errors, which is why cleanup()
    // takes it out again.
    ErrorReport::setHandler([this](const QString &what) { m_errors.append(what); });
    // Throws away texts left over from an earlier test, so that later calls return only those of
    // the test at hand.
    MessageBox::takeShownTexts();
}

// The window goes first, while its folder and the error handler still exist. The folder is deleted
// last.
void TestBranding::cleanup()
{
    m_window.reset();
    ErrorReport::setHandler({});
    // The style sheet and the icon belong to the application and outlive the window. Left in
    // place, they would spoil the next test that expects the defaults.
    qApp->setStyleSheet(QString());
    QApplication::setWindowIcon(QIcon());
    m_root.reset();
}

// QVERIFY2 returns only from this helper. When writing fails the test is marked as failed, but its
// remaining lines still run.
void TestBranding::writeFile(const QString &name, const QByteArray &content)
{
    QVERIFY2(writeTestFile(m_folder + name, content), qPrintable(name));
}

QByteArray TestBranding::readFile(const QString &name) const
{
    return readTestFile(m_folder + name);
}

// The settings go into the [Settings] section. Tests that need another section, a different
// spelling or an empty file write dbconfig.dat themselves.
void TestBranding::writeConfig(const QByteArray &settings)
{
    writeFile(QStringLiteral("dbconfig.dat"), "[Settings]\r\n" + settings);
}

// Waits until the window is really on the screen, so that the checks of visibility, size and
// position that follow see the finished layout. Here too a failure ends only the helper, not the
// calling test.
void TestBranding::open()
{
    m_window = std::make_unique<TfrmMain>(m_folder);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QStringList TestBranding::folderEntries() const
{
    // Hidden files are listed as well, so a leftover whose name starts with a dot would be
    // noticed. Sorting by name lets the tests compare against a fixed list.
    QStringList entries = QDir(m_folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // The lock by which the window holds the folder's work file.
    entries.removeOne(QStringLiteral(".test.html.lock"));
    return entries;
}

// The skin, the icon and the banner are all present and valid, but without dbconfig.dat none of
// them is used and the window keeps its built-in look.
void TestBranding::noConfigMeansNoBranding()
{
    writeFile(QStringLiteral("dbskin.dat"), gzipCompress("QWidget { color: red; }"));
    writeFile(QStringLiteral("app.ico"), picture("ico", QSize(32, 32)));
    writeFile(QStringLiteral("dbimg.dat"), picture("jpeg", QSize(100, 30)));
    open();

    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tarvello"));
    auto *panel = child<QWidget>("panBanner");
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->height(), 65);
    auto *link1 = child<LinkLabel>("lblLink1URL");
    auto *link2 = child<LinkLabel>("lblLink2URL");
    QCOMPARE(link1->text(), QStringLiteral("Google"));
    QCOMPARE(link2->text(), QStringLiteral("Google"));
    QCOMPARE(link1->address(), QByteArray(LinkLabel::DefaultAddress));
    QCOMPARE(link2->address(), QByteArray(LinkLabel::DefaultAddress));
    QCOMPARE(qApp->styleSheet(), SkinData::defaultStyleSheet());
    QVERIFY(QApplication::windowIcon().isNull());
    QCOMPARE(child<QWidget>("imgBanner")->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(m_window->network().hosts.affiliate, QByteArray("127.0.0.1:8075"));
}

// An empty dbconfig.dat is not the same as none: branding does take place, with empty values. The
// banner panel disappears, the links lose their text and address, and the skin is applied, while
// the caption falls back to the built-in name.
void TestBranding::emptyConfig()
{
    writeFile(QStringLiteral("dbconfig.dat"), QByteArray());
    const QByteArray skin = "QMainWindow { background: #123456; }\n";
    writeFile(QStringLiteral("dbskin.dat"), gzipCompress(skin));
    writeFile(QStringLiteral("app.ico"), picture("ico", QSize(32, 32)));
    open();

    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tarvello"));
    QVERIFY(!child<QWidget>("panBanner")->isVisible());
    for (const char *name : {"lblLink1URL", "lblLink2URL"}) {
        auto *link = child<LinkLabel>(name);
        QCOMPARE(link->text(), QString());
        QCOMPARE(link->address(), QByteArray());
        // Named by the (empty) text it shows; its role stays in the description.
        QCOMPARE(accessibleText(link), QString());
        QVERIFY(!accessibleText(link, QAccessible::Description).isEmpty());
    }
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(skin));
    QCOMPARE(m_window->bsSkinData1->styleSheet(), QString::fromUtf8(skin));
    // The icon file exists, but no IconPath names it, so it is not picked up by itself.
    QVERIFY(QApplication::windowIcon().isNull());
    QVERIFY(m_errors.isEmpty());
}

// The work name is what follows the last slash or backslash of BannerPath, with its letter case
// kept. Drive and folders are dropped, so "D:\art\Top.JPG" gives "Top.JPG".
void TestBranding::staticBanner_data()
{
    QTest::addColumn<QByteArray>("bannerPath");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("workName");
    QTest::newRow("JPEG from another drive")
        << QByteArray("D:\\art\\Top.JPG") << QByteArray("jpeg") << "Top.JPG";
    QTest::newRow("jpeg") << QByteArray("banner.jpeg") << QByteArray("jpeg") << "banner.jpeg";
    QTest::newRow("bitmap") << QByteArray("C:\\b\\Banner.Bmp") << QByteArray("bmp") << "Banner.Bmp";
    QTest::newRow("icon") << QByteArray("art/logo.ico") << QByteArray("ico") << "logo.ico";
}

void TestBranding::staticBanner()
{
    QFETCH(QByteArray, bannerPath);
    QFETCH(QByteArray, format);
    QFETCH(QString, workName);
    // The picture always lies in dbimg.dat. BannerPath supplies only the name and, through its
    // extension, the format.
    const QByteArray bytes = picture(format, QSize(120, 40));
    writeFile(QStringLiteral("dbimg.dat"), bytes);
    writeConfig("BannerPath=" + bannerPath + "\r\n");
    open();

    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(m_window->configuration().BannerPath, bannerPath);
    auto *panel = child<QWidget>("panBanner");
    auto *image = child<QLabel>("imgBanner");
    QVERIFY(panel->isVisible());
    QVERIFY(image->isVisible());
    QVERIFY(!child<QLabel>("gifBanner")->isVisible());
    QCOMPARE(image->pixmap().size(), QSize(120, 40));
    QCOMPARE(image->size(), QSize(120, 40));
    // The panel fits the picture with a margin of 5 above and below: 40 + 5 + 5 = 50.
    QCOMPARE(panel->height(), 50);
    QCOMPARE(image->y(), 5);
    // The picture is centred, so its left edge lies half its width of 120, that is 60, left of the
    // panel's middle.
    QCOMPARE(image->x(), panel->width() / 2 - 60);
    // A pixel from the middle shows that the picture was really decoded and not just that a pixmap
    // of the right size was made.
    QCOMPARE(image->pixmap().toImage().pixelColor(60, 20).blue(), 0x9f);

    // After loading, the file must be called dbimg.dat again, with nothing left under the work
    // name. Otherwise the next start would not find the banner.
    QCOMPARE(folderEntries(), QStringList({"dbconfig.dat", "dbimg.dat"}));
    QVERIFY(!QFile::exists(m_folder + workName));
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), bytes);
}

// The text ".gif" anywhere in the full path, in any letter case, selects the animation. In the
// last row it comes from the folder "my.gifts", although the banner itself is named banner.jpg.
void TestBranding::animatedBanner_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QByteArray>("bannerPath");
    QTest::newRow("upper-case extension") << "program" << QByteArray("banner.GIF");
    QTest::newRow(".gif inside the name") << "program" << QByteArray("top.gif.jpg");
    QTest::newRow(".gif in the program folder") << "my.gifts" << QByteArray("banner.jpg");
}

void TestBranding::animatedBanner()
{
    QFETCH(QString, folderName);
    QFETCH(QByteArray, bannerPath);
    // Replaces the folder made by init(), so it has to happen before the first file is written.
    m_folder = m_root->path() + QLatin1Char('/') + folderName + QLatin1Char('/');
    QVERIFY(QDir().mkpath(m_folder));
    writeFile(QStringLiteral("dbimg.dat"), gifAnimation());
    writeConfig("BannerPath=" + bannerPath + "\r\n");
    open();

    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    auto *gif = child<QLabel>("gifBanner");
    QVERIFY(gif->isVisible());
    QVERIFY(!child<QLabel>("imgBanner")->isVisible());
    QVERIFY(gif->movie());
    QCOMPARE(gif->movie()->state(), QMovie::Running);
    QCOMPARE(gif->size(), QSize(40, 20));
    // The same margins as for a still picture: 20 + 5 + 5 = 30.
    QCOMPARE(child<QWidget>("panBanner")->height(), 30);
    QCOMPARE(gif->y(), 5);
    // It plays: the second frame comes.
    QTRY_VERIFY(gif->movie()->currentFrameNumber() > 0);
    QCOMPARE(folderEntries(), QStringList({"dbconfig.dat", "dbimg.dat"}));
}

void TestBranding::existingWorkNameFileIsShown()
{
    const QByteArray stored = picture("bmp", QSize(10, 10));
    const QByteArray existing = picture("bmp", QSize(30, 15));
    writeFile(QStringLiteral("dbimg.dat"), stored);
    writeFile(QStringLiteral("banner.bmp"), existing);
    writeConfig("BannerPath=x:\\banner.bmp\r\n");
    open();

    QVERIFY(m_errors.isEmpty());
    QCOMPARE(child<QLabel>("imgBanner")->pixmap().size(), QSize(30, 15));
    QCOMPARE(child<QWidget>("panBanner")->height(), 25);
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), stored);
    QCOMPARE(readFile(QStringLiteral("banner.bmp")), existing);
    // Neither file was renamed, overwritten or removed.
    QCOMPARE(folderEntries(), QStringList({"banner.bmp", "dbconfig.dat", "dbimg.dat"}));
}

// The name is 304 bytes long, while common file systems stop at 255. Failing to rename is not
// reported as an error.
void TestBranding::unrenamableBannerIsStillShown()
{
    // No file system takes a name this long, so dbimg.dat cannot get it; the
    // banner is read from dbimg.dat itself.
    const QByteArray longName = QByteArray(300, 'a') + ".bmp";
    const QByteArray bytes = picture("bmp", QSize(20, 12));
    writeFile(QStringLiteral("dbimg.dat"), bytes);
    writeConfig("BannerPath=" + longName + "\r\n");
    open();

    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(child<QLabel>("imgBanner")->pixmap().size(), QSize(20, 12));
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), bytes);
}

// The extension alone decides how the content is read, so a good picture under the wrong name
// fails just like a damaged one.
void TestBranding::brokenBanner_data()
{
    QTest::addColumn<QByteArray>("bannerPath");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("damaged JPEG") << QByteArray("top.jpg") << QByteArray("\xff\xd8\xff garbage")
                                  << "damaged";
    QTest::newRow("PNG named .jpg is not sniffed")
        << QByteArray("top.jpg") << picture("png", QSize(8, 8)) << "damaged";
    QTest::newRow("JPEG named .bmp")
        << QByteArray("top.bmp") << picture("jpeg", QSize(8, 8)) << "damaged";
    // Metafiles are refused by their extension, so the content does not need to be a real one.
    QTest::newRow("enhanced metafile")
        << QByteArray("top.emf") << QByteArray("EMF data") << "unsupported picture format";
    QTest::newRow("metafile") << QByteArray("C:\\top.WMF") << QByteArray("WMF data")
                              << "unsupported picture format";
    // The picture is intact, but PNG is not among the banner formats, although icon() shows that
    // it is accepted for the icon.
    QTest::newRow("other extension")
        << QByteArray("top.png") << picture("png", QSize(8, 8)) << "unsupported picture format";
    QTest::newRow("no extension") << QByteArray("top") << picture("bmp", QSize(8, 8))
                                  << "unsupported picture format";
    QTest::newRow("damaged animation")
        << QByteArray("top.gif") << QByteArray("GIF89a broken") << "damaged";
    // The ".gif" in the middle of the name sends this valid JPEG to the animation player, which
    // cannot read it.
    QTest::newRow("JPEG taken as animation")
        << QByteArray("top.gif.jpg") << picture("jpeg", QSize(8, 8)) << "damaged";
}

// The skin and the link name are both good. They are there to show that a failing banner keeps the
// later steps from being applied.
void TestBranding::brokenBanner()
{
    QFETCH(QByteArray, bannerPath);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    writeFile(QStringLiteral("dbimg.dat"), content);
    writeFile(QStringLiteral("dbskin.dat"), gzipCompress("QWidget { color: red; }"));
    writeConfig("BannerPath=" + bannerPath + "\r\nLink1Name=Later\r\n");
    open();

    QCOMPARE(m_errors.size(), 1);
    // The message for an unknown format is compared in full. The others may carry more text, so
    // only the telling word is looked for.
    if (error == QLatin1String("unsupported picture format"))
        QCOMPARE(m_errors.first(), error);
    else
        QVERIFY2(m_errors.first().contains(error), qPrintable(m_errors.first()));
    // dbimg.dat has its own name again, unchanged, and nothing else is left.
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), content);
    // The list also proves that no file is left under the work name, which matters most here
    // because loading stopped halfway.
    QCOMPARE(folderEntries(), QStringList({"dbconfig.dat", "dbimg.dat", "dbskin.dat"}));
    // The steps after the banner are not applied; the window still opens.
    QVERIFY(m_window->isVisible());
    QCOMPARE(child<QLabel>("lblLink1URL")->text(), QStringLiteral("Google"));
    QCOMPARE(qApp->styleSheet(), SkinData::defaultStyleSheet());
}

// Once the folders are cut off, what remains is "..", nothing at all, or ".", and none of these
// can name a file.
void TestBranding::bannerNamingNothing_data()
{
    QTest::addColumn<QByteArray>("bannerPath");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("folder only") << QByteArray("D:\\art\\");
    QTest::newRow("dot") << QByteArray("x/.");
}

void TestBranding::bannerNamingNothing()
{
    QFETCH(QByteArray, bannerPath);
    const QByteArray bytes = picture("bmp", QSize(8, 8));
    writeFile(QStringLiteral("dbimg.dat"), bytes);
    writeConfig("BannerPath=" + bannerPath + "\r\n");
    open();

    // Such a name is reported as an error, unlike a name that is merely too long.
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), bytes);
    QCOMPARE(folderEntries(), QStringList({"dbconfig.dat", "dbimg.dat"}));
    // The parent folder still holds only the program folder, so dbimg.dat was not moved out of it
    // by way of "..".
    QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList {"program"});
}

void TestBranding::traversalNamesStayInTheFolder()
{
    // Files of the same names one folder up must not be touched or used.
    const QString outside = m_root->path() + QLatin1Char('/');
    // The decoys differ in size from the real banner, 64 by 64 against 30 by 10, so the size on
    // the screen tells which file was read.
    QFile x(outside + QLatin1String("x.jpg"));
    QVERIFY(x.open(QIODevice::WriteOnly));
    x.write(picture("jpeg", QSize(64, 64)));
    x.close();
    QFile icon(outside + QLatin1String("x.ico"));
    QVERIFY(icon.open(QIODevice::WriteOnly));
    icon.write(picture("ico", QSize(16, 16)));
    icon.close();

    const QByteArray bytes = picture("jpeg", QSize(30, 10));
    writeFile(QStringLiteral("dbimg.dat"), bytes);
    // One path uses slashes and the other backslashes, and both lose their folders. What is left
    // is x.jpg and x.ico, looked up in the program folder.
    writeConfig("BannerPath=../x.jpg\r\nIconPath=..\\..\\x.ico\r\n");
    open();

    // There is no x.ico in the program folder, so this also shows that a missing icon is passed
    // over without an error.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // The banner came from the program folder's dbimg.dat, renamed in place.
    QCOMPARE(child<QLabel>("imgBanner")->pixmap().size(), QSize(30, 10));
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), bytes);
    QCOMPARE(folderEntries(), QStringList({"dbconfig.dat", "dbimg.dat"}));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({"program", "x.ico", "x.jpg"}));
    // The outer picture kept its size, so it was not overwritten by the banner on its way through
    // the work name.
    QCOMPARE(QImage(outside + QLatin1String("x.jpg")).size(), QSize(64, 64));
    // The icon one folder up is not the program's icon.
    QVERIFY(QApplication::windowIcon().isNull());
}

// Covers how a value is read from the file: blanks and one pair of quotes around it are removed,
// and the letter case of section and key does not matter. The rows that end up without a value
// expect the built-in caption.
void TestBranding::appName_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("caption");
    QTest::newRow("plain") << QByteArray("[Settings]\nAppName=Keyword Pro\n") << "Keyword Pro";
    QTest::newRow("blanks") << QByteArray("[Settings]\n  AppName  =   Keyword Pro  \t\n")
                            << "Keyword Pro";
    QTest::newRow("double quotes")
        << QByteArray("[Settings]\nAppName = \"Keyword Pro\" \n") << "Keyword Pro";
    QTest::newRow("single quotes")
        << QByteArray("[Settings]\nAppName='Keyword Pro'\n") << "Keyword Pro";
    QTest::newRow("any letter case")
        << QByteArray("[SETTINGS]\nappname=Keyword Pro\n") << "Keyword Pro";
    QTest::newRow("UTF-8") << QByteArray("[Settings]\nAppName=Caf\xc3\xa9\n")
                           << QString::fromUtf8("Caf\xc3\xa9");
    // The byte 0xE9 before the line end is not valid UTF-8, so the value is read as Latin-1. Both
    // spellings of the word lead to the same caption.
    QTest::newRow("Latin-1") << QByteArray("[Settings]\nAppName=Caf\xe9\n")
                             << QString::fromLatin1("Caf\xe9");
    QTest::newRow("empty") << QByteArray("[Settings]\nAppName=\n") << "Tarvello";
    QTest::newRow("empty quotes") << QByteArray("[Settings]\nAppName=\"\"\n") << "Tarvello";
    QTest::newRow("commented out")
        << QByteArray("[Settings]\n;AppName=Keyword Pro\n") << "Tarvello";
}

void TestBranding::appName()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, caption);
    writeFile(QStringLiteral("dbconfig.dat"), config);
    open();
    QCOMPARE(m_window->windowTitle(), caption);
    // The caption is the window's own: no application-wide name is set.
    QVERIFY(QApplication::applicationDisplayName() != caption || caption == "Tarvello"
        || QApplication::applicationDisplayName().isEmpty());
}

// The hand cursor and the place in the tab order come from the address alone. They are set even
// though there is no banner and the panel stays hidden.
void TestBranding::bannerUrlWithoutBanner()
{
    writeConfig("BannerURL=http://127.0.0.1:8075/banner\r\n");
    open();
    QCOMPARE(m_window->configuration().BannerUrl, QByteArray("http://127.0.0.1:8075/banner"));
    auto *image = child<QLabel>("imgBanner");
    QCOMPARE(image->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(image->focusPolicy(), Qt::TabFocus);
    QVERIFY(!child<QWidget>("panBanner")->isVisible());
}

void TestBranding::bannerClickOpensBannerUrl()
{
    // Points the XDG folders at the fake setup and removes any earlier record. It comes before the
    // window, because the folders are read only once per process.
    FakeBrowser &browser = FakeBrowser::shared();
    writeFile(QStringLiteral("dbimg.dat"), picture("bmp", QSize(60, 20)));
    // The address itself contains '=' and '&', so only the first '=' of the line may separate key
    // and value, and the address must reach the browser unchanged.
    writeConfig("BannerURL=http://127.0.0.1:8075/?from=banner&x=1\r\nBannerPath=b.bmp\r\n");
    open();
    auto *image = child<QLabel>("imgBanner");
    QCOMPARE(image->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(30, 10));
    auto args = browser.waitForArguments();
    QVERIFY(args.has_value());
    QCOMPARE(*args, QStringList {"http://127.0.0.1:8075/?from=banner&x=1"});

    // From the keyboard: Tab reaches the banner after the command bar.
    browser.forget();
    auto *makeMoney = child<QPushButton>("btnMakeMoney");
    makeMoney->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), image);
    // Without the forget() above, waitForArguments() would find the record of the mouse click at
    // once, and this step would pass even if Return did nothing.
    QTest::keyClick(image, Qt::Key_Return);
    args = browser.waitForArguments();
    QVERIFY(args.has_value());
    QCOMPARE(*args, QStringList {"http://127.0.0.1:8075/?from=banner&x=1"});
}

// The counterpart of the test above: without an address the banner is a plain picture, with no
// hand cursor, no keyboard focus and no effect when clicked.
void TestBranding::bannerClickWithoutUrlDoesNothing()
{
    FakeBrowser &browser = FakeBrowser::shared();
    writeFile(QStringLiteral("dbimg.dat"), picture("bmp", QSize(60, 20)));
    writeConfig("BannerPath=b.bmp\r\n");
    open();
    auto *image = child<QLabel>("imgBanner");
    QVERIFY(image->isVisible());
    QCOMPARE(image->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(image->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(30, 10));
    // Waits a short while, since the browser would be started as a separate process and its record
    // could not be there at once.
    QVERIFY(browser.staysQuiet());
    QVERIFY(m_errors.isEmpty());
}

// The address is set and would open from a still banner. For an animation neither the picture nor
// the panel around it reacts.
void TestBranding::animatedBannerClickDoesNothing()
{
    FakeBrowser &browser = FakeBrowser::shared();
    writeFile(QStringLiteral("dbimg.dat"), gifAnimation());
    writeConfig("BannerURL=http://127.0.0.1:8075/\r\nBannerPath=b.gif\r\n");
    open();
    auto *gif = child<QLabel>("gifBanner");
    QVERIFY(gif->isVisible());
    QTest::mouseClick(gif, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseClick(child<QWidget>("panBanner"), Qt::LeftButton);
    QVERIFY(browser.staysQuiet());
}

void TestBranding::linkLabels()
{
    // The links open through the same browser launcher as the banner.
    FakeBrowser &browser = FakeBrowser::shared();
    browser.forget();
    // The first link has a name but no address, so it shows its text and does nothing. Its address
    // is empty and not the default one, which applies only when there is no dbconfig.dat.
    writeConfig("Link1Name=Only a name\r\n"
                "Link2URL=http://127.0.0.1:8075/two?a=1\r\nLink2Name=Second site\r\n");
    open();

    auto *link1 = child<LinkLabel>("lblLink1URL");
    auto *link2 = child<LinkLabel>("lblLink2URL");
    QCOMPARE(link1->text(), QStringLiteral("Only a name"));
    QCOMPARE(link1->address(), QByteArray());
    QCOMPARE(accessibleText(link1), QStringLiteral("Only a name"));
    QCOMPARE(link2->text(), QStringLiteral("Second site"));
    QCOMPARE(link2->address(), QByteArray("http://127.0.0.1:8075/two?a=1"));
    QCOMPARE(m_window->configuration().Link1Name, QByteArray("Only a name"));
    QCOMPARE(m_window->configuration().Link2Url, QByteArray("http://127.0.0.1:8075/two?a=1"));
    // The second link keeps its right edge 18 from the panel's right edge.
    auto *panel = child<QWidget>("bsSkinPanel4");
    // QRect::right() is the last column inside the rectangle, that is left + width - 1. The extra
    // 1 makes the result the true gap.
    QCOMPARE(panel->width() - link2->geometry().right() - 1, 18);
    // The label is wide enough for its new text, so the fixed right edge means that it grew to the
    // left.
    QVERIFY(link2->width() >= link2->sizeHint().width());

    // The link without an address is clicked first. After the other one a record would exist, and
    // staysQuiet() could no longer tell anything.
    QTest::mouseClick(link1, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(browser.staysQuiet());
    // Clicks 5 pixels from the right end, so the reacting area must have grown along with the
    // text.
    QTest::mouseClick(link2, Qt::LeftButton, {}, QPoint(link2->width() - 5, 5));
    const auto args = browser.waitForArguments();
    QVERIFY(args.has_value());
    QCOMPARE(*args, QStringList {QStringLiteral("http://127.0.0.1:8075/two?a=1")});
    QVERIFY(m_errors.isEmpty());
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

// The id is put behind the host and a slash just as it stands, without any encoding. An empty id
// gives the same address as no configuration.
void TestBranding::makeMoney_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("address");
    QTest::newRow("no configuration") << QByteArray() << "http://127.0.0.1:8075/";
    QTest::newRow("empty id") << QByteArray("[Settings]\nAfiliateID=\n")
                              << "http://127.0.0.1:8075/";
    QTest::newRow("id") << QByteArray("[Settings]\nAfiliateID=abc\n")
                        << "http://127.0.0.1:8075/abc";
    QTest::newRow("id unchanged") << QByteArray("[Settings]\nAfiliateID=?ref=a b&c=1\n")
                                  << "http://127.0.0.1:8075/?ref=a b&c=1";
    // The program reads the key spelled with one f, so this spelling is ignored like any unknown
    // key.
    QTest::newRow("two f is another key")
        << QByteArray("[Settings]\nAffiliateID=abc\n") << "http://127.0.0.1:8075/";
    QTest::newRow("affiliate host")
        << QByteArray("[Settings]\nAfiliateID=abc\n[Services]\nAffiliateHost=127.0.0.1:9\n")
        << "http://127.0.0.1:9/abc";
}

void TestBranding::makeMoney()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, address);
    FakeBrowser &browser = FakeBrowser::shared();
    // The first row stands for a folder without dbconfig.dat, so no file is written for it.
    if (!config.isEmpty())
        writeFile(QStringLiteral("dbconfig.dat"), config);
    open();
    QTest::mouseClick(child<QPushButton>("btnMakeMoney"), Qt::LeftButton);
    const auto args = browser.waitForArguments();
    QVERIFY(args.has_value());
    QCOMPARE(*args, QStringList {address});
}

void TestBranding::serviceHosts()
{
    // Read even when a branding step fails.
    writeFile(QStringLiteral("dbimg.dat"), "broken");
    // The hosts are given in all the ways a value may appear: lower-case section and key, quotes
    // with blanks around the '=', no port, and nothing at all.
    writeFile(QStringLiteral("dbconfig.dat"),
        "[Settings]\nBannerPath=a.jpg\n[services]\nsuggestionhost=127.0.0.1:9001\n"
        "GoogleHost = "
        "\"127.0.0.1:9002\"\nYahooHost=localhost\nMsnHost=\nAffiliateHost=127.0.0.1\n");
    open();
    // The broken banner gives the one error, which proves that branding did stop while the hosts
    // were still read.
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(m_window->network().hosts.suggestion, QByteArray("127.0.0.1:9001"));
    QCOMPARE(
        engineHost(searchEngines()[0], m_window->network().hosts), QByteArray("127.0.0.1:9002"));
    // A host without a port is kept as written, and no port is added to it here.
    QCOMPARE(engineHost(searchEngines()[1], m_window->network().hosts), QByteArray("localhost"));
    // An empty value counts as not set, so the built-in host stays.
    QCOMPARE(
        engineHost(searchEngines()[2], m_window->network().hosts), QByteArray("127.0.0.1:8074"));
    QCOMPARE(m_window->network().hosts.affiliate, QByteArray("127.0.0.1"));
}

void TestBranding::badSettingToldOnceWithItsDefault()
{
    writeFile(QStringLiteral("dbconfig.dat"),
        "[Services]\r\nConnectTimeoutMs=soon\r\nGoogleHost=127.0.0.1:9002\r\n");
    // A journal folder of its own: no rows of other sessions are offered.
    const QString journal = m_root->path() + QStringLiteral("/journal");
    // Built here and not through open(), because the journal folder has to be passed too and the
    // message must not appear before startSession() is called.
    m_window = std::make_unique<TfrmMain>(m_folder, journal);
    // Good values count; the bad one keeps its default and is told when the
    // session starts, once.
    QCOMPARE(
        engineHost(searchEngines()[0], m_window->network().hosts), QByteArray("127.0.0.1:9002"));
    // "soon" is not a number, so the timeout keeps its default of 0. The host on the next line of
    // the file is still accepted.
    QCOMPARE(m_window->network().connectTimeoutMs, 0);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    // The answer has to be lined up before the session starts, since that is when the message is
    // shown.
    MessageBox::answerNext(MessageBox::Ok);
    m_window->startSession({});
    const QStringList told = MessageBox::takeShownTexts();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains(QLatin1String("ConnectTimeoutMs")), qPrintable(told[0]));
    QVERIFY(told[0].contains(QLatin1String("the default 0 is used")));

    // The counter-check: with a proper number the value is taken over and starting a session shows
    // nothing.
    writeFile(QStringLiteral("dbconfig.dat"), "[Services]\r\nConnectTimeoutMs=750\r\n");
    // The new window is built while the first one still exists, because the assignment deletes the
    // old one only afterwards.
    m_window = std::make_unique<TfrmMain>(m_folder, journal);
    QCOMPARE(m_window->network().connectTimeoutMs, 750);
    m_window->startSession({});
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

// A skin file without any rules is no error and leaves the built-in style sheet in place, whether
// the file itself is empty or only its unpacked content.
void TestBranding::skin_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("applied");
    const QByteArray sheet = "QPushButton { color: #654321; }\n";
    QTest::newRow("compressed style sheet") << gzipCompress(sheet) << true;
    // This file is not empty: even for no data gzip writes a header and a trailer.
    QTest::newRow("decompresses to nothing") << gzipCompress("") << false;
    QTest::newRow("only blanks") << gzipCompress(" \n\t\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void TestBranding::skin()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, applied);
    writeFile(QStringLiteral("dbskin.dat"), file);
    writeConfig("AppName=Skinned\r\n");
    open();
    QVERIFY(m_errors.isEmpty());
    const QString expected = applied ? QStringLiteral("QPushButton { color: #654321; }\n")
                                     : SkinData::defaultStyleSheet();
    QCOMPARE(qApp->styleSheet(), expected);
    if (applied) {
        // The message box draws with the skin too.
        QMessageBox box;
        box.ensurePolished();
        auto *ok = box.addButton(QMessageBox::Ok);
        // Style sheet colours reach the palette when a widget is polished, which normally happens
        // as it is shown. The box stays hidden, so this has to be asked for.
        ok->ensurePolished();
        QCOMPARE(ok->palette().color(QPalette::ButtonText), QColor(0x65, 0x43, 0x21));
    }
}

// The skin is a readable style sheet but not gzip data, which counts as damage. The result also
// shows the order of the steps: the caption is set before the skin and the icon after it.
void TestBranding::damagedSkinStopsBranding()
{
    writeFile(QStringLiteral("dbskin.dat"), "QWidget { color: red; }");
    writeFile(QStringLiteral("app.ico"), picture("ico", QSize(16, 16)));
    writeConfig("AppName=Before\r\nIconPath=app.ico\r\n");
    open();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QLatin1String("skin")), qPrintable(m_errors.first()));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Before"));
    QCOMPARE(qApp->styleSheet(), SkinData::defaultStyleSheet());
    // The icon named in the file is read with the rest of it, but never applied.
    QVERIFY(QApplication::windowIcon().isNull());
    QCOMPARE(m_window->configuration().IconPath, QByteArray("app.ico"));
}

// As with the banner, only the last part of the path counts, and the file is looked for in the
// program folder. Unlike the banner, the icon may be a PNG.
void TestBranding::icon_data()
{
    QTest::addColumn<QByteArray>("iconPath");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("Windows path") << QByteArray("C:\\icons\\app.ico") << "app.ico"
                                  << QByteArray("ico");
    QTest::newRow("PNG by extension") << QByteArray("app.png") << "app.png" << QByteArray("png");
}

void TestBranding::icon()
{
    QFETCH(QByteArray, iconPath);
    QFETCH(QString, file);
    QFETCH(QByteArray, format);
    writeFile(file, picture(format, QSize(32, 32)));
    writeConfig("IconPath=" + iconPath + "\r\n");
    open();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(m_window->configuration().IconPath, iconPath);
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    // Exactly the one size stored in the file is offered.
    QCOMPARE(icon.availableSizes(), QList<QSize> {QSize(32, 32)});
    QCOMPARE(icon.pixmap(32, 32).toImage().pixelColor(16, 16).blue(), 0x9f);
}

// An icon that is there but cannot be read is reported, while traversalNamesStayInTheFolder()
// shows that a missing one is not.
void TestBranding::damagedIconIsReported()
{
    writeFile(QStringLiteral("app.ico"), "not an icon");
    writeConfig("IconPath=app.ico\r\n");
    open();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QLatin1String("icon")), qPrintable(m_errors.first()));
    QVERIFY(QApplication::windowIcon().isNull());
}

void TestBranding::errorReachesTheRealReport()
{
    // Removes the collecting handler set by init(), so that the error goes to the message box a
    // user would see.
    ErrorReport::setHandler({});
    writeFile(QStringLiteral("dbimg.dat"), "data");
    writeConfig("BannerPath=art.wmf\r\n");
    QString shown;
    // Has to be set up before the window is built: the box is modal and holds up the constructor
    // until it is closed. The text is kept in a local variable because the box is gone by the time
    // it is compared.
    whenModalAppears([&shown](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            shown = box->text();
            box->accept();
        }
    });
    m_window = std::make_unique<TfrmMain>(m_folder);
    QCOMPARE(shown, QStringLiteral("unsupported picture format"));
    QCOMPARE(readFile(QStringLiteral("dbimg.dat")), QByteArray("data"));
}

// Takes the skins from the source folder, so a new .qss file there is tested without a change
// here.
void TestBranding::shippedSkinsLoad_data()
{
    QTest::addColumn<QString>("skin");
    const QDir skins(QStringLiteral(TARVELLO_SOURCE_DIR "/skins"));
    const QStringList names = skins.entryList({QStringLiteral("*.qss")}, QDir::Files);
    // Guards against a wrong path: an empty list would leave only the built-in row, and the test
    // would pass without having seen the other skins.
    QVERIFY(names.size() >= 3);
    QVERIFY(names.contains(QStringLiteral("calm.qss")));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << skins.filePath(name);
    // The built-in skin must hold up as a skin file too.
    QTest::newRow("built-in") << QStringLiteral(TARVELLO_SOURCE_DIR "/forms/skins/default.qss");
}

// Packs each skin with the project's own script and loads the result as dbskin.dat, so the script
// and the reader are tested against each other.
void TestBranding::shippedSkinsLoad()
{
    QFETCH(QString, skin);
    // A style sheet that does not parse is only warned about.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Ss]tyle ?[Ss]heet")));
    QProcess pack;
    pack.start(QStringLiteral("bash"),
        {QStringLiteral(TARVELLO_SOURCE_DIR "/scripts/pack-skin.sh"), skin,
            m_folder + QLatin1String("dbskin.dat")});
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);
    // The settings stay empty, but dbconfig.dat has to exist or the skin would not be read.
    writeConfig(QByteArray());
    open();
    QVERIFY(m_errors.isEmpty());
    QFile source(skin);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Packing and unpacking must give back the source text unchanged, comments and line ends
    // included.
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(source.readAll()));
    // Every kind of control polishes with the sheet without a warning.
    QLineEdit edit;
    // Showing the widgets makes Qt apply the rules to them, so warnings that come up only then are
    // caught as well.
    edit.show();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), QStringLiteral("x"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
}

QTEST_MAIN(TestBranding)
#include "tst_branding.moc"

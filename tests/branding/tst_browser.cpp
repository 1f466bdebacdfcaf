#include "FakeBrowser.h"
#include "UUtils.h"
#include "UUtils_xdg.h"

#include <QFileInfo>
#include <QTest>

using FileList = QList<QPair<QString, QByteArray>>;

class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void startsRegisteredProgramWithTheAddressOnly_data();
    void startsRegisteredProgramWithTheAddressOnly();
    void nothingRegisteredGivesFalse_data();
    void nothingRegisteredGivesFalse();
    void registeredWithoutProgramGivesTrue();
    void chooseHandler_data();
    void chooseHandler();
    void splitExec_data();
    void splitExec();
};

void TestBrowser::startsRegisteredProgramWithTheAddressOnly_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("plain") << QByteArray("http://127.0.0.1:8075/abc");
    QTest::newRow("shell characters")
        << QByteArray("http://127.0.0.1:8075/?a=1&b=$(touch pwned);c|d `id` 'q' \"r\" *");
    QTest::newRow("blanks") << QByteArray("http://127.0.0.1:8075/a b  c");
    QTest::newRow("option-like") << QByteArray("--help");
}

void TestBrowser::startsRegisteredProgramWithTheAddressOnly()
{
    QFETCH(QByteArray, address);
    FakeBrowser browser;
    browser.registerRecorder();
    QVERIFY(OpenInBrowser(address));
    const auto args = browser.waitForArguments();
    QVERIFY(args.has_value());
    QCOMPARE(*args, QStringList {QString::fromUtf8(address)});
    // No shell ran the address.
    QVERIFY(!QFileInfo::exists(browser.root() + QLatin1String("/my browser/pwned")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
}

void TestBrowser::nothingRegisteredGivesFalse_data()
{
    QTest::addColumn<FileList>("files");
    QTest::newRow("no files") << FileList {};
    QTest::newRow("other type only")
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/plain=r.desktop\n"},
               {"data/applications/r.desktop", "[Desktop Entry]\nExec=/bin/true\n"}};
    QTest::newRow("entry not installed")
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=gone.desktop\n"}};
    QTest::newRow("hidden entry") << FileList {
        {"config/mimeapps.list", "[Default Applications]\ntext/html=r.desktop\n"},
        {"data/applications/r.desktop", "[Desktop Entry]\nExec=/bin/true\nHidden=true\n"}};
    QTest::newRow("removed association")
        << FileList {{"config/mimeapps.list",
                         "[Removed Associations]\ntext/html=r.desktop\n"
                         "[Added Associations]\ntext/html=r.desktop\n"},
               {"data/applications/r.desktop", "[Desktop Entry]\nExec=/bin/true\n"}};
    QTest::newRow("id with a path") << FileList {
        {"config/mimeapps.list", "[Default Applications]\ntext/html=../applications/r.desktop\n"},
        {"data/applications/r.desktop", "[Desktop Entry]\nExec=/bin/true\n"}};
}

void TestBrowser::nothingRegisteredGivesFalse()
{
    QFETCH(FileList, files);
    FakeBrowser browser;
    for (const auto &[path, content] : files)
        FakeBrowser::writeFile(browser.root() + QLatin1Char('/') + path, content);
    QVERIFY(!OpenInBrowser("http://127.0.0.1:8075/"));
    QVERIFY(browser.staysQuiet(100));
}

void TestBrowser::registeredWithoutProgramGivesTrue()
{
    FakeBrowser browser;
    FakeBrowser::writeFile(browser.root() + QLatin1String("/config/mimeapps.list"),
        "[Default Applications]\ntext/html=empty.desktop\n");
    FakeBrowser::writeFile(browser.root() + QLatin1String("/data/applications/empty.desktop"),
        "[Desktop Entry]\nExec=\n");
    QVERIFY(OpenInBrowser("http://127.0.0.1:8075/"));
}

void TestBrowser::chooseHandler_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<FileList>("files");
    QTest::addColumn<QString>("chosen");

    const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=/bin/true %u\n";
    QTest::newRow("config home before data dirs")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=a.desktop;\n"},
               {"share/applications/mimeapps.list",
                   "[Default Applications]\ntext/html=b.desktop;\n"},
               {"share/applications/a.desktop", entry}, {"share/applications/b.desktop", entry}}
        << "share/applications/a.desktop";
    QTest::newRow("first installed default")
        << QByteArray()
        << FileList {{"etc/mimeapps.list",
                         "[Default Applications]\ntext/html=missing.desktop;b.desktop\n"},
               {"share/applications/b.desktop", entry}}
        << "share/applications/b.desktop";
    QTest::newRow("defaults of every file before added associations")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Added Associations]\ntext/html=a.desktop;\n"},
               {"data/applications/mimeapps.list",
                   "[Default Applications]\ntext/html=b.desktop;\n"},
               {"share/applications/a.desktop", entry}, {"share/applications/b.desktop", entry}}
        << "share/applications/b.desktop";
    QTest::newRow("added association")
        << QByteArray()
        << FileList {{"config/mimeapps.list",
                         "[Added Associations]\ntext/html=a.desktop;b.desktop;\n"},
               {"share/applications/b.desktop", entry}}
        << "share/applications/b.desktop";
    QTest::newRow("removed in a preferred file")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Removed Associations]\ntext/html=a.desktop;\n"},
               {"etc/mimeapps.list", "[Added Associations]\ntext/html=a.desktop;b.desktop;\n"},
               {"share/applications/a.desktop", entry}, {"share/applications/b.desktop", entry}}
        << "share/applications/b.desktop";
    QTest::newRow("desktop-specific list first")
        << QByteArray("Test:Other")
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=a.desktop;\n"},
               {"config/other-mimeapps.list", "[Default Applications]\ntext/html=b.desktop;\n"},
               {"share/applications/a.desktop", entry}, {"share/applications/b.desktop", entry}}
        << "share/applications/b.desktop";
    QTest::newRow("user entry masks system entry")
        << QByteArray()
        << FileList {{"config/mimeapps.list", "[Default Applications]\ntext/html=a.desktop;\n"},
               {"data/applications/a.desktop", entry}, {"share/applications/a.desktop", entry}}
        << "data/applications/a.desktop";
    QTest::newRow("id with a subfolder")
        << QByteArray()
        << FileList {{"config/mimeapps.list",
                         "[Default Applications]\ntext/html=vendor-web-a.desktop;\n"},
               {"share/applications/vendor/web-a.desktop", entry}}
        << "share/applications/vendor/web-a.desktop";
    QTest::newRow("desktop database")
        << QByteArray()
        << FileList {{"share/applications/mimeinfo.cache", "[MIME Cache]\ntext/html=a.desktop;\n"},
               {"share/applications/a.desktop", entry}}
        << "share/applications/a.desktop";
    QTest::newRow("comments and other groups")
        << QByteArray()
        << FileList {{"config/mimeapps.list",
                         "# text/html=b.desktop\n[Other]\ntext/html=b.desktop\n"
                         "[Default Applications]\n  text/html = a.desktop ; \n"},
               {"share/applications/a.desktop", entry}, {"share/applications/b.desktop", entry}}
        << "share/applications/a.desktop";
}

void TestBrowser::chooseHandler()
{
    QFETCH(QByteArray, desktop);
    QFETCH(FileList, files);
    QFETCH(QString, chosen);
    FakeBrowser browser;
    if (!desktop.isEmpty())
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    for (const auto &[path, content] : files) {
        const QString full = browser.root() + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        FakeBrowser::writeFile(full, content);
    }
    const Xdg::Handler handler = Xdg::findHandler(QStringLiteral("text/html"));
    QVERIFY(handler.registered);
    QCOMPARE(handler.desktopFile, browser.root() + QLatin1Char('/') + chosen);
    QCOMPARE(handler.program, QStringLiteral("/bin/true"));
}

void TestBrowser::splitExec_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << "firefox %u" << QStringList {"firefox", "%u"};
    QTest::newRow("extra blanks") << "  firefox   --new-window  "
                                  << QStringList {"firefox", "--new-window"};
    QTest::newRow("quoted path") << "\"/opt/my browser/run\" --flag %U"
                                 << QStringList {"/opt/my browser/run", "--flag", "%U"};
    QTest::newRow("escapes in quotes")
        << R"("/opt/a\"b\`c\$d\\\\e" x)" << QStringList {R"(/opt/a"b`c$d\e)", "x"};
    // \s is a blank like any other: it separates unless quoted.
    QTest::newRow("string escape for blank")
        << R"("/opt/my\sbrowser" a\sb)" << QStringList {"/opt/my browser", "a", "b"};
    QTest::newRow("percent") << "/opt/100%%/run" << QStringList {"/opt/100%/run"};
    QTest::newRow("empty quotes") << "\"\" a" << QStringList {"", "a"};
    QTest::newRow("nothing") << "" << QStringList {};
}

void TestBrowser::splitExec()
{
    QFETCH(QString, value);
    QFETCH(QStringList, args);
    QCOMPARE(Xdg::splitExec(Xdg::unescapeValue(value)), args);
}

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"

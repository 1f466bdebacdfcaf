/*
 * Checks the helpers that read branding data: INI-style settings lookup, cutting a setting down to
 * a file name, gzip unpacking and the filtering of url() references in style sheets. Four of the
 * tests are table-driven, with a _data slot that builds named rows and a partner slot that runs
 * once per row. The others cover what needs a real file on disk or a particular size limit. Tests
 * share no state, since each one builds its input in local variables or in a temporary folder that
 * is deleted when the test returns.
 */
#include "BrandingFiles.h"
#include "GzipReader.h"
#include "GzipWriter.h"
#include "ProfileReader.h"
#include "StyleSheetUrls.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Qt Test finds these private slots by name through the meta-object system. A slot named like
// another plus _data is not run as a test of its own; it fills the table for its partner. Renaming
// one half of a pair breaks the link without a compile error.
class TestBrandingFiles : public QObject
{
    Q_OBJECT

private slots:
    void readString_data();
    void readString();
    void readsFromFile();
    void missingFileReadsEmpty();
    void fileNamePart_data();
    void fileNamePart();
    void gunzip_data();
    void gunzip();
    void gunzipRefusesMoreThanTheLimit();
    void styleSheetUrls_data();
    void styleSheetUrls();
};

void TestBrandingFiles::readString_data()
{
    // Column names and types are matched at run time with the QFETCH lines in readString(), and
    // each row must stream its values in the order the columns are added here.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");

    const QByteArray s = "[Settings]\n";
    QTest::newRow("plain") << s + "AppName=Tool\n"
                           << QByteArray("Settings") << QByteArray("AppName") << QByteArray("Tool");
    QTest::newRow("section in any case")
        << QByteArray("[sETTINGS]\nAppName=Tool\n") << QByteArray("Settings")
        << QByteArray("AppName") << QByteArray("Tool");
    QTest::newRow("key in any case")
        << s + "APPNAME=Tool\n"
        << QByteArray("Settings") << QByteArray("appname") << QByteArray("Tool");
    // Blanks and tabs are stripped around both key and value, while the two blanks inside "My
    // Tool" stay.
    QTest::newRow("blanks around")
        << s + "  AppName \t=   My  Tool \t \n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("My  Tool");
    QTest::newRow("blanks around section")
        << QByteArray("  [ Settings ]  \nAppName=Tool\n") << QByteArray("Settings")
        << QByteArray("AppName") << QByteArray("Tool");
    // Trimming comes before the quotes are removed, so blanks inside the quotes survive. This is
    // how a setting can keep leading or trailing blanks.
    QTest::newRow("double quotes")
        << s + "AppName = \" My Tool \"\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray(" My Tool ");
    QTest::newRow("single quotes")
        << s + "AppName='My Tool'\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("My Tool");
    // From ""Tool"" just the outer pair goes, which leaves "Tool" still in quotes. Stripping in a
    // loop would fail here.
    QTest::newRow("one pair only")
        << s + "AppName=\"\"Tool\"\"\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("\"Tool\"");
    QTest::newRow("unmatched quotes kept")
        << s + "AppName=\"Tool'\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("\"Tool'");
    // A single quote character is both the first and the last byte of the value, so a check of the
    // two ends alone would wrongly take it for a pair.
    QTest::newRow("lone quote kept")
        << s + "AppName=\"\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("\"");
    QTest::newRow("inner quotes kept")
        << s + "AppName=My \"Tool\"\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("My \"Tool\"");
    QTest::newRow("text after the first equals sign")
        << s + "BannerURL=http://127.0.0.1/?a=1&b=2\n"
        << QByteArray("Settings") << QByteArray("BannerURL")
        << QByteArray("http://127.0.0.1/?a=1&b=2");
    // The backslashes, comma and semicolon come back as written. A semicolon starts a comment at
    // the beginning of a line, not within a value.
    QTest::newRow("no escapes, no lists")
        << s + "AppName=a\\tb, c;d \\\"e\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("a\\tb, c;d \\\"e");
    QTest::newRow("comment line") << s + ";AppName=Hidden\nAppName=Shown\n"
                                  << QByteArray("Settings") << QByteArray("AppName")
                                  << QByteArray("Shown");
    QTest::newRow("indented comment line")
        << s + "   ;AppName=Hidden\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray();
    QTest::newRow("first key wins")
        << s + "AppName=One\nAppName=Two\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray("One");
    // The second block matches the name too, as case is ignored, but the lookup ends with the
    // first matching section. AppName is absent there, so the result is empty and not "Two".
    QTest::newRow("first section wins")
        << s + "Link1URL=x\n[Other]\n[settings]\nAppName=Two\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray();
    QTest::newRow("other section")
        << QByteArray("[Other]\nAppName=Tool\n") << QByteArray("Settings") << QByteArray("AppName")
        << QByteArray();
    QTest::newRow("before any section")
        << QByteArray("AppName=Tool\n[Settings]\n") << QByteArray("Settings")
        << QByteArray("AppName") << QByteArray();
    QTest::newRow("missing key") << s + "AppName=Tool\n"
                                 << QByteArray("Settings") << QByteArray("IconPath")
                                 << QByteArray();
    QTest::newRow("empty value") << s + "AppName=\n"
                                 << QByteArray("Settings") << QByteArray("AppName") << QByteArray();
    QTest::newRow("blank value") << s + "AppName=   \n"
                                 << QByteArray("Settings") << QByteArray("AppName") << QByteArray();
    QTest::newRow("empty quotes") << s + "AppName=''\n"
                                  << QByteArray("Settings") << QByteArray("AppName")
                                  << QByteArray();
    // A bare key counts as a match with an empty value. As the first match wins, the later
    // AppName=Tool is not reached.
    QTest::newRow("line without equals")
        << s + "AppName\nAppName=Tool\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray();
    QTest::newRow("CR LF lines") << QByteArray("[Settings]\r\nAppName=Tool\r\nX=1\r\n")
                                 << QByteArray("Settings") << QByteArray("AppName")
                                 << QByteArray("Tool");
    QTest::newRow("no final line end") << s + "AppName=Tool" << QByteArray("Settings")
                                       << QByteArray("AppName") << QByteArray("Tool");
    // The three bytes are the UTF-8 byte order mark. Left in place, they would stand before the
    // bracket and hide the section header.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF[Settings]\nAppName=Tool\n") << QByteArray("Settings")
        << QByteArray("AppName") << QByteArray("Tool");
    // The value mixes a lone 0xE9, which is not valid UTF-8, with the valid pair C3 A9. Decoding
    // and re-encoding the text would change one of them, so this pins down that raw bytes are
    // returned.
    QTest::newRow("bytes kept") << s + "AppName=Caf\xe9 \xc3\xa9\n"
                                << QByteArray("Settings") << QByteArray("AppName")
                                << QByteArray("Caf\xe9 \xc3\xa9");
    // Values are limited to 2047 bytes: 3000 go in and the first 2047 come out. The next row shows
    // that exactly 2047 are not shortened.
    QTest::newRow("cut at 2047") << s + "AppName=" + QByteArray(3000, 'x') + "\n"
                                 << QByteArray("Settings") << QByteArray("AppName")
                                 << QByteArray(2047, 'x');
    QTest::newRow("2047 fits") << s + "AppName=" + QByteArray(2047, 'y') + "\n"
                               << QByteArray("Settings") << QByteArray("AppName")
                               << QByteArray(2047, 'y');
    // With its quotes the value has 2049 bytes. Cutting first would leave the opening quote and
    // 2046 letters, with no closing quote to pair it with.
    QTest::newRow("quotes removed before the cut")
        << s + "AppName=\"" + QByteArray(2047, 'z') + "\"\n"
        << QByteArray("Settings") << QByteArray("AppName") << QByteArray(2047, 'z');
}

// QCOMPARE treats a null and an empty QByteArray as equal, so these rows do not tell a missing key
// from one with an empty value.
void TestBrandingFiles::readString()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QCOMPARE(ProfileReader::fromText(text).readString(section, key), value);
}

// Goes through the constructor that takes a path instead of fromText(), with CR LF line ends and
// names in another case, to show that file input follows the same rules as text.
void TestBrandingFiles::readsFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dbconfig.dat"));
    QVERIFY(writeTestFile(
        path, "[Settings]\r\nAppName = 'Tool'\r\n[Services]\r\nGoogleHost=127.0.0.1:9\r\n"));
    const ProfileReader ini(path);
    QCOMPARE(ini.readString("settings", "appname"), QByteArray("Tool"));
    QCOMPARE(ini.readString("Services", "GoogleHost"), QByteArray("127.0.0.1:9"));
}

void TestBrandingFiles::missingFileReadsEmpty()
{
    QTemporaryDir dir;
    const ProfileReader ini(dir.filePath(QStringLiteral("none.dat")));
    QCOMPARE(ini.readString("Settings", "AppName"), QByteArray());
    // A folder is no file either.
    QCOMPARE(ProfileReader(dir.path()).readString("Settings", "AppName"), QByteArray());
}

// Backslash, slash and colon all separate, whatever the platform, so Windows-style settings work
// where the system itself knows just the slash. For a/b\c:d.jpg the part after the last separator
// is d.jpg.
void TestBrandingFiles::fileNamePart_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Windows path") << QByteArray("D:\\art\\Top.JPG") << QByteArray("Top.JPG");
    QTest::newRow("drive only") << QByteArray("C:app.ico") << QByteArray("app.ico");
    QTest::newRow("slashes") << QByteArray("/usr/share/x.bmp") << QByteArray("x.bmp");
    QTest::newRow("mixed") << QByteArray("a/b\\c:d.jpg") << QByteArray("d.jpg");
    QTest::newRow("plain") << QByteArray("banner.gif") << QByteArray("banner.gif");
    QTest::newRow("parent folder") << QByteArray("../x.jpg") << QByteArray("x.jpg");
    QTest::newRow("parent folders, backslash")
        << QByteArray("..\\..\\x.ico") << QByteArray("x.ico");
    // "." and ".." name folders, so they give an empty result even after a separator, as in C:..
    // below. Otherwise joining the result to a folder could lead to its parent.
    QTest::newRow("dot dot") << QByteArray("..") << QByteArray();
    QTest::newRow("dot") << QByteArray(".") << QByteArray();
    QTest::newRow("ends in dot dot") << QByteArray("a\\..") << QByteArray();
    QTest::newRow("drive dot dot") << QByteArray("C:..") << QByteArray();
    QTest::newRow("ends in separator") << QByteArray("D:\\art\\") << QByteArray();
    QTest::newRow("three dots is a name") << QByteArray("x/...") << QByteArray("...");
    QTest::newRow("dot file") << QByteArray("x/.gif") << QByteArray(".gif");
    QTest::newRow("blanks kept") << QByteArray("x\\ a b.bmp") << QByteArray(" a b.bmp");
}

// The leading :: is needed because the slot has the same name as the tested function and would
// hide it. The same holds for gunzip().
void TestBrandingFiles::fileNamePart()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, name);
    QCOMPARE(::fileNamePart(setting), name);
}

void TestBrandingFiles::gunzip_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");

    const QByteArray sheet = "QWidget { color: #102030; }\n";
    QByteArray big;
    // Builds 708,890 bytes of numbered rules, so the unpacked data has to be gathered over many
    // output steps.
    for (int i = 0; i < 20000; ++i)
        big += "QPushButton#b" + QByteArray::number(i) + " { margin: 1px; }\n";
    const QByteArray packed = gzipCompress(sheet);
    QTest::newRow("one member") << packed << true << sheet;
    QTest::newRow("larger than one chunk") << gzipCompress(big) << true << big;
    // The gzip format allows members to follow one another, and their contents are joined. Reading
    // must go on after the first member ends.
    QTest::newRow("two members") << packed + gzipCompress("b") << true << sheet + "b";
    QTest::newRow("empty member") << gzipCompress("") << true << QByteArray();
    QTest::newRow("empty input") << QByteArray() << true << QByteArray();
    QTest::newRow("plain text") << sheet << false << QByteArray();
    // A gzip member ends in an 8-byte trailer. Removing 6 bytes leaves the compressed data whole
    // but the trailer incomplete, and that must still count as a failure.
    QTest::newRow("cut short") << packed.left(packed.size() - 6) << false << QByteArray();
    QTest::newRow("header only") << packed.left(10) << false << QByteArray();
    QTest::newRow("trailing bytes") << packed + "xyz" << false << QByteArray();
    QByteArray corrupt = packed;
    corrupt[packed.size() - 5] = char(corrupt[packed.size() - 5] ^ 0x55); // the length field
    QTest::newRow("wrong length") << corrupt << false << QByteArray();
}

void TestBrandingFiles::gunzip()
{
    QFETCH(QByteArray, compressed);
    QFETCH(bool, ok);
    QFETCH(QByteArray, data);
    const GzipResult result = ::gunzip(compressed);
    QCOMPARE(result.ok, ok);
    // The data column is compared for successful rows alone; failing rows must give an error text,
    // and their empty data value is a mere filler.
    if (ok) {
        QCOMPARE(result.data, data);
    } else {
        QVERIFY(!result.error.isEmpty());
    }
}

void TestBrandingFiles::gunzipRefusesMoreThanTheLimit()
{
    // A run of one letter packs into far fewer than 99,999 bytes, so the limit has to apply to the
    // unpacked size. It is inclusive: 100,000 bytes pass a limit of 100,000 and fail one of
    // 99,999.
    const QByteArray packed = gzipCompress(QByteArray(100000, 'a'));
    QVERIFY(::gunzip(packed, 100000).ok);
    const GzipResult result = ::gunzip(packed, 99999);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
}

void TestBrandingFiles::styleSheetUrls_data()
{
    // "@" stands for the program folder (its real path) in what is kept.
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("kept"); // empty: dropped

    QTest::newRow("file in the folder") << "a.png"
                                        << "@/a.png";
    QTest::newRow("in a subfolder") << "art/b.png"
                                    << "@/art/b.png";
    QTest::newRow("full path inside") << "@/a.png"
                                      << "@/a.png";
    // What is kept is the target's real path, not the link's own name. The check and the later use
    // therefore refer to the same file.
    QTest::newRow("link to a file inside") << "inside-link.png"
                                           << "@/a.png";
    QTest::newRow("dot dot back inside") << "art/../a.png"
                                         << "@/a.png";
    QTest::newRow("outside by dot dot") << "../outside.png"
                                        << "";
    QTest::newRow("outside by full path") << "/etc/passwd"
                                          << "";
    // The link itself lies in the folder but its target does not, so comparing the path as written
    // would let it through.
    QTest::newRow("link leading out") << "outside-link.png"
                                      << "";
    QTest::newRow("dangling link") << "dangling.png"
                                   << "";
    // Opening a FIFO for reading normally blocks until a writer appears, so it has to be turned
    // down by its file type.
    QTest::newRow("FIFO") << "pipe"
                          << "";
    QTest::newRow("folder") << "art"
                            << "";
    QTest::newRow("missing") << "missing.png"
                             << "";
    QTest::newRow("file address") << "file:///etc/passwd"
                                  << "";
    QTest::newRow("remote address") << "http://127.0.0.1:1/x.png"
                                    << "";
    QTest::newRow("missing resource") << ":/no/such.png"
                                      << "";
    QTest::newRow("missing resource by qrc") << "qrc:/no/such.png"
                                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

// Builds a fresh folder tree for each row, then runs the reference through keepLocalUrls() in
// three spellings and compares both the rewritten sheet and the list of dropped references.
void TestBrandingFiles::styleSheetUrls()
{
    QFETCH(QString, reference);
    QFETCH(QString, kept);
    QTemporaryDir root;
    const QString folder = root.filePath("program");
    QVERIFY(QDir().mkpath(folder + "/art"));
    QVERIFY(writeTestFile(folder + "/a.png", "a"));
    QVERIFY(writeTestFile(folder + "/art/b.png", "b"));
    QVERIFY(writeTestFile(root.filePath("outside.png"), "o"));
    QVERIFY(QFile::link(folder + "/a.png", folder + "/inside-link.png"));
    QVERIFY(QFile::link(root.filePath("outside.png"), folder + "/outside-link.png"));
    // gone.png is never created. A symbolic link may point to nothing, so making the link still
    // succeeds.
    QVERIFY(QFile::link(folder + "/gone.png", folder + "/dangling.png"));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);

    // This must come after mkpath(), because canonicalFilePath() returns an empty string for a
    // path that does not exist. The real path can differ from folder when the temporary directory
    // is itself reached through a link.
    const QString real = QFileInfo(folder).canonicalFilePath();
    reference.replace('@', folder);
    kept.replace('@', real);
    // Every way of writing it.
    for (const QString &written :
        {"url(" + reference + ")", "url(\"" + reference + "\")", "URL( '" + reference + "' )"}) {
        // The second rule holds no reference and must come through unchanged.
        const QString sheet = "QLabel { image: " + written + "; }\nQWidget { color: red; }\n";
        const CheckedStyleSheet checked = keepLocalUrls(sheet, folder + '/');
        // Whatever the spelling, the output is a lower-case url with double quotes. A dropped
        // reference leaves url("") in place, so the declaration around it stays well formed.
        const QString expected
            = "QLabel { image: url(\"" + kept + "\"); }\nQWidget { color: red; }\n";
        QCOMPARE(checked.styleSheet, expected);
        // Dropped references are reported as written, without url() and quotes. For the "empty"
        // row that means a list with one empty string, not an empty list.
        QCOMPARE(checked.dropped, kept.isEmpty() ? QStringList {reference} : QStringList {});
    }
}

// Uses a QCoreApplication, so the tests need no display. The .moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBrandingFiles)
#include "tst_brandingfiles.moc"

/*
 * Feeds the main window damaged, oversized, blocked or unreadable files and checks that it still
 * opens, keeps the rows it had and reports exactly the errors expected. A test usually writes its
 * files into a temporary folder, opens the window on that folder and then compares the table,
 * title, status text and collected errors. The order matters, because configuration, skin, banner
 * and icon are read while the window starts. The last two tests remove write permission from
 * folders and run a whole gathering command against a local HTTP server, to see where the work
 * file ends up.
 */
#include "AccessibleNames.h"
#include "EnginePages.h"
#include "ErrorReport.h"
#include "FMain.h"
#include "FSelectSearch.h"
#include "GzipWriter.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "ProcessMemory.h"
#include "TestHttpServer.h"
#include "TestUtils.h"
#include "UserPermissions.h"
#include "support/MainWindowDriver.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>

// Files the program reads or writes, damaged, huge or out of reach: keyword
// lists, dbconfig.dat, the banner, skin and icon files, and a program folder
// where the work file cannot go.

namespace {

// The same seed gives the same bytes on each run, so a failing row can be repeated. The array may
// start uninitialized because the loop sets all of its bytes, with values from 0 to 255.
QByteArray randomBytes(quint32 seed, qsizetype size)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The lines of a keyword list file, as the rule reads: CR LF, CR or LF ends
// a line, a NUL ends the text, a final line end adds no empty line.
QByteArrayList referenceLines(QByteArray text)
{
    // The NUL cut comes first, so line ends behind a NUL add no lines.
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    // The pair has to be replaced before the single CR. In the other order "a\r\nb" would become
    // "a\n\nb" and gain an empty line.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QByteArrayList lines = text.split('\n');
    // split gives one piece more than there are line ends: "a\nb\n" splits into "a", "b" and an
    // empty piece, which is dropped here.
    if (!text.isEmpty() && text.endsWith('\n'))
        lines.removeLast();
    // Splitting an empty text gives a list with one empty piece, but an empty file has no lines at
    // all.
    if (text.isEmpty())
        lines.clear();
    return lines;
}

} // namespace

// Qt Test calls init and cleanup around each test and around each data row, so a row starts with a
// new folder, no window and an empty error list. The tests open the window themselves, since their
// files have to be in place first.
class TestHostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keywordListWithGarbage_data();
    void keywordListWithGarbage();
    void gigabyteKeywordList();
    void keywordListOutOfReach_data();
    void keywordListOutOfReach();
    void unreadableKeywordList();

    void skinNamesOnlyItsOwnFiles();
    void skinOfTheLargestSizeLoads();
    void oddConfig_data();
    void oddConfig();
    void damagedBrandingFiles_data();
    void damagedBrandingFiles();

    void workFileGoesToTheCache();
    void noFolderForTheWorkFile();

private:
    void openWindow();
    // The user a permission test runs as must reach the temporary folder.
    void openFolderToEveryone() const;
    void writeFile(const QString &name, const QByteArray &bytes) const;
    void startRun();
    QString path(const QString &name) const { return m_folder->filePath(name); }
    // Finds a button by its object name and gives null when the window has no such button. It
    // needs an open window.
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }

    // The folder is declared before the window, so the window is destroyed first even if cleanup
    // did not run to its end. cleanup keeps the same order.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TfrmMain> m_window;
    // Filled by the handler set in init, in the order of the reports; some tests rely on that
    // order.
    QStringList m_errors;
};

void TestHostileFiles::init()
{
    // Discards texts left by an earlier test, so that a later check for shown messages sees those
    // of its own test.
    MessageBox::takeShownTexts();
    m_errors.clear();
    // The handler captures this object and would outlive the test, which is why cleanup replaces
    // it with an empty one.
    ErrorReport::setHandler([this](const QString &what) { m_errors.append(what); });
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestHostileFiles::cleanup()
{
    // A command still running works on the window, so it has to end before the window is
    // destroyed. The flag asks it to stop, aborting the transfer frees it from waiting on the
    // network, and the wait below lets events run until it has finished.
    if (m_window && m_window->isCommandRunning()) {
        m_window->fetchFlow()->StopRequested = true;
        m_window->abortTransfer();
        QTRY_VERIFY(!m_window->isCommandRunning());
    }
    m_window.reset();
    ErrorReport::setHandler({});
    // Give every entry its permissions back so that the folder can go.
    chmod(QFile::encodeName(m_folder->path()).constData(), 0700);
    m_folder.reset();
    // Fails when a test queued an answer for a message box that never appeared, so such an answer
    // cannot be taken by a later test.
    QCOMPARE(MessageBox::pendingAnswers(), 0);
}

// QTemporaryDir creates its folder for the owner alone. access() asks for the real user, which
// UserPermissions turns into "nobody", so without these bits the program would find everything
// below the folder out of reach.
void TestHostileFiles::openFolderToEveryone() const
{
    QVERIFY(QFile::setPermissions(m_folder->path(),
        QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
}

// Opens the window on the test's folder and waits until it is on screen. The path is passed with
// its final slash. Files that the window reads at its start must be written before this call.
void TestHostileFiles::openWindow()
{
    m_window = std::make_unique<TfrmMain>(m_folder->path() + QLatin1Char('/'));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestHostileFiles::writeFile(const QString &name, const QByteArray &bytes) const
{
    QVERIFY(writeTestFile(path(name), bytes));
}

void TestHostileFiles::startRun()
{
    QVERIFY(MainWindowDriver::startGatherData(*m_window));
}

// ---------------------------------------------------------------------------
// Keyword list files

void TestHostileFiles::keywordListWithGarbage_data()
{
    QTest::addColumn<QByteArray>("content");

    // With its NULs replaced by 0x7f, the whole 64 KB counts as text. Otherwise the list would end
    // at the first NUL and most of the bytes would go untested.
    QByteArray noNul = randomBytes(1, 65536);
    noNul.replace('\0', '\x7f');
    QTest::newRow("64 KB of random bytes without NUL") << noNul;
    QTest::newRow("random bytes with NULs") << randomBytes(2, 4096);
    // Gives five lines: the fourth is empty, because the CR after "red" ends one line and the CR
    // LF behind it ends another, and the last has no line end.
    QTest::newRow("invalid UTF-8 and control bytes")
        << QByteArray("\xc3\x28\r\n\xff\xfe\xfd\n\x1b[31mred\r\r\n\x80\x80\x80");
    // Read in order this is CR LF, CR, CR LF, LF, LF, CR: six line ends, so six empty rows.
    QTest::newRow("only line ends") << QByteArray("\r\n\r\r\n\n\n\r");
    // The explicit length keeps the NUL bytes in the array. The first one follows "g", so a single
    // row of three bytes remains: ff, fe and "g".
    QTest::newRow("UTF-16 text") << QByteArray("\xff\xfeg\0o\0l\0f\0\n\0", 12);
    QTest::newRow("one 8 MB line") << QByteArray(8 << 20, 'k');
}

void TestHostileFiles::keywordListWithGarbage()
{
    QFETCH(QByteArray, content);
    openWindow();
    // A row that is already there shows that loading appends and leaves older rows as they are.
    m_window->AddKeywordRow("kept", "5");
    writeFile(QStringLiteral("list.txt"), content);
    // guarded hands a failure of the load to the error handler, so it lands in m_errors instead of
    // ending the test.
    ErrorReport::guarded([&] { m_window->LoadKeywordFile(path(QStringLiteral("list.txt"))); });
    QVERIFY(m_errors.isEmpty());

    const QByteArrayList lines = referenceLines(content);
    KeywordTableModel *items = m_window->items();
    QCOMPARE(items->count(), 1 + int(lines.size()));
    QCOMPARE(items->cell(0, KeywordTableModel::ColKeywords).toByteArray(), QByteArray("kept"));
    QCOMPARE(items->cell(0, KeywordTableModel::ColSearches).toByteArray(), QByteArray("5"));
    for (int i = 0; i < lines.size(); ++i) {
        // The older row has index 0 and caption "1", so line i sits at index i + 1 with caption i
        // + 2.
        QCOMPARE(items->caption(i + 1).toByteArray(), QByteArray::number(i + 2));
        // Compared as bytes: invalid UTF-8 and control bytes must come through unchanged, with no
        // replacement characters.
        QCOMPARE(items->cell(i + 1, KeywordTableModel::ColKeywords).toByteArray(), lines[i]);
        QCOMPARE(items->cell(i + 1, KeywordTableModel::ColSearches).toByteArray(), QByteArray());
        // Every row can be shown.
        (void)items->data(items->index(i + 1, KeywordTableModel::ColKeywords), Qt::DisplayRole);
    }
    if (!lines.isEmpty())
        QCOMPARE(
            m_window->SecondStatusPanel->text(), QStringLiteral("Total: %1").arg(items->count()));
}

void TestHostileFiles::gigabyteKeywordList()
{
    // A sparse file of 1 GB: two phrases, then NUL bytes, which end the text.
    const QString list = path(QStringLiteral("huge.txt"));
    writeFile(QStringLiteral("huge.txt"), "alpha\r\nbeta\n");
    // resize extends the file with NUL bytes, normally without using disk space for them. The
    // reader should stop at the first of them, so the NUL run adds no third row.
    QVERIFY(QFile::resize(list, qint64(1) << 30));
    openWindow();
    const qint64 before = ProcessMemory::residentKb();
    QElapsedTimer clock;
    clock.start();
    ErrorReport::guarded([&] { m_window->LoadKeywordFile(list); });
    const qint64 elapsed = clock.elapsed();
    const qint64 after = ProcessMemory::residentKb();
    // The time is printed for information and has no limit; memory is what the test checks.
    qInfo("1 GB list: loaded in %lld ms; resident %lld kB before, %lld kB after", elapsed, before,
        after);
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(m_window->items()->count(), 2);
    QCOMPARE(m_window->items()->cell(1, KeywordTableModel::ColKeywords).toByteArray(),
        QByteArray("beta"));
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("Total: 2"));
    // The values are in kB, so the limit is 64 MB of growth, while holding the whole file would
    // add about 1,000 MB. Sanitizer builds use memory of their own, and a start value of 0 gives
    // nothing to compare with, so both skip the check.
    if (!ProcessMemory::sanitized() && before > 0)
        QVERIFY2(after - before < 64 * 1024, qPrintable(QString::number(after - before)));
}

void TestHostileFiles::keywordListOutOfReach_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("FIFO, which would never end") << "fifo";
    QTest::newRow("link to a device") << "device";
    QTest::newRow("missing") << "missing";
}

void TestHostileFiles::keywordListOutOfReach()
{
    QFETCH(QString, kind);
    const QString target = path(QStringLiteral("list"));
    // Creates the target of the row's kind; for "missing" nothing is created. Opening a FIFO for
    // reading waits for a writer, and /dev/zero never reaches an end, so a loader that simply read
    // them would hang.
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(target));
    else if (kind == u"fifo")
        QCOMPARE(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    else if (kind == u"device")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target));
    openWindow();
    m_window->AddKeywordRow("kept", "");
    // Puts a known text into the status panel. A load that went through would replace it with
    // "Total: ...", so the unchanged text below shows that nothing was loaded.
    m_window->ShowItemCount();
    ErrorReport::guarded([&] { m_window->LoadKeywordFile(target); });
    // Nothing to load, and nothing said.
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(m_window->items()->count(), 1);
    QCOMPARE(m_window->SecondStatusPanel->text(), QStringLiteral("1 items listed"));
}

void TestHostileFiles::unreadableKeywordList()
{
    UserPermissions permissions;
    // Where permission bits are not enforced the locked file could simply be read, and the test
    // would fail for no fault of the program.
    if (!permissions.active())
        QSKIP("permission bits do not apply to this process");
    writeFile(QStringLiteral("locked.txt"), "alpha\n");
    // Leaves the owner write permission alone, so the file exists but cannot be opened for
    // reading.
    QVERIFY(QFile::setPermissions(path(QStringLiteral("locked.txt")), QFileDevice::WriteOwner));
    openWindow();
    m_window->AddKeywordRow("kept", "");
    ErrorReport::guarded([&] { m_window->LoadKeywordFile(path(QStringLiteral("locked.txt"))); });
    // An existing file that cannot be read is reported, unlike a folder, a pipe or a missing file,
    // which are passed over in silence.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().startsWith(u"Cannot read the keyword list file"),
        qPrintable(m_errors.first()));
    QCOMPARE(m_window->items()->count(), 1);
}

// ---------------------------------------------------------------------------
// dbconfig.dat

void TestHostileFiles::oddConfig_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("caption"); // empty: the window keeps its own
    QTest::addColumn<QByteArray>("googleHost"); // empty: the default stays

    // A very long line in another section must not keep the reader from the settings behind it.
    QTest::newRow("10 MB line before the settings")
        << "[Junk]\r\nx=" + QByteArray(10 << 20, 'x') + "\r\n[Settings]\r\nAppName=Big\r\n"
        << "Big" << QByteArray();
    // A value of 1,048,576 bytes is shortened, not refused: its first 2047 bytes become the title.
    QTest::newRow("1 MB value is cut to 2047 bytes")
        << "[Settings]\r\nAppName=" + QByteArray(1 << 20, 'n') + "\r\n"
        << QString(2047, QLatin1Char('n')) << QByteArray();
    // The huge name matches no known section, so the AppName below it is ignored and the title
    // stays the default. The next section is read as usual.
    QTest::newRow("10 MB section name")
        << "[" + QByteArray(10 << 20, 's') + "]\r\nAppName=No\r\n[Services]\r\nGoogleHost=g:1\r\n"
        << QString() << QByteArray("g:1");
    // The mark stands directly before the "[" and must not hide the section header.
    QTest::newRow("UTF-8 byte order mark")
        << QByteArray("\xef\xbb\xbf[Settings]\nAppName=Bom\n") << "Bom" << QByteArray();
    // A lone e9 byte is not valid UTF-8, so the value is read as Latin-1. This row and the next
    // store the same title in two encodings and expect the same result.
    QTest::newRow("Latin-1 caption") << QByteArray("[Settings]\r\nAppName=Caf\xe9\r\n")
                                     << QStringLiteral("Caf\u00e9") << QByteArray();
    QTest::newRow("UTF-8 caption") << QByteArray("[Settings]\r\nAppName=Caf\xc3\xa9\r\n")
                                   << QStringLiteral("Caf\u00e9") << QByteArray();
    QTest::newRow("CR line ends") << QByteArray(
        "[Settings]\rAppName=Mac\r[Services]\rGoogleHost=m:2\r")
                                  << "Mac" << QByteArray("m:2");
    // Read as bytes, a UTF-16 file has no section of any known name.
    QTest::newRow("UTF-16 file") << QByteArray("\xff\xfe[\0S\0]\0\r\0\n\0", 12) << QString()
                                 << QByteArray();
    // The length of 30 ends right after "Nul" and leaves out the last CR LF, so the value also has
    // to be read without a line end.
    QTest::newRow("NUL bytes in other lines")
        << QByteArray("[Settings]\r\nX=\0\0\0\r\nAppName=Nul\r\n", 30) << "Nul" << QByteArray();
    QTest::newRow("random bytes") << randomBytes(3, 65536) << QString() << QByteArray();
    // A key without "=" sets nothing, so the default host stays.
    QTest::newRow("no line end, no value")
        << QByteArray("[Services]\r\nGoogleHost") << QString() << QByteArray();
}

void TestHostileFiles::oddConfig()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, caption);
    QFETCH(QByteArray, googleHost);
    // Windows on a folder that does not exist supply the default title and host, so the test holds
    // no copy of them. Errors they raise would land in m_errors too and fail the check below.
    const QString defaultCaption = TfrmMain(path(QStringLiteral("none/"))).windowTitle();
    const QByteArray defaultGoogle
        = engineHost(searchEngines()[0], TfrmMain(path(QStringLiteral("none/"))).network().hosts);
    writeFile(QStringLiteral("dbconfig.dat"), config);
    openWindow();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    QCOMPARE(m_window->windowTitle(), caption.isEmpty() ? defaultCaption : caption);
    QCOMPARE(engineHost(searchEngines()[0], m_window->network().hosts),
        googleHost.isEmpty() ? defaultGoogle : googleHost);
    QVERIFY(m_window->isVisible());
}

// ---------------------------------------------------------------------------
// Banner, skin and icon files

void TestHostileFiles::damagedBrandingFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("error");

    // A valid skin from which the rows make damaged ones. Half of it lacks the end of the gzip
    // stream, and "tail" adds bytes behind that end.
    const QByteArray skin = gzipCompress("QWidget { color: red; }\n");
    QTest::newRow("skin cut short")
        << "dbskin.dat" << skin.first(skin.size() / 2) << QByteArray() << "The skin file";
    QTest::newRow("skin of random bytes")
        << "dbskin.dat" << randomBytes(4, 4096) << QByteArray() << "The skin file";
    // Blanks compress to a small file, so the size of the file says little about what it unpacks
    // to; the limit has to apply to the unpacked bytes.
    QTest::newRow("skin that unpacks to 80 MB")
        << "dbskin.dat" << gzipCompress(QByteArray(80 << 20, ' ')) << QByteArray()
        << "The skin file";
    // 1,048,577 bytes, one over the limit. skinOfTheLargestSizeLoads covers the other side with
    // exactly 1,048,576.
    QTest::newRow("skin that unpacks to 1 MiB and a byte")
        << "dbskin.dat" << gzipCompress(QByteArray((1 << 20) + 1, ' ')) << QByteArray()
        << "The skin file";
    QTest::newRow("skin with bytes after its end")
        << "dbskin.dat" << skin + "tail" << QByteArray() << "The skin file";
    QTest::newRow("icon of random bytes") << "app.ico" << randomBytes(5, 4096)
                                          << QByteArray("IconPath=app.ico\r\n") << "The icon file";
    // The header promises 200 entries of 16 bytes, 3200 bytes in all, but 64 bytes follow. The
    // count must not be believed without a look at the file's length.
    QTest::newRow("icon header claiming 200 pictures")
        << "app.ico" << QByteArray("\0\0\1\0\xc8\0", 6) + QByteArray(64, '\xff')
        << QByteArray("IconPath=app.ico\r\n") << "The icon file";
    // The bytes are in dbimg.dat while BannerPath gives the name, whose ending decides how they
    // are read: the .bmp and .jpg rows expect a picture error, the .gif row an animation error.
    QTest::newRow("banner of random bytes")
        << "dbimg.dat" << randomBytes(6, 4096) << QByteArray("BannerPath=top.bmp\r\n")
        << "The banner picture";
    // The 30 bytes and 24 zeros make a file of 54 bytes, far too short for the size it claims.
    QTest::newRow("bitmap header claiming a huge picture")
        << "dbimg.dat"
        << QByteArray(
               "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xff\xff\0\0\xff\xff\0\0\1\0\x18\0", 30)
            + QByteArray(24, '\0')
        << QByteArray("BannerPath=top.bmp\r\n") << "The banner picture";
    QTest::newRow("animation cut after its header")
        << "dbimg.dat" << QByteArray("GIF89a\x10\0\x10\0\x80\0\0", 13)
        << QByteArray("BannerPath=top.gif\r\n") << "The banner animation";
    QTest::newRow("empty banner") << "dbimg.dat" << QByteArray()
                                  << QByteArray("BannerPath=top.jpg\r\n") << "The banner picture";
}

void TestHostileFiles::damagedBrandingFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, settings);
    QFETCH(QString, error);
    writeFile(file, content);
    // The row's settings are added after AppName and so still belong to the [Settings] section.
    writeFile(QStringLiteral("dbconfig.dat"), "[Settings]\r\nAppName=Branded\r\n" + settings);
    openWindow();
    // Exactly one report: the damaged file is named once and causes no further errors.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().startsWith(error), qPrintable(m_errors.first()));
    // The window still opens, and the file keeps its name and its bytes.
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Branded"));
    QFile kept(path(file));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
}

// A skin whose style sheet names a pipe, a file outside the program folder
// and a link out of it: the window opens at once with the skin applied
// without them, and one error report names the skin.
void TestHostileFiles::skinNamesOnlyItsOwnFiles()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("art"))));
    writeFile(QStringLiteral("art/ok.png"), "png");
    QTemporaryDir outside;
    QVERIFY(writeTestFile(outside.filePath(QStringLiteral("secret.png")), "secret"));
    // The link's name lies inside the program folder and its target outside, so a check of the
    // name alone would let it through.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.png")), path("out.png")));
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    // Five rules cover the ways a path can be written: without quotes, in double quotes, in single
    // quotes, as the bare name of the link and as a resource path. The second and the last must be
    // kept.
    const QByteArray sheet = "QLabel#imgBanner { image: url(" + QFile::encodeName(path("pipe"))
        + "); }\n"
          "QPushButton { image: url(\"art/ok.png\"); }\n"
          "QMenu { image: url('"
        + QFile::encodeName(outside.filePath(QStringLiteral("secret.png")))
        + "'); }\n"
          "QToolTip { image: url(out.png); }\n"
          "QDialog { image: url(:/skins/default.qss); }\n";
    writeFile(QStringLiteral("dbskin.dat"), gzipCompress(sheet));
    writeFile(
        QStringLiteral("dbconfig.dat"), "[Settings]\r\nAppName=Branded\r\nIconPath=app.ico\r\n");
    writeFile(QStringLiteral("app.ico"), QByteArray()); // not an icon: the step after the skin ran

    QElapsedTimer clock;
    clock.start();
    openWindow();
    // Opening the pipe for reading would wait for a writer that never comes. The limit is
    // generous, so that a slow machine does not fail here.
    QVERIFY(clock.elapsed() < 10000);
    // The skin report comes first and the icon report second. The second proves that the start
    // went on after the skin was dealt with.
    QCOMPARE(m_errors.size(), 2);
    QVERIFY2(m_errors[0].startsWith(QStringLiteral("The skin file ") + path("dbskin.dat")),
        qPrintable(m_errors[0]));
    // The report names the dropped files as the sheet writes them, so the link appears as
    // "out.png" and not with its full path.
    for (const QString &dropped :
        {path("pipe"), outside.filePath(QStringLiteral("secret.png")), QStringLiteral("out.png")})
        QVERIFY2(m_errors[0].contains(dropped), qPrintable(m_errors[0]));
    QVERIFY2(!m_errors[0].contains(u"ok.png"), qPrintable(m_errors[0]));
    QVERIFY2(m_errors[1].startsWith(u"The icon file"), qPrintable(m_errors[1]));

    const QString applied = qApp->styleSheet();
    // Kept paths are written out in full with links resolved, so the folder is resolved too before
    // comparing; the temporary folder may itself lie behind a link.
    const QString folder = QFileInfo(m_folder->path()).canonicalFilePath();
    QVERIFY(applied.contains("QPushButton { image: url(\"" + folder + "/art/ok.png\"); }"));
    QVERIFY(applied.contains(u"QDialog { image: url(\":/skins/default.qss\"); }"));
    // The rule of a dropped file stays and gets an empty url, so the other properties and rules of
    // the sheet still apply.
    QVERIFY(applied.contains(u"QLabel#imgBanner { image: url(\"\"); }"));
    QVERIFY(applied.contains(u"QMenu { image: url(\"\"); }"));
    QVERIFY(applied.contains(u"QToolTip { image: url(\"\"); }"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Branded"));
    // The style sheet belongs to the application, not to the window, and would otherwise carry
    // over into later tests.
    qApp->setStyleSheet(QString());
}

void TestHostileFiles::skinOfTheLargestSizeLoads()
{
    QByteArray sheet = "QWidget { color: #102030; }\n/*";
    // Fills a comment until the sheet has exactly 1 MiB: the first part has 30 bytes and the
    // closing mark 2, so 1,048,576 - 32 = 1,048,544 dashes go in between.
    sheet += QByteArray((1 << 20) - sheet.size() - 2, '-') + "*/";
    QCOMPARE(sheet.size(), 1 << 20);
    writeFile(QStringLiteral("dbskin.dat"), gzipCompress(sheet));
    writeFile(QStringLiteral("dbconfig.dat"), QByteArray());
    openWindow();
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet));
    qApp->setStyleSheet(QString());
}

// ---------------------------------------------------------------------------
// Where the work file goes

void TestHostileFiles::workFileGoesToTheCache()
{
    // Declared first, so that the permissions are given back after the other local objects are
    // gone.
    UserPermissions permissions;
    if (!permissions.active())
        QSKIP("permission bits do not apply to this process");
    openFolderToEveryone();
    TestHttpServer server;
    // Google and Yahoo both ask for "/search" and get Google's page here. Yahoo's markers are not
    // in it, so the counts of Google and MSN are the ones checked below.
    server.route("/search", TestHttpResponse::page(enginePage(searchEngines()[0], "7")));
    server.route("/results.aspx", TestHttpResponse::page(enginePage(searchEngines()[2], "9")));
    const QString program = path(QStringLiteral("program"));
    const QString cache = path(QStringLiteral("cache"));
    QVERIFY(QDir().mkdir(program));
    // Held in an optional so that it can be ended by reset before the checks, without waiting for
    // the end of the function.
    std::optional<CacheHome> cacheHome(std::in_place, cache);
    // The cache folder, made beforehand, open to the user the test runs as.
    const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QVERIFY(cacheFolder.startsWith(cache));
    QVERIFY(QDir().mkpath(cacheFolder));
    // Walks from the cache folder up to and including "cache", opening each level; the next parent
    // no longer starts with that path and ends the loop. One closed level would block access to
    // all those below it.
    for (QString at = cacheFolder; at.startsWith(cache); at = QFileInfo(at).path())
        QVERIFY(QFile::setPermissions(at,
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther
                | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Takes away write permission before the window exists, so the program folder is already
    // closed when the work file's place is chosen.
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // Not done through openWindow, because the window works on the "program" subfolder and its
    // hosts must point at the test server before the run starts.
    m_window = std::make_unique<TfrmMain>(program + QLatin1Char('/'));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    setEngineHosts(m_window->network().hosts, host);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->AddKeywordRow("golf", "");
    startRun();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    // Has to be asked while the cache location and the closed folder are still in force; after the
    // lines below the answer could be another folder.
    const QString workFile = workFilePath(program + QLatin1Char('/'));
    cacheHome.reset();
    // Write permission is restored before the first check, since a failing check leaves the
    // function at once and would skip it.
    QFile::setPermissions(
        program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(m_errors.isEmpty());
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("Process completed sucessfull!"));
    QCOMPARE(
        m_window->items()->cell(0, KeywordTableModel::ColGoogle).toByteArray(), QByteArray("7"));
    QCOMPARE(m_window->items()->cell(0, KeywordTableModel::ColMsn).toByteArray(), QByteArray("9"));
    QVERIFY2(workFile.startsWith(cache + QLatin1Char('/')), qPrintable(workFile));
    QFile written(workFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The work file holds the page fetched last. The engines are asked in table order, so that is
    // MSN's page and not Google's.
    QCOMPARE(written.readAll(), enginePage(searchEngines()[2], "9"));
    QVERIFY(!QFile::exists(program + QStringLiteral("/test.html")));
}

void TestHostileFiles::noFolderForTheWorkFile()
{
    UserPermissions permissions;
    if (!permissions.active())
        QSKIP("permission bits do not apply to this process");
    openFolderToEveryone();
    TestHttpServer server;
    server.route("/search", TestHttpResponse::page(enginePage(searchEngines()[0], "7")));
    const QString program = path(QStringLiteral("program"));
    const QString cacheParent = path(QStringLiteral("cache"));
    QVERIFY(QDir().mkdir(program));
    // The parent exists but is made read-only below, so no cache folder can be created in it. With
    // the program folder closed too, no place is left.
    QVERIFY(QDir().mkdir(cacheParent));
    std::optional<CacheHome> cacheHome(std::in_place, cacheParent);
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(program, readOnly));
    QVERIFY(QFile::setPermissions(cacheParent, readOnly));

    m_window = std::make_unique<TfrmMain>(program + QLatin1Char('/'));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    setEngineHosts(m_window->network().hosts, host);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->AddKeywordRow("golf", "");
    // Marks the cell and the status text so that the checks can tell "left alone" from "cleared"
    // or "written again".
    m_window->items()->setCell(0, KeywordTableModel::ColGoogle, "old");
    m_window->MainStatusPanel->setText(QStringLiteral("before"));
    startRun();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isCommandRunning(), 10000);
    // An empty path means that no folder could be used. It is read before the permissions return
    // and checked later, so that a failure cannot leave the folders closed.
    const bool cacheWritable = !workFilePath(program + QLatin1Char('/')).isEmpty();
    cacheHome.reset();
    const auto writable = readOnly | QFileDevice::WriteOwner;
    QFile::setPermissions(program, writable);
    QFile::setPermissions(cacheParent, writable);

    QVERIFY(!cacheWritable);
    // The failure goes to the error report and ends the command: no request,
    // the stop flag and the status as they were, the button still "Stop".
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().startsWith(u"No folder to write the work file test.html in"),
        qPrintable(m_errors.first()));
    QVERIFY(!m_window->fetchFlow()->StopRequested);
    QCOMPARE(m_window->MainStatusPanel->text(), QStringLiteral("before"));
    // The place of the work file is settled before the first request, so the server sees none.
    QCOMPARE(server.requestCount(), 0);
    QCOMPARE(
        m_window->items()->cell(0, KeywordTableModel::ColGoogle).toByteArray(), QByteArray("old"));
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Stop"));
    // The next click is a Stop and gives the button back.
    QTest::mouseClick(button("btnGatherData"), Qt::LeftButton);
    QCOMPARE(shownCaption(button("btnGatherData")), QStringLiteral("Gather Data"));
    QVERIFY(button("btnGatherData")->isEnabled());
    // The failure went to the error report alone; no message box was shown.
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

// Widgets need a QApplication, which this macro creates because the widget headers are included.
QTEST_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"

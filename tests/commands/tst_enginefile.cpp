// engines.ini: the shipped file is the built-in table, a damaged file is
// refused whole with one error naming the file, the line and the reason, and
// the program folder's file comes before the user's.
#include "EngineFile.h"
#include "EnginePages.h"
#include "ServiceHosts.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QByteArray OneEngine = "[Seek]\n"
                             "HostKey=SeekHost\n"
                             "PrecisePath=/find?q=\n"
                             "PreciseQuote=%22\n"
                             "BroadPath=/find?q=\n"
                             "Count1.Cut1.Start=\"<b id=n>\"\n"
                             "Count1.Cut1.End=\"</b>\"\n";

} // namespace

// Qt Test runs the private slots in their declared order, and a slot with a _data partner once per
// row. Text goes to parseEngineFile and a path to readEngineFile; both give an error, empty on
// success, and a table, which is the built-in one after a refusal. Because of that fallback a
// matching table alone does not prove that a file was accepted.
class TestEngineFile : public QObject
{
    Q_OBJECT

private slots:
    void shippedFileIsTheBuiltInTable();
    void writtenTablesReadBack_data();
    void writtenTablesReadBack();
    void readsAnEngineOfItsOwn();
    void refusesADamagedFile_data();
    void refusesADamagedFile();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void textIsTheFilesBytes();
    void programFolderBeforeTheUsers();
};

void TestEngineFile::shippedFileIsTheBuiltInTable()
{
    const EngineFile file
        = readEngineFile(QStringLiteral(TARVELLO_TEST_DATA "/../../docs/engines.ini"));
    // This check has to come first: a refused file carries the built-in table, so the comparison
    // below would pass for a broken file as well.
    QVERIFY2(file.ok(), qPrintable(file.error));
    QVERIFY(file.table == EngineTable::builtIn());
    ServiceHosts hosts;
    hosts.setByKey("YahooHost", "y.test");
    for (int e = 0; e < file.table.size(); ++e) {
        const SearchEngine &read = file.table[e];
        const SearchEngine &builtIn = EngineTable::builtIn()[e];
        QCOMPARE(read.name, builtIn.name);
        QCOMPARE(read.caption, builtIn.caption);
        for (SearchMatch mode : {SearchMatch::Precise, SearchMatch::Broad})
            QCOMPARE(searchAddress(read, hosts, "golf clubs", mode),
                searchAddress(builtIn, hosts, "golf clubs", mode));
        // The page is made with the built-in markers but read with the parsed ones, so a start
        // marker that differed in the file would not be found.
        const QByteArray page = enginePage(builtIn, "1,234");
        QCOMPARE(extractResultCount(read, page), QByteArray("1,234"));
        QCOMPARE(extractResultCount(read, "<p>none</p>"), QByteArray());
    }
}

void TestEngineFile::writtenTablesReadBack_data()
{
    QTest::addColumn<int>("engines");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("five") << 5;
}

void TestEngineFile::writtenTablesReadBack()
{
    QFETCH(int, engines);
    const EngineTable table = testEngineTable(engines);
    // A round trip: a field that the writer drops or the parser misreads makes the two tables
    // unequal.
    const EngineFile file = parseEngineFile(engineFileText(table), QStringLiteral("engines.ini"));
    QVERIFY2(file.ok(), qPrintable(file.error));
    QVERIFY(file.table == table);
}

void TestEngineFile::readsAnEngineOfItsOwn()
{
    // The markers of Count2 stand without quotes and those of Count1 with them, so both spellings
    // are read.
    const EngineFile file = parseEngineFile(
        OneEngine + "Count2.Cut1.Start=old\nCount2.Cut1.End=end\n", QStringLiteral("engines.ini"));
    QVERIFY2(file.ok(), qPrintable(file.error));
    QCOMPARE(file.table.size(), 1);
    const SearchEngine &seek = file.table[0];
    QCOMPARE(seek.name, QByteArray("Seek"));
    QCOMPARE(seek.caption, QByteArray("Seek"));
    // The text has no Width key, so this is the default.
    QCOMPARE(seek.width, 104);
    // The extra parentheses are needed: braces do not keep the preprocessor from splitting macro
    // arguments at the comma.
    QCOMPARE(seek.precise, (SearchAddress {"/find?q=", "%22"}));
    QCOMPARE(seek.broad, (SearchAddress {"/find?q=", {}}));
    QCOMPARE(seek.extractions.size(), 2);
    // Extractions are numbered from 0 here, so Count2 is 1. The page lacks "<b id=n>", the first
    // extraction finds nothing, and the second reads it.
    QCOMPARE(matchResultCount(seek, "old 5 end").extraction, 1);
    QCOMPARE(matchResultCount(seek, "<B ID=N>7</B>").figure, QByteArray("7"));
}

void TestEngineFile::refusesADamagedFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown key") << OneEngine + "Colour=red\n"
                                 << "engines.ini, line 8: unknown key Colour";
    // Key names ignore case, so hostkey repeats HostKey; the message quotes the key as the file
    // spells it.
    QTest::newRow("key twice") << OneEngine + "hostkey=Other\n"
                               << "engines.ini, line 8: the key hostkey a second time";
    QTest::newRow("no precise address") << QByteArray(OneEngine).replace("PrecisePath=/find?q=\n",
        "") << "engines.ini, line 1: no address for a precise search (PrecisePath)";
    QTest::newRow("no broad address") << QByteArray(OneEngine).replace("BroadPath=/find?q=\n",
        "") << "engines.ini, line 1: no address for a broad search (BroadPath)";
    QTest::newRow("no extraction")
        << QByteArray("[Seek]\nHost=h\nPrecisePath=/a\nBroadPath=/a\n")
        << "engines.ini, line 1: no count extraction (Count1.Cut1.Start and End)";
    QTest::newRow("empty start marker")
        << QByteArray(OneEngine).replace("Count1.Cut1.Start=\"<b id=n>\"", "Count1.Cut1.Start=\"\"")
        << "engines.ini, line 6: an empty start marker";
    QTest::newRow("cut without its end")
        << OneEngine + "Count1.Cut2.Start=x\n"
        << "engines.ini, line 8: cut 2 of count extraction 1 lacks its end marker";
    QTest::newRow("two engines, one caption")
        << OneEngine + "[Find]\nCaption=Seek\n" + OneEngine.sliced(7)
        << "engines.ini, line 8: a second engine with the caption \"Seek\"";
    QTest::newRow("a leading column's caption") << QByteArray(OneEngine).replace("[Seek]",
        "[Keywords]") << "engines.ini, line 1: the caption \"Keywords\" is a column of its own";
    QByteArray seventeen;
    // The number goes into every name, otherwise the second engine would already be refused for
    // its caption.
    for (int i = 1; i <= 17; ++i)
        seventeen += QByteArray(OneEngine).replace("Seek", "Seek" + QByteArray::number(i));
    QTest::newRow("seventeen engines")
        << seventeen << "engines.ini, line 113: more than 16 engines";
    // One byte past the limit of 1024.
    QTest::newRow("marker over 1 KiB")
        << OneEngine + "Count2.Cut1.Start=" + QByteArray(1025, 'x') + "\n"
        << "engines.ini, line 8: a marker over 1024 bytes";
    QTest::newRow("bad width")
        << OneEngine + "Width=wide\n"
        << "engines.ini, line 8: Width is not a width from 20 to 1000 pixels";
    QTest::newRow("no host") << QByteArray(OneEngine).replace("HostKey=SeekHost\n", "")
                             << "engines.ini, line 1: no host (HostKey or Host)";
    QTest::newRow("no engine") << QByteArray("; nothing\n") << "engines.ini: no engine in the file";
    QTest::newRow("lines counted with CR LF")
        << QByteArray(OneEngine + "Colour=red\n").replace("\n", "\r\n")
        << "engines.ini, line 8: unknown key Colour";
}

void TestEngineFile::refusesADamagedFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const EngineFile file = parseEngineFile(text, QStringLiteral("engines.ini"));
    QCOMPARE(file.error, error);
    // Never half a table: the built-in one.
    QVERIFY(file.table == EngineTable::builtIn());
}

void TestEngineFile::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("over 1 MiB") << "big";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device") << "device";
    QTest::newRow("folder") << "folder";
}

void TestEngineFile::refusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("engines.ini"));
    QString reason = QStringLiteral("not a regular file");
    if (kind == u"big") {
        // The filler follows a line end and starts with ';', so it is one long comment: only the
        // size is wrong, by the length of OneEngine.
        QVERIFY(writeTestFile(path, OneEngine + QByteArray(MaxEngineFileSize, ';')));
        reason = QStringLiteral("the file is over 1 MiB");
    } else if (kind == u"fifo") {
        // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so
        // such a reader would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"device") {
        // This device never reaches an end, so a read up to the end of the file would not return.
        path = QStringLiteral("/dev/zero");
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    const EngineFile file = readEngineFile(path);
    QCOMPARE(file.error, path + QStringLiteral(": ") + reason);
    QVERIFY(file.table == EngineTable::builtIn());

    // Filled beforehand to show that a refusal empties the caller's buffer instead of leaving old
    // text in it.
    QByteArray text = "left from before";
    QCOMPARE(readEngineFileText(path, text), path + QStringLiteral(": ") + reason);
    QCOMPARE(text, QByteArray());
}

void TestEngineFile::textIsTheFilesBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("engines.ini"));
    // A lone 0xE9 is not valid UTF-8, and the first line ends in CR LF but the others in LF, so
    // decoding or line end translation would change the bytes.
    const QByteArray written = "; caf\xe9\r\n" + OneEngine;
    QVERIFY(writeTestFile(path, written));
    QByteArray text;
    QCOMPARE(readEngineFileText(path, text), QString());
    QCOMPARE(text, written);
    QVERIFY(parseEngineFile(text, path).table == readEngineFile(path).table);
    // The comparison above would also hold if both calls had refused the file; the name shows that
    // it was parsed.
    QCOMPARE(parseEngineFile(text, path).table[0].name, QByteArray("Seek"));
}

void TestEngineFile::programFolderBeforeTheUsers()
{
    QTemporaryDir program, config;
    // Set before the first lookup, so that an engines.ini in the real configuration folder of
    // whoever runs the test is not found.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCOMPARE(findEngineFile(program.path() + '/'), QString());
    // Having no file at all is no error: the built-in table is used.
    QVERIFY(loadEngineTable(program.path() + '/').ok());
    QVERIFY(loadEngineTable(program.path() + '/').table == EngineTable::builtIn());

    QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("tarvello"))));
    const QString user = config.filePath(QStringLiteral("tarvello/engines.ini"));
    QVERIFY(writeTestFile(user, OneEngine));
    QCOMPARE(findEngineFile(program.path() + '/'), user);
    QCOMPARE(loadEngineTable(program.path() + '/').table[0].name, QByteArray("Seek"));

    const QString own = program.filePath(QStringLiteral("engines.ini"));
    // The user's file stays in place, so two files now compete and the different names tell which
    // one was read.
    QVERIFY(writeTestFile(own, QByteArray(OneEngine).replace("Seek", "Own")));
    QCOMPARE(findEngineFile(program.path() + '/'), own);
    const EngineFile loaded = loadEngineTable(program.path() + '/');
    QCOMPARE(loaded.path, own);
    QCOMPARE(loaded.table[0].name, QByteArray("Own"));
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_GUILESS_MAIN(TestEngineFile)
#include "tst_enginefile.moc"

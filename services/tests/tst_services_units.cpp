// Unit tests of the pieces of the stand-in services that need no network:
// query decoding, match expressions, page helpers, corpus readers, captcha store,
// the sockets handed over by systemd.
#include "Captcha.h"
#include "Corpus.h"
#include "Pages.h"
#include "QueryString.h"
#include "SearchIndex.h"
#include "SocketActivation.h"
#include "Suggestions.h"

#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvello::services;

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data fills the table for the test of the same name, which then runs once for each row. There is
// no init() or cleanup(), so each test builds the stores, folders and sockets it needs.
class TestServicesUnits : public QObject
{
    Q_OBJECT

private slots:
    void formDecodeValues_data();
    void formDecodeValues();
    void formEncodeRoundTrip();
    void queryParams();
    void matchExpressions_data();
    void matchExpressions();
    void thousandsSeparators_data();
    void thousandsSeparators();
    void snippetKeepsUtf8Whole();
    void wordNetSynsets();
    void dictdEntriesPlainAndCompressed();
    void fortunesSplitAtPercent();
    void captchaChallengesAreSingleUse();
    void captchaChallengesExpire();
    void captchaImageIsPng();
    void wordsBreakAtPunctuation();
    void buildRefusesUnwritablePlace();
    void socketsHandedOverFindTheirService_data();
    void socketsHandedOverFindTheirService();
};

// Each row says whether decoding succeeds. Rows with valid set to false carry an empty result only
// to fill the column, as it is not compared for them.
void TestServicesUnits::formDecodeValues_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plus is blank") << QByteArray("golf+clubs") << true << QByteArray("golf clubs");
    QTest::newRow("quotes") << QByteArray("%22golf+clubs%22") << true
                            << QByteArray("\"golf clubs\"");
    QTest::newRow("encoded plus") << QByteArray("c%2B%2B") << true << QByteArray("c++");
    QTest::newRow("lower hex") << QByteArray("salt+%26+pepper%3f") << true
                               << QByteArray("salt & pepper?");
    // Decoding yields bytes, not characters: %E9 becomes the single byte 0xE9, although that is
    // not valid UTF-8 on its own.
    QTest::newRow("latin-1 byte") << QByteArray("caf%E9") << true << QByteArray("caf\xe9");
    QTest::newRow("utf-8 bytes") << QByteArray("caf%C3%A9") << true << QByteArray("caf\xc3\xa9");
    // The length has to be given, otherwise the array would end at the NUL and hold only "a".
    QTest::newRow("nul byte") << QByteArray("a%00b") << true << QByteArray("a\0b", 3);
    // Empty input is a success with an empty result, unlike the rows below, which give no result.
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("bad hex") << QByteArray("%zz") << false << QByteArray();
    // A percent sign needs two hex digits after it, and here the input ends after the first.
    QTest::newRow("cut at end") << QByteArray("a%4") << false << QByteArray();
    QTest::newRow("lone percent") << QByteArray("%") << false << QByteArray();
}

void TestServicesUnits::formDecodeValues()
{
    QFETCH(QByteArray, encoded);
    QFETCH(bool, valid);
    QFETCH(QByteArray, decoded);
    const auto result = formDecode(encoded);
    // A failed QCOMPARE returns from the test, so the result is dereferenced below only when it
    // holds a value.
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, decoded);
}

void TestServicesUnits::formEncodeRoundTrip()
{
    // The input holds each byte value from 0 to 255 once, so NUL, '%', '+' and the bytes above 127
    // all take part. The counter is an int because an 8-bit one could not reach 256.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QByteArray encoded = formEncode(all);
    for (const char c : encoded)
        QVERIFY2(QByteArray("%+-_.~").contains(c) || QChar::isLetterOrNumber(uchar(c)), &c);
    // Decoding undoes encoding for each byte value, which also means that a literal '+' must not
    // be left as it is: it would come back as a blank.
    QCOMPARE(*formDecode(encoded), all);
    QCOMPARE(formEncode("golf clubs"), QByteArray("golf+clubs"));
    // These three bytes would be misread inside a query or an HTML attribute, so '&' becomes %26,
    // '=' becomes %3D and '"' becomes %22.
    QCOMPARE(formEncode("a&b=\""), QByteArray("a%26b%3D%22"));
}

void TestServicesUnits::queryParams()
{
    // One query with the odd cases together: an empty piece between two '&', a key without '=',
    // and a key given twice. For the repeated "seed" the first value counts, so "golf clubs" is
    // expected and not "2".
    const auto params
        = QueryParams::parse("seed=golf+clubs&adult_filter=remove_offensive&&x&seed=2");
    QVERIFY(params);
    QCOMPARE(params->value("seed"), QByteArray("golf clubs"));
    QCOMPARE(params->value("adult_filter"), QByteArray("remove_offensive"));
    QVERIFY(params->contains("x"));
    // A key without '=' has an empty value, so only contains() tells it from a key that is not
    // there.
    QCOMPARE(params->value("x"), QByteArray());
    QVERIFY(!params->contains("password"));
    // A single bad escape refuses the whole query, whether it stands in a value, as here, or in a
    // key, as in the next line.
    QVERIFY(!QueryParams::parse("q=%2"));
    QVERIFY(!QueryParams::parse("q%G1=1"));
}

// In broad mode each word becomes a quoted string of its own; in precise mode the words are joined
// by single blanks inside one pair of quotes.
void TestServicesUnits::matchExpressions_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("precise");
    QTest::addColumn<QByteArray>("expression");
    QTest::newRow("broad") << QByteArray("golf clubs") << false << QByteArray("\"golf\" \"clubs\"");
    QTest::newRow("precise") << QByteArray("golf clubs") << true << QByteArray("\"golf clubs\"");
    QTest::newRow("blank runs") << QByteArray("  golf \t clubs ") << true
                                << QByteArray("\"golf clubs\"");
    // The second word is "hi with its leading quote. That quote is doubled, and the surrounding
    // pair is added, which gives three quotes before hi and one after it.
    QTest::newRow("quote doubled")
        << QByteArray("say \"hi") << false << QByteArray("\"say\" \"\"\"hi\"");
    // Inside quotes OR and NOT are searched for as words and cannot change the meaning of the
    // expression.
    QTest::newRow("operators are words")
        << QByteArray("a OR b NOT c") << false << QByteArray("\"a\" \"OR\" \"b\" \"NOT\" \"c\"");
    // The colon, the star and the minus sign stay in the text, but within the quotes, so they do
    // not act as operators either.
    QTest::newRow("star and column")
        << QByteArray("title:x* -y") << false << QByteArray("\"title:x*\" \"-y\"");
    // A NUL ends a word just as a blank does. The explicit length keeps the bytes after it in the
    // test input.
    QTest::newRow("nul separates") << QByteArray("a\0b", 3) << false << QByteArray("\"a\" \"b\"");
    // The byte 0xE9 is not valid UTF-8 here, so it is taken as Latin-1 and comes out as the two
    // bytes C3 A9. The next row shows that valid UTF-8 is not converted a second time.
    QTest::newRow("latin-1 to utf-8")
        << QByteArray("caf\xe9") << true << QByteArray("\"caf\xc3\xa9\"");
    QTest::newRow("utf-8 kept") << QByteArray("caf\xc3\xa9") << true
                                << QByteArray("\"caf\xc3\xa9\"");
    // Text without a word gives an empty expression, not an empty pair of quotes.
    QTest::newRow("nothing") << QByteArray(" \t ") << false << QByteArray();
}

void TestServicesUnits::matchExpressions()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, precise);
    QFETCH(QByteArray, expression);
    QCOMPARE(matchExpression(text, precise), expression);
}

// The values sit at the edges of the grouping: 999 is the largest without a comma, 1000 the
// smallest with one, and 1234567 needs two. 100000 starts with a full group of three digits and
// must not get a comma in front.
void TestServicesUnits::thousandsSeparators_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0") << qint64(0) << QByteArray("0");
    QTest::newRow("999") << qint64(999) << QByteArray("999");
    QTest::newRow("1000") << qint64(1000) << QByteArray("1,000");
    QTest::newRow("1234567") << qint64(1234567) << QByteArray("1,234,567");
    QTest::newRow("100000") << qint64(100000) << QByteArray("100,000");
}

void TestServicesUnits::thousandsSeparators()
{
    QFETCH(qint64, value);
    QFETCH(QByteArray, text);
    QCOMPARE(thousands(value), text);
}

// The filler is 100 times six bytes, so "golf" starts at byte 600, far beyond the width of 50.
// Four of every six bytes belong to two-byte sequences, so a cut made without care could land
// inside one.
void TestServicesUnits::snippetKeepsUtf8Whole()
{
    QByteArray body;
    for (int i = 0; i < 100; ++i)
        body += "\xc3\xa9t\xc3\xa9 ";
    body += "golf <club> & more";
    const QByteArray text = snippet(body, "golf", 50);
    // The characters '<', '>' and '&' come out as HTML entities, so the snippet can be put into a
    // page as it is.
    QVERIFY(text.contains("golf &lt;club&gt; &amp; more"));
    // fromUtf8() puts a replacement character where a sequence is broken, so the text survives the
    // trip there and back only when it was cut between characters.
    QVERIFY(QString::fromUtf8(text).toUtf8() == text); // no split sequence
    QVERIFY(text.startsWith("... "));
}

// A document is made for each synset: its words, joined by commas, are the title, and its
// description is the body. The count is compared first, so the indexes used afterwards exist.
void TestServicesUnits::wordNetSynsets()
{
    const QList<Document> docs
        = Corpus::readWordNet(TARVELLO_SERVICES_TEST_DATA "/corpus/data.noun");
    QCOMPARE(docs.size(), 9); // the licence header gives none
    QCOMPARE(docs[0].title, QByteArray("entity"));
    QCOMPARE(docs[4].title, QByteArray("golf club, golf-club, club"));
    QCOMPARE(docs[4].body, QByteArray("golf equipment used by a golfer to hit a golf ball"));
    QCOMPARE(docs[4].source, QByteArray("wordnet"));
}

// The same reader takes a plain .dict file and a compressed .dict.dz file. The body starts with
// the headword, and the source is named after the file without its extension.
void TestServicesUnits::dictdEntriesPlainAndCompressed()
{
    const QString dir = TARVELLO_SERVICES_TEST_DATA "/corpus/";
    const QList<Document> golf = Corpus::readDictd(dir + "golf.index", dir + "golf.dict");
    QCOMPARE(golf.size(), 6); // "00-database-short" is left out
    QCOMPARE(golf[3].title, QByteArray("golf"));
    QCOMPARE(golf[3].body,
        QByteArray("golf A game in which players use golf clubs to hit a small ball into a series "
                   "of holes."));
    QCOMPARE(golf[3].source, QByteArray("golf"));
    const QList<Document> town = Corpus::readDictd(dir + "town.index", dir + "town.dict.dz");
    QCOMPARE(town.size(), 4);
    QCOMPARE(town[2].title, QByteArray("caf\xc3\xa9"));
    QCOMPARE(town[2].body, QByteArray("caf\xc3\xa9 A caf\xc3\xa9 sells coffee and small meals."));
    // A damaged index line or data file gives nothing rather than garbage.
    QVERIFY(Corpus::readDictd(dir + "golf.index", dir + "missing.dict").isEmpty());
}

// Reads one fortune file by itself, then loads the whole corpus folder, which also holds the files
// of the two tests above.
void TestServicesUnits::fortunesSplitAtPercent()
{
    const QList<Document> docs
        = Corpus::readFortunes(TARVELLO_SERVICES_TEST_DATA "/corpus/fixture", "fortunes");
    QCOMPARE(docs.size(), 3);
    QCOMPARE(docs[2].body,
        QByteArray("A man who owns many clubs and plays golf every day has no time for his club."));
    QStringList sources;
    // The folder is given once without and once with a trailing slash, so the two entries differ
    // as text but mean the same place.
    const QList<Document> all = Corpus::load(
        {TARVELLO_SERVICES_TEST_DATA "/corpus", TARVELLO_SERVICES_TEST_DATA "/corpus/"}, &sources);
    // The sum is that of the single readers: 9 from WordNet, 6 from golf, 4 from town and 3
    // fortunes. Reading the folder twice would give 44.
    QCOMPARE(all.size(), 9 + 6 + 4 + 3);
    QCOMPARE(sources.size(), 4); // each file once although the folder is named twice
}

// Follows a challenge from create() to check(). The first check() closes it whatever the verdict,
// so each challenge allows one attempt.
void TestServicesUnits::captchaChallengesAreSingleUse()
{
    CaptchaStore store;
    const QByteArray random = store.create("golf clubs");
    const QByteArray answer = store.answerFor(random);
    QCOMPARE(answer.size(), 5);
    QByteArray seed;
    // Letter case and blanks around the answer do not matter. The seed given to create() comes
    // back through the last argument.
    QCOMPARE(
        store.check(random, " " + answer.toLower() + " ", &seed), CaptchaStore::Verdict::Right);
    QCOMPARE(seed, QByteArray("golf clubs"));
    // Even the right answer is Unknown the second time, because the challenge is gone and not
    // merely marked as solved.
    QCOMPARE(store.check(random, answer, &seed), CaptchaStore::Verdict::Unknown);
    QVERIFY(store.answerFor(random).isEmpty());

    const QByteArray second = store.create("x");
    QCOMPARE(store.check(second, "wrong", &seed), CaptchaStore::Verdict::Wrong);
    // The seed is handed back for a wrong answer too.
    QCOMPARE(seed, QByteArray("x"));
    QVERIFY(store.answerFor(second).isEmpty()); // a wrong answer closes it too

    const QByteArray pass = store.issuePass();
    QVERIFY(store.hasPass(pass));
    QVERIFY(!store.hasPass("nonsense"));
    // An empty token, as a request without a pass would give, must not count as one.
    QVERIFY(!store.hasPass({}));
}

void TestServicesUnits::captchaChallengesExpire()
{
    // The two lifetimes are zero, so a challenge and a pass have run out by the time they are
    // looked up. The last argument limits how many challenges are kept.
    CaptchaStore store(std::chrono::seconds(0), std::chrono::seconds(0), 3);
    const QByteArray random = store.create("golf");
    QVERIFY(store.answerFor(random).isEmpty());
    // A challenge that has run out gives the same verdict as one that never existed, and the
    // caller may pass null when it does not want the seed.
    QCOMPARE(store.check(random, "ANYTH", nullptr), CaptchaStore::Verdict::Unknown);
    QVERIFY(!store.hasPass(store.issuePass()));

    // A full store drops old challenges instead of growing without end.
    CaptchaStore small(std::chrono::seconds(600), std::chrono::seconds(600), 3);
    // Ten challenges go into a store that holds three, so at least seven must have been dropped.
    QList<QByteArray> randoms;
    for (int i = 0; i < 10; ++i)
        randoms.append(small.create("s"));
    int open = 0;
    for (const QByteArray &r : randoms)
        open += small.answerFor(r).isEmpty() ? 0 : 1;
    QVERIFY(open <= 3);
    // The newest one has to survive. A store that refused new challenges when full would also pass
    // the count above.
    QVERIFY(!small.answerFor(randoms.last()).isEmpty());
}

// The picture depends only on the two arguments: the same pair gives the same bytes, and one
// changed letter gives others.
void TestServicesUnits::captchaImageIsPng()
{
    const QByteArray png = captchaPng("AC3TW", "0123abcd");
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(captchaPng("AC3TW", "0123abcd"), png); // a reload shows the same picture
    QVERIFY(captchaPng("AC3TX", "0123abcd") != png);
}

// Words come out in lower case, with one flag each that tells whether punctuation separates the
// word from the one before. The comma sets it for "the", the semicolon for "don't" and the hyphen
// for "stop". The quotes around "game" do not set it, and the apostrophe inside "don't" stays part
// of the word.
void TestServicesUnits::wordsBreakAtPunctuation()
{
    QList<bool> breaks;
    const QList<QByteArray> found = words("Golf, the 'game' of kings; don't-stop", &breaks);
    QCOMPARE(found, (QList<QByteArray> {"golf", "the", "game", "of", "kings", "don't", "stop"}));
    QCOMPARE(breaks, (QList<bool> {false, true, false, false, false, true, true}));
}

void TestServicesUnits::buildRefusesUnwritablePlace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A plain file takes the place where the path below needs a folder, so creating "file/sub"
    // fails whatever rights the user has.
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    // A folder that cannot be made (a file stands in its way).
    QVERIFY(
        !SearchIndex::build(dir.filePath("file/sub/index.sqlite"), {{"s", "t", "b"}}, {}, &error));
    QVERIFY(!error.isEmpty());
    SearchIndex index;
    // Opening is refused both for an empty file that is no index and for a path that does not
    // exist.
    QVERIFY(!index.open(dir.filePath("file")));
    QVERIFY(!index.open(dir.filePath("missing")));
}

namespace {

// A TCP socket on an ephemeral port of 127.0.0.1, listening or only bound.
int loopbackSocket(bool listening, quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the structure leaves the port at 0, which asks the kernel to pick a free one.
    sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    // The calls run from left to right and stop at the first failure. getsockname() must come
    // after bind(), because only then does the socket have its port, which it writes over the 0 in
    // the structure.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0
        || (listening && ::listen(fd, 4) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length) != 0)
        return -1;
    *port = ntohs(in.sin_port);
    // The descriptor belongs to the caller from here on.
    return fd;
}

// Reading the descriptor flags changes nothing and fails for a closed descriptor. The answer holds
// only as long as the number has not been given to another file.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

void TestServicesUnits::socketsHandedOverFindTheirService_data()
{
    // Two sockets: each row says whether each one listens, its name, whether
    // its port is the MSN service's, and what comes out.
    QTest::addColumn<QList<bool>>("listening");
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QList<bool>>("msnPort");
    QTest::addColumn<QByteArrayList>("services"); // empty: refused
    QTest::addColumn<QString>("error");
    // The first socket has no name and is found by its port; the second has a port of no service
    // and is found by its name.
    QTest::newRow("by port and by name")
        << QList<bool> {true, true} << QList<QByteArray> {"", "yahoo"} << QList<bool> {true, false}
        << QByteArrayList {"msn", "yahoo"} << QString();
    QTest::newRow("a name that is no service's, port matches")
        << QList<bool> {true, true} << QList<QByteArray> {"unknown", "google"}
        << QList<bool> {true, false} << QByteArrayList {"msn", "google"} << QString();
    // The second socket has neither a name nor a matching port, and this one failure refuses both
    // sockets.
    QTest::newRow("a port of no service")
        << QList<bool> {true, true} << QList<QByteArray> {"", ""} << QList<bool> {true, false}
        << QByteArrayList() << QString("belongs to no service");
    // The first socket is msn by its port and the second by its name, so they clash although only
    // one of them has the msn port.
    QTest::newRow("two for one service")
        << QList<bool> {true, true} << QList<QByteArray> {"", "msn"} << QList<bool> {true, false}
        << QByteArrayList() << QString("two sockets handed over for msn");
    // The name of the second socket is fine, but it is only bound, and that alone is enough to
    // refuse it.
    QTest::newRow("not listening")
        << QList<bool> {true, false} << QList<QByteArray> {"", "google"}
        << QList<bool> {true, false} << QByteArrayList() << QString("not a listening TCP socket");
}

void TestServicesUnits::socketsHandedOverFindTheirService()
{
    QFETCH(QList<bool>, listening);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QList<bool>, msnPort);
    QFETCH(QByteArrayList, services);
    QFETCH(QString, error);
    // The kernel picks the ports of the test sockets, so the expected port of msn cannot be
    // written in the table. The loop below copies it into this list once the socket exists.
    QList<NamedPort> ports = Services::namedPorts(EngineTable::builtIn(), ServicePorts::anyFree());
    QList<int> fds;
    for (int i = 0; i < 2; ++i) {
        quint16 port = 0;
        fds.append(loopbackSocket(listening[i], &port));
        QVERIFY(fds.back() >= 0);
        if (msnPort[i])
            for (NamedPort &service : ports)
                if (service.name == "msn")
                    service.port = port;
    }
    QMap<QByteArray, int> sockets;
    QString why;
    const bool ok = assignSockets(fds, names, ports, &sockets, &why);
    // A row without services expects a refusal, so the outcome must agree with whether that list
    // is empty.
    QCOMPARE(ok, !services.isEmpty());
    if (!ok) {
        QVERIFY2(why.contains(error), qPrintable(why));
        // Nothing handed over stays open.
        QVERIFY(!isOpen(fds[0]));
        QVERIFY(!isOpen(fds[1]));
        return;
    }
    QCOMPARE(sockets.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // The default of -1 is no valid descriptor, so a service that is missing from the map
        // cannot match by chance.
        QCOMPARE(sockets.value(services[i], -1), fds[i]);
        // loopbackSocket() does not set close-on-exec, so the flag must have been added by
        // assignSockets(). It keeps the sockets from leaking into programs started later. After a
        // success the descriptors are still open, and the test closes them itself.
        QVERIFY(::fcntl(fds[i], F_GETFD) & FD_CLOEXEC);
        ::close(fds[i]);
    }
}

// This main creates no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(TestServicesUnits)
#include "tst_services_units.moc"

// How the stand-in services serve an engine table: the port of each engine,
// the names of the services, which search a request of an engine makes, and
// result pages that the engine's own first count extraction reads.
#include "EngineFile.h"
#include "EnginePages.h"
#include "EngineService.h"
#include "Pages.h"
#include "Services.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvello::services;

// QtTest stores the columns of its data tables as QVariant, which needs these types declared as
// metatypes before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(EngineTable)
Q_DECLARE_METATYPE(SearchEngine)

namespace {

// A servable engine to vary in the tests. Precise and broad searches share one path and key, so
// only the encoded quotes (%22) tell them apart, and there is a single count extraction made of
// the given cuts.
SearchEngine engineWith(QByteArray name, QByteArray host, QList<CountCut> cuts = {{"<i>", "</i>"}})
{
    SearchEngine engine;
    engine.name = engine.caption = std::move(name);
    engine.host = std::move(host);
    engine.precise = {"/find?q=", "%22"};
    engine.broad = {"/find?q=", {}};
    engine.extractions = {CountExtraction {std::move(cuts)}};
    return engine;
}

// Splits at the first question mark and decodes nothing: "/search?q=%22golf" gives the path
// "/search" and the raw query "q=%22golf". Decoding is left to the service under test.
Request requestFor(QByteArray target)
{
    Request request;
    request.method = "GET";
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.first(question);
    request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    return request;
}

} // namespace

// QtTest runs each _data slot first and then calls the slot of the same name once for every row,
// which reads its values with QFETCH.
class TestEngineService : public QObject
{
    Q_OBJECT

private slots:
    void enginePorts_data();
    void enginePorts();
    void serviceNames_data();
    void serviceNames();
    void requestsMakeSearches_data();
    void requestsMakeSearches();
    void pagesCarryTheFigure_data();
    void pagesCarryTheFigure();
    void enginesThatCannotBeServed_data();
    void enginesThatCannotBeServed();
    void classicLayoutsFollowTheMarkers();
    void commandLineEngines_data();
    void commandLineEngines();
};

// The rows share one rule: an engine keeps the port of a Host on this machine when that port is
// usable and free, and otherwise gets the next spare one from 8076 up.
void TestEngineService::enginePorts_data()
{
    QTest::addColumn<EngineTable>("engines");
    QTest::addColumn<QList<quint16>>("ports");
    QTest::newRow("built-in") << EngineTable::builtIn() << QList<quint16> {8072, 8073, 8074};
    // The fourth and fifth engines continue at 8076, because 8075 belongs to the affiliate page.
    QTest::newRow("five") << testEngineTable(5) << QList<quint16> {8072, 8073, 8074, 8076, 8077};
    // A has a foreign host and B none, so they take 8076 and 8077 in table order; C keeps its own
    // 9001.
    QTest::newRow("hosts elsewhere take spare ports in order") << EngineTable(
        {engineWith("A", "www.example.com"), engineWith("B", {}),
            engineWith("C", "127.0.0.1:9001")}) << QList<quint16> {8076, 8077, 9001};
    // A comes first and would get 8076, but B's Host names that port. Own ports must therefore be
    // settled for the whole table before spare ones are given out.
    QTest::newRow("a spare port is never a later engine's own")
        << EngineTable({engineWith("A", "search.example"), engineWith("B", "127.0.0.1:8076")})
        << QList<quint16> {8077, 8076};
    // 8071 and 8075 are reserved even when a Host names them, so both engines move to spare ports.
    QTest::newRow("the suggestion and affiliate ports are taken")
        << EngineTable({engineWith("A", "127.0.0.1:8071"), engineWith("B", "127.0.0.1:8075")})
        << QList<quint16> {8076, 8077};
    // The second engine cannot have 8090 again and falls back to the first spare port.
    QTest::newRow("a port twice: the first keeps it")
        << EngineTable({engineWith("A", "127.0.0.1:8090"), engineWith("B", "127.0.0.1:8090")})
        << QList<quint16> {8090, 8076};
    QTest::newRow("localhost, any case")
        << EngineTable({engineWith("A", "LocalHost:9000")}) << QList<quint16> {9000};
    // A missing port, one above 65535 and 0 all count as no port at all.
    QTest::newRow("no port, a bad port") << EngineTable({engineWith("A", "127.0.0.1"),
        engineWith("B", "127.0.0.1:99999"), engineWith("C", "127.0.0.1:0")})
                                         << QList<quint16> {8076, 8077, 8078};
}

void TestEngineService::enginePorts()
{
    QFETCH(EngineTable, engines);
    QFETCH(QList<quint16>, ports);
    const ServicePorts defaults = Services::defaultPorts(engines);
    QCOMPARE(defaults.engines, ports);
    // These two ports stay the same whatever engines the table holds.
    QCOMPARE(defaults.suggestions, quint16(8071));
    QCOMPARE(defaults.affiliate, quint16(8075));
}

void TestEngineService::serviceNames_data()
{
    QTest::addColumn<EngineTable>("engines");
    QTest::addColumn<QByteArrayList>("names");
    // Without collisions each engine's service is named by its engine's name
    // in lower case, between the two services of their own.
    const auto plainNames = [](const EngineTable &engines) {
        // The position matters as well as the names: suggestions comes first, affiliate last and
        // the engines between them in table order. The port check in serviceNames() relies on it.
        QByteArrayList names {"suggestions"};
        for (const SearchEngine &engine : engines)
            names << engine.name.toLower();
        return names << "affiliate";
    };
    QTest::newRow("built-in") << EngineTable::builtIn() << plainNames(EngineTable::builtIn());
    QTest::newRow("five") << testEngineTable(5) << plainNames(testEngineTable(5));
    // A name already in use gets the engine's place in the table, counted from 1: "Suggestions" is
    // engine 1 and becomes suggestions-1, "X" is engine 4 and becomes x-4. "affiliate" is reserved
    // from the start although it is listed last.
    QTest::newRow("names of other services")
        << EngineTable({engineWith("Suggestions", "a"), engineWith("AFFILIATE", "b"),
               engineWith("x", "c"), engineWith("X", "d")})
        << QByteArrayList {"suggestions", "suggestions-1", "affiliate-2", "x", "x-4", "affiliate"};
    // A name with a number of its own takes the number a later engine would
    // get: that engine gets the next free one.
    const EngineTable &builtIn = EngineTable::builtIn();
    const QByteArray last = builtIn[builtIn.size() - 1].name;
    const QByteArray lastService = last.toLower();
    // With the name msn: the third engine would become msn-3, but the first engine is called that,
    // so it gets msn-4.
    QTest::newRow("a suffixed name taken already")
        << EngineTable({engineWith(last + "-3", "a"), engineWith(last, "b"),
               engineWith(last.toLower(), "c")})
        << QByteArrayList {"suggestions", lastService + "-3", lastService, lastService + "-4",
               "affiliate"};
    // "X" is the fourth engine and would be x-4; that is taken, so the search goes on to x-5.
    QTest::newRow("the next number taken too")
        << EngineTable({engineWith("x-3", "a"), engineWith("x-4", "b"), engineWith("x", "c"),
               engineWith("X", "d")})
        << QByteArrayList {"suggestions", "x-3", "x-4", "x", "x-5", "affiliate"};
}

void TestEngineService::serviceNames()
{
    QFETCH(EngineTable, engines);
    QFETCH(QByteArrayList, names);
    QCOMPARE(Services::serviceNames(engines), names);
    // Checks for duplicates apart from the expected list, so a mistake in a row cannot hide two
    // services of one name.
    QCOMPARE(QSet<QByteArray>(names.begin(), names.end()).size(), names.size());

    // Each name with its own service's port.
    ServicePorts ports {1000, 3000, {}};
    // Every service gets a port of its own here, so a name paired with the wrong service shows up.
    for (int i = 0; i < engines.size(); ++i)
        ports.engines.append(quint16(2001 + i));
    const QList<NamedPort> named = Services::namedPorts(engines, ports);
    QCOMPARE(named.size(), names.size());
    for (qsizetype i = 0; i < named.size(); ++i) {
        QCOMPARE(named[i].name, names[i]);
        // Entry 0 is the suggestion service, so engine i - 1 stands at entry i and its port 2001 +
        // (i - 1) is 2000 + i.
        const quint16 port = i == 0 ? 1000 : i + 1 == named.size() ? 3000 : quint16(2000 + i);
        QCOMPARE(named[i].port, port);
    }
}

void TestEngineService::requestsMakeSearches_data()
{
    QTest::addColumn<int>("engine"); // of the five-engine test table
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QByteArray>("terms");
    QTest::addColumn<bool>("precise");
    // Asked is carried as an int, so the enum needs no metatype of its own.
    const int search = int(EngineService::Asked::Search);
    // The plus sign is decoded to a space, and the quotes are taken off the terms and reported as
    // precise instead.
    QTest::newRow("precise") << 0 << QByteArray("/search?q=%22golf+clubs%22") << search
                             << QByteArray("golf clubs") << true;
    QTest::newRow("broad") << 0 << QByteArray("/search?q=golf+clubs") << search
                           << QByteArray("golf clubs") << false;
    // Only a pair of quotes makes a search precise; a single one stays part of the terms.
    QTest::newRow("a lone quote is a word")
        << 0 << QByteArray("/search?q=%22golf") << search << QByteArray("\"golf") << false;
    // The phrase is found by the engine's own key, here p, wherever it stands in the query; other
    // keys are ignored.
    QTest::newRow("other keys beside") << 1 << QByteArray("/search?fr=x&p=%22golf%22&ei=UTF-8")
                                       << search << QByteArray("golf") << true;
    QTest::newRow("precise by its own key")
        << 4 << QByteArray("/web?query=%22golf%22") << search << QByteArray("golf") << true;
    QTest::newRow("broad by its own key")
        << 4 << QByteArray("/web?q=golf") << search << QByteArray("golf") << false;
    // This engine has separate keys, query for precise and q for broad, so the key alone decides
    // and the quotes may be missing.
    QTest::newRow("precise key without quotes")
        << 4 << QByteArray("/web?query=golf") << search << QByteArray("golf") << true;
    QTest::newRow("start page") << 3 << QByteArray("/") << int(EngineService::Asked::Home)
                                << QByteArray() << false;
    QTest::newRow("another engine's path")
        << 2 << QByteArray("/search?q=golf") << int(EngineService::Asked::NotFound) << QByteArray()
        << false;
    // The path is right but this engine's key is p, so the result is a search without terms rather
    // than an unknown page.
    QTest::newRow("another engine's key")
        << 1 << QByteArray("/search?q=golf") << int(EngineService::Asked::NoTerms) << QByteArray()
        << false;
    // "%zz" is not a valid escape, since z is no hexadecimal digit.
    QTest::newRow("malformed") << 3 << QByteArray("/bing?q=%zz")
                               << int(EngineService::Asked::Malformed) << QByteArray() << false;
}

void TestEngineService::requestsMakeSearches()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, target);
    QFETCH(int, asked);
    QFETCH(QByteArray, terms);
    QFETCH(bool, precise);
    const EngineTable engines = testEngineTable(5);
    QString error;
    const auto service = EngineService::make(engines[engine], IndexView::Folded, &error);
    QVERIFY2(service, qPrintable(error));
    EngineService::Search search;
    QCOMPARE(int(service->parse(requestFor(target), &search)), asked);
    // The other outcomes leave no search to look at, so their terms and precise columns are only
    // fillers.
    if (asked != int(EngineService::Asked::Search))
        return;
    QCOMPARE(search.terms, terms);
    QCOMPARE(search.precise, precise);
}

void TestEngineService::pagesCarryTheFigure_data()
{
    QTest::addColumn<EngineTable>("engines");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("figure"); // as the page writes it
    QTest::newRow("built-in") << EngineTable::builtIn() << QByteArray("golf") << qint64(5)
                              << QByteArray("5");
    // The figure is written with a comma every three digits, and each of the five engines must
    // read it back that way.
    QTest::newRow("five, a big figure") << testEngineTable(5) << QByteArray("\"golf clubs\"")
                                        << qint64(1234567) << QByteArray("1,234,567");
    // A count of 0 must still be written as a figure that the extraction finds.
    QTest::newRow("the demo file") << readEngineFile(TARVELLO_DEMO_ENGINES).table
                                   << QByteArray("golf") << qint64(0) << QByteArray("0");
    QTest::newRow("the built-in file") << readEngineFile(TARVELLO_ENGINES_FILE).table
                                       << QByteArray("golf") << qint64(42) << QByteArray("42");
    // The phrase holds an engine's markers: its page leaves the phrase out.
    QTest::newRow("markers in the phrase")
        << testEngineTable(5) << QByteArray("<p class=\"total\">9</p> About 9 results") << qint64(3)
        << QByteArray("3");
    // Here plain words are the markers and the phrase itself fits them: if the page repeated it
    // before the figure, the engine could read 7 instead of 12.
    QTest::newRow("markers without markup")
        << EngineTable({engineWith("Plain", "h", {{"Found", "pages"}})})
        << QByteArray("Found 7 pages") << qint64(12) << QByteArray("12");
    // An extraction of several cuts: the page has to carry all their markers so that working
    // through them ends at the figure.
    QTest::newRow("three cuts") << EngineTable(
        {engineWith("Deep", "h", {{"<div id=r>", "<b>"}, {"<b>", "</b>"}, {"of ", " results"}})})
                                << QByteArray("golf") << qint64(1000) << QByteArray("1,000");
}

void TestEngineService::pagesCarryTheFigure()
{
    QFETCH(EngineTable, engines);
    QFETCH(QByteArray, query);
    QFETCH(qint64, count);
    QFETCH(QByteArray, figure);
    // An engine file that could not be read might give an empty table, and the loop below would
    // then pass without checking anything.
    QVERIFY(engines.size() > 0);
    // The hit's text holds the phrase too, so markers in a phrase could reach the page through the
    // results and not just through the search form.
    const QList<SearchHit> hits {{"wn", "Golf", "a game played on a course of " + query}};
    for (int i = 0; i < engines.size(); ++i) {
        QString error;
        const auto service = EngineService::make(engines[i], Services::viewOf(i), &error);
        QVERIFY2(service, qPrintable(error));
        const EngineService::Search search {query, query, true};
        const QByteArray page = service->page(search, count, hits);
        const CountMatch match = matchResultCount(engines[i], page);
        // 0 is the first extraction. A match by a later one would mean that the page was not made
        // for the markers the engine tries first.
        QCOMPARE(match.extraction, 0);
        QCOMPARE(match.figure, figure);
    }
}

// Each row spoils one thing in an engine that could otherwise be served. The expected text is only
// the beginning of the message, so a row may stop after the part that matters.
void TestEngineService::enginesThatCannotBeServed_data()
{
    QTest::addColumn<SearchEngine>("engine");
    QTest::addColumn<QString>("error");
    // The phrase would follow the last slash instead of a query key, and the service finds phrases
    // by key.
    SearchEngine inPath = engineWith("Path", "h");
    inPath.precise.path = "/search/";
    QTest::newRow("the phrase in the path")
        << inPath << QStringLiteral("engine Path: PrecisePath \"/search/\" is not a path");
    // There is a question mark but no name before the equals sign, so no key could be looked up.
    SearchEngine noKey = engineWith("NoKey", "h");
    noKey.broad.path = "/search?=";
    QTest::newRow("no key") << noKey << QStringLiteral("engine NoKey: BroadPath");
    SearchEngine relative = engineWith("Rel", "h");
    relative.broad.path = "search?q=";
    QTest::newRow("no leading slash") << relative << QStringLiteral("engine Rel: BroadPath");
    QTest::newRow("an empty last end marker") << engineWith(
        "Empty", "h", {{"<b>", {}}}) << QStringLiteral("engine Empty: its first count extraction");
}

void TestEngineService::enginesThatCannotBeServed()
{
    QFETCH(SearchEngine, engine);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!EngineService::make(engine, IndexView::Folded, &why));
    QVERIFY2(why.startsWith(error), qPrintable(why));

    // The services refuse to start with such an engine.
    Services services;
    // The same engine now goes through start(). The message must still be about the engine
    // although the index file is only a made-up name, so the engines have to be checked before the
    // index.
    services.setEngines(EngineTable({engine}));
    const EngineTable one({engine});
    QVERIFY(
        !services.start(QStringLiteral("unused.sqlite"), ServicePorts::anyFree(one), false, &why));
    QVERIFY2(why.startsWith(error), qPrintable(why));
    // Port 0 after the refusal shows that the suggestion service was not left listening.
    QCOMPARE(services.ports().suggestions, quint16(0));
}

void TestEngineService::classicLayoutsFollowTheMarkers()
{
    // An engine with the markers of a built-in engine gets that engine's
    // page, with its own form; one with new markers does not.
    SearchEngine renamed = EngineTable::builtIn()[1];
    // Only the name and the broad path change. The count extractions stay those of the built-in
    // engine, and they decide the layout.
    renamed.name = "Other";
    renamed.broad.path = "/other?text=";
    QString error;
    const auto other = EngineService::make(renamed, IndexView::Folded, &error);
    QVERIFY2(other, qPrintable(error));
    const QByteArray page = other->page({"golf", "golf", false}, 12, {});
    // "/other?text=" is split into the form's action "/other" and its field name "text".
    QCOMPARE(page, yahooPage({"/other", "text"}, "golf", 12, {}));
    // That page, with the engine's own form, is one the engine reads.
    QVERIFY(page.contains("<span id=\"infototal\">12</span>"));
    QVERIFY(page.contains("<form action=\"/other\" method=\"get\"><input type=\"text\" "
                          "name=\"text\""));
    QCOMPARE(matchResultCount(renamed, page).figure, QByteArray("12"));

    SearchEngine changed = renamed;
    // Put in front, the new extraction becomes the first one, while the old ones stay behind it.
    // The page must follow the first, so the old layout's infototal has to be gone.
    changed.extractions.prepend(CountExtraction {{{"<em class=\"n\">", "</em>"}}});
    const auto relearned = EngineService::make(changed, IndexView::Folded, &error);
    QVERIFY2(relearned, qPrintable(error));
    const QByteArray newPage = relearned->page({"golf", "golf", false}, 12, {});
    QVERIFY(newPage.contains("<em class=\"n\">12</em>"));
    QVERIFY(!newPage.contains("infototal"));
    QCOMPARE(matchResultCount(changed, newPage).extraction, 0);
}

// Every row runs the real program with --show-ports. Status 0 goes with a port list on stdout,
// status 2 with a refused command line and nothing on stdout.
void TestEngineService::commandLineEngines_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("userEngines"); // ~/.config/tarvello/engines.ini; none if empty
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("ports"); // what --show-ports prints
    QTest::addColumn<QByteArray>("message"); // on stderr
    const QString demo = QStringLiteral(TARVELLO_DEMO_ENGINES);
    const QByteArray builtIn
        = "suggestions 8071\ngoogle 8072\nyahoo 8073\nmsn 8074\naffiliate 8075\n";
    const QByteArray five = "suggestions 8071\ngoogle 8072\nyahoo 8073\nmsn 8074\nbing 8076\nask "
                            "8077\naffiliate 8075\n";
    QTest::newRow("built-in") << QStringList() << QByteArray() << 0 << builtIn << QByteArray();
    QTest::newRow("a file") << QStringList {"--engines", demo} << QByteArray() << 0 << five
                            << QByteArray();
    // Mixes the ways to set a port: an engine name in another case, the option of a built-in
    // engine, and port 0, which is printed as 0 because nothing is bound yet. Engines not
    // mentioned keep their defaults.
    QTest::newRow("ports given")
        << QStringList {"--engines", demo, "--engine-port", "BING=9000", "--msn-port", "9001",
               "--suggestion-port", "0"}
        << QByteArray() << 0
        << QByteArray("suggestions 0\ngoogle 8072\nyahoo 8073\nmsn 9001\nbing 9000\nask "
                      "8077\naffiliate 8075\n")
        << QByteArray();
    // The user's file replaces the built-in table and does not extend it, so yahoo and msn are
    // missing from the list.
    QTest::newRow("the user's engines.ini")
        << QStringList() << engineFileText(testEngineTable(1)) << 0
        << QByteArray("suggestions 8071\ngoogle 8072\naffiliate 8075\n") << QByteArray();
    QTest::newRow("--engines before the user's")
        << QStringList {"--engines", demo} << engineFileText(testEngineTable(1)) << 0 << five
        << QByteArray();
    // A file that was found, not named, must not stop the program: it warns on stderr, lists the
    // built-in engines and ends with status 0.
    QTest::newRow("a damaged file found: the built-in engines")
        << QStringList() << QByteArray("[Seek]\nColour=red\n") << 0 << builtIn
        << QByteArray("unknown key Colour");
    QTest::newRow("a file named that is missing")
        << QStringList {"--engines", "/nonexistent/engines.ini"} << QByteArray() << 2
        << QByteArray() << QByteArray("/nonexistent/engines.ini");
    // Without --engines the built-in table is in force, and that has no engine of this name.
    QTest::newRow("no such engine") << QStringList {"--engine-port", "Bing=9000"} << QByteArray()
                                    << 2 << QByteArray() << QByteArray("no engine Bing");
    QTest::newRow("no port") << QStringList {"--engines", demo, "--engine-port", "bing"}
                             << QByteArray() << 2 << QByteArray() << QByteArray("NAME=PORT");
    // The message must name the option the user typed, not the --engine-port it is short for.
    QTest::newRow("a bad port") << QStringList {"--google-port", "70000"} << QByteArray() << 2
                                << QByteArray() << QByteArray("bad port for --google-port");
}

void TestEngineService::commandLineEngines()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, userEngines);
    // Each row gets an empty configuration folder of its own, so an engines.ini in the home folder
    // of whoever runs the tests has no influence.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    if (!userEngines.isEmpty()) {
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("tarvello")));
        // The file is closed at the end of this block, which writes its contents out before the
        // program is started.
        QFile file(config.filePath(QStringLiteral("tarvello/engines.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(userEngines);
    }
    QProcess services;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    services.setProcessEnvironment(environment);
    // --show-ports makes the program leave before it looks for an index, so the rows need no
    // corpus and bind no ports.
    services.start(QStringLiteral(TARVELLO_SERVICES_BINARY), options << "--show-ports");
    QVERIFY(services.waitForFinished(20000));
    const QByteArray errors = services.readAllStandardError();
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(services.exitStatus(), QProcess::NormalExit);
    QTEST(services.exitCode(), "status");
    QTEST(services.readAllStandardOutput(), "ports");
    QFETCH(QByteArray, message);
    // A row without a message demands an empty stderr, so an unexpected warning fails the test as
    // well.
    QVERIFY2(message.isEmpty() ? errors.isEmpty() : errors.contains(message), errors.constData());
}

// Runs the tests on a QCoreApplication, which QProcess can work with and which needs no display.
QTEST_GUILESS_MAIN(TestEngineService)
#include "tst_engineservice.moc"

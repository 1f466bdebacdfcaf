/*
 * Checks text functions that build request addresses from a keyword, cut values out of returned
 * pages and append the phrases found there to a KeywordTableModel. Nothing here opens a
 * connection: addresses are compared as bytes, and pages are either literals in the tests or
 * fixture files read by a shared helper. Tests that need a table or a set of hosts build their
 * own, so no state passes from one test to another and their order does not matter. Functions with
 * many cases get their rows from a data function, and the test of the same name runs once per row.
 */
#include "EnginePages.h"
#include "KeywordTableModel.h"
#include "SearchEngines.h"
#include "Suggestions.h"

#include <QFile>
#include <QTest>

// The suggestion service's addresses and pages, and the search engines'
// addresses and result counts, without a window.
class TestSuggestions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its "_data" partner by name, so renaming one without the other
    // leaves the test without rows. The column names and types set there must match the QFETCH and
    // QTEST uses in the test.
    void suggestionAddress_data();
    void suggestionAddress();
    void answerAddressEncodesEveryValue();
    void promptIsCaseSensitive();

    void readsSecurityImagePage();
    void securityImageValuesFollowEachOther_data();
    void securityImageValuesFollowEachOther();

    void parsesResultPage();
    void parsingStopsAtEmptyCountCell();
    void pageWithoutFooterAddsNothing();
    void appendsAfterExistingRows();

    void engineTable();
    void searchAddress_data();
    void searchAddress();
    void resultCount_data();
    void resultCount();
    void resultCountsOfRealLookingPages_data();
    void resultCountsOfRealLookingPages();

private:
    static QByteArray fixture(const char *name);
};

// Reads a page by its name relative to the gather folder of the test data. The macro has to be a
// string literal, because it is joined with "/gather/" at compile time.
QByteArray TestSuggestions::fixture(const char *name)
{
    QFile file(QStringLiteral(TARVELLO_TEST_DATA "/gather/") + QLatin1String(name));
    // A missing file ends the whole program instead of giving an empty page. Some tests expect an
    // empty result, such as the Yahoo page handed to Google, and would pass on an empty page
    // without having tested anything.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

void TestSuggestions::suggestionAddress_data()
{
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("words") << QByteArray("golf clubs")
                           << QByteArray("http://h:1/?seed=golf+clubs"
                                         "&adult_filter=remove_offensive&suggest=Hit+Me");
    // A run of blanks is not collapsed: two blanks give two plus signs.
    QTest::newRow("two blanks") << QByteArray("a  b")
                                << QByteArray("http://h:1/?seed=a++b"
                                              "&adult_filter=remove_offensive&suggest=Hit+Me");
    // Before encoding, "&" and "+" would have turned into other parameters
    // and blanks.
    QTest::newRow("c++ & co") << QByteArray("c++ & co")
                              << QByteArray("http://h:1/?seed=c%2B%2B+%26+co"
                                            "&adult_filter=remove_offensive&suggest=Hit+Me");
    // Encoding works on the bytes, not on characters: the two bytes c3 a9 become "%C3%A9", with
    // capital hex digits.
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9")
                           << QByteArray("http://h:1/?seed=caf%C3%A9"
                                         "&adult_filter=remove_offensive&suggest=Hit+Me");
}

void TestSuggestions::suggestionAddress()
{
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, address);
    // The leading "::" is needed because the slot of the same name hides the free function inside
    // the class.
    QCOMPARE(::suggestionAddress("h:1", keyword), address);
}

void TestSuggestions::answerAddressEncodesEveryValue()
{
    // After the host come password, random and seed, in that order. A bare "#" would start the
    // fragment and a bare "&" a further parameter, so they must arrive as "%23" and "%26".
    QCOMPARE(answerAddress("h:1", "x7 k#", "c0ffee 42", "golf clubs & bags"),
        QByteArray("http://h:1/keyword-suggestion-tool.html?password=x7+k%23"
                   "&random=c0ffee+42&seed=golf+clubs+%26+bags"));
    // Empty values keep their parameter names, so the address has the same shape whatever was
    // entered.
    QCOMPARE(answerAddress("h:1", "", "", ""),
        QByteArray("http://h:1/keyword-suggestion-tool.html?password=&random=&seed="));
}

void TestSuggestions::promptIsCaseSensitive()
{
    QVERIFY(asksForSecurityImage("<p>Please enter the characters in the image</p>"));
    QVERIFY(!asksForSecurityImage("<p>please enter the characters in the image</p>"));
    QVERIFY(!asksForSecurityImage("<p>PLEASE ENTER THE CHARACTERS IN THE IMAGE</p>"));
    QVERIFY(!asksForSecurityImage(""));
}

void TestSuggestions::readsSecurityImagePage()
{
    // The values come back as plain text and are not yet encoded for an address. That is the form
    // answerAddress takes, which turns "c0ffee 42" into "c0ffee+42".
    const SecurityImagePage values = readSecurityImagePage(fixture("captcha.html"));
    QCOMPARE(values.RandomValue, QByteArray("c0ffee 42"));
    QCOMPARE(values.SeedValue, QByteArray("golf clubs & bags"));
    // The logo before the hidden inputs is passed over; "SRC" in capitals is
    // found; every "&amp;" becomes "&", also one that a replacement forms.
    QCOMPARE(values.ImageUrl,
        QByteArray("http://127.0.0.1:8071/captcha.php?random=c0ffee+42&w=200&h=60"));
}

void TestSuggestions::securityImageValuesFollowEachOther_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("random");
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<QByteArray>("image");

    // The rows join these three pieces in different orders. They show that the reader moves
    // forward through the page: random first, then seed after it, then the image after the last
    // value found.
    const QByteArray random = "<input type=\"hidden\" name=\"random\" value=\"R1\">";
    const QByteArray seed = "<input type=\"hidden\" name=\"seed\" value=\"S1\">";
    const QByteArray image = "<img src=\"http://i/x.png\">";
    QTest::newRow("in order") << random + seed + image << QByteArray("R1") << QByteArray("S1")
                              << QByteArray("http://i/x.png");
    // The seed stands before the point reached by finding random, so it stays empty. The image is
    // still found, so a missing seed does not end the search.
    QTest::newRow("seed before random") << seed + random + image << QByteArray("R1") << QByteArray()
                                        << QByteArray("http://i/x.png");
    // With a seed on both sides of random, the later one wins: S2, not S1.
    QTest::newRow("seed before and after random")
        << seed + random + "<input type=\"hidden\" name=\"seed\" value=\"S2\">" + image
        << QByteArray("R1") << QByteArray("S2") << QByteArray("http://i/x.png");
    QTest::newRow("image before the values")
        << image + random + seed << QByteArray("R1") << QByteArray("S1") << QByteArray();
    // A missing random leaves the position at the start, so the seed is found from there. The
    // first image lies before the seed and is passed over, which leaves y.png.
    QTest::newRow("no random: seed from the start")
        << image + seed + "<img src=\"http://i/y.png\">" << QByteArray() << QByteArray("S1")
        << QByteArray("http://i/y.png");
    QTest::newRow("no hidden inputs")
        << image << QByteArray() << QByteArray() << QByteArray("http://i/x.png");
    // Markers match in either letter case, but the values keep theirs: "Ab", "cD" and "Z.png" come
    // back unchanged.
    QTest::newRow("other letter case")
        << QByteArray(
               "<INPUT TYPE=\"HIDDEN\" NAME=\"RANDOM\" VALUE=\"Ab\">"
               "<Input Type=\"Hidden\" Name=\"Seed\" Value=\"cD\"><IMG SRC=\"http://i/Z.png\">")
        << QByteArray("Ab") << QByteArray("cD") << QByteArray("http://i/Z.png");
    // A marker matches only as written: another attribute order is not found.
    QTest::newRow("attributes in another order")
        << QByteArray("<input name=\"random\" type=\"hidden\" value=\"R1\">") + seed + image
        << QByteArray() << QByteArray("S1") << QByteArray("http://i/x.png");
    QTest::newRow("empty page") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
}

void TestSuggestions::securityImageValuesFollowEachOther()
{
    QFETCH(QByteArray, page);
    const SecurityImagePage values = readSecurityImagePage(page);
    // QTEST compares with the column of that name in the current row, so the expected values need
    // no QFETCH.
    QTEST(values.RandomValue, "random");
    QTEST(values.SeedValue, "seed");
    QTEST(values.ImageUrl, "image");
}

void TestSuggestions::parsesResultPage()
{
    KeywordTableModel table;
    QList<int> countsSeen;
    // The callback records the table's size at the moment of each call. The sequence 1 to 5 below
    // therefore proves that it runs once per row and after that row was added, not before and not
    // once at the end.
    const int added = appendSuggestions(
        fixture("suggestions.html"), table, [&] { countsSeen.append(table.count()); });
    QCOMPARE(added, 5);
    QCOMPARE(countsSeen, (QList<int> {1, 2, 3, 4, 5}));

    // Counts are kept as the text of the page, thousands commas included, and are not turned into
    // numbers.
    const QList<QPair<QByteArray, QByteArray>> expected = {
        {"golf clubs", "12,345"},
        {"golf clubs & bags", "6,789"},
        {"cheap golf clubs", "543"},
        // Only the listed tags and entities go; the double quotes go as well.
        {"Callaway's <font color=red>new irons", "210"},
        {"used golf clubs", "98"},
    };
    for (int i = 0; i < expected.size(); ++i) {
        // Captions are row numbers starting at 1, while rows are indexed from 0.
        QCOMPARE(table.caption(i), QByteArray::number(i + 1));
        QCOMPARE(table.cell(i, KeywordTableModel::ColKeywords), expected[i].first);
        QCOMPARE(table.cell(i, KeywordTableModel::ColSearches), expected[i].second);
        // The page gives a phrase and its number of searches; the engine columns stay empty.
        for (int engine :
            {KeywordTableModel::ColGoogle, KeywordTableModel::ColYahoo, KeywordTableModel::ColMsn})
            QCOMPARE(table.cell(i, engine), QByteArrayView());
        QVERIFY(!table.isChecked(i));
    }
}

void TestSuggestions::parsingStopsAtEmptyCountCell()
{
    KeywordTableModel table;
    // An empty callback is accepted. The row before the gap is kept, and the return value counts
    // just that row.
    QCOMPARE(appendSuggestions(fixture("suggestions-gap.html"), table, {}), 1);
    QCOMPARE(table.count(), 1);
    QCOMPARE(table.cell(0, KeywordTableModel::ColKeywords), QByteArrayView("putter"));
}

void TestSuggestions::pageWithoutFooterAddsNothing()
{
    KeywordTableModel table;
    // One counter serves both calls below, so its final 0 shows that neither page triggered the
    // callback.
    int calls = 0;
    // "</TFOOT>" in capitals is not the footer's end: that test is case-sensitive.
    const QByteArray page = "<table><TFOOT></TFOOT><tr><td>5</td><td><a href=\"x\">y</a></td></tr>";
    QCOMPARE(appendSuggestions(page, table, [&] { ++calls; }), 0);
    QCOMPARE(appendSuggestions(fixture("captcha.html"), table, [&] { ++calls; }), 0);
    QCOMPARE(table.count(), 0);
    QCOMPARE(calls, 0);
}

void TestSuggestions::appendsAfterExistingRows()
{
    KeywordTableModel table;
    // Five older rows put the first new one at index 5 with caption "6", which shows that
    // numbering goes on from the table's size and does not restart with each page.
    for (int i = 0; i < 5; ++i)
        table.addKeywordRow("old " + QByteArray::number(i), "1");
    const QByteArray page = "<tfoot></tfoot><tbody>"
                            "<tr><td>10</td><td><a href=\"a\">one</a></td></tr>"
                            "<tr><td>20</td><td><a href=\"b\"></a></td></tr>"
                            "<tr><td>30</td><td><a href=\"c\">one</a></td></tr>"
                            "</tbody>";
    QCOMPARE(appendSuggestions(page, table, {}), 3);
    QCOMPARE(table.count(), 8);
    QCOMPARE(table.caption(5), QByteArrayView("6"));
    QCOMPARE(table.caption(7), QByteArrayView("8"));
    // An empty phrase is still a row, and a repeated one is not merged.
    QCOMPARE(table.cell(6, KeywordTableModel::ColKeywords), QByteArrayView());
    QCOMPARE(table.cell(7, KeywordTableModel::ColKeywords), QByteArrayView("one"));
    QCOMPARE(table.cell(4, KeywordTableModel::ColKeywords), QByteArrayView("old 4"));
}

void TestSuggestions::engineTable()
{
    // The built-in table: the three engines, their order, columns, paths,
    // quotes and cuts as the program has always had them.
    const auto engines = searchEngines();
    QCOMPARE(engines.size(), 3);
    const KeywordTableModel model;
    QCOMPARE(engines[0].name, QByteArrayView("Google"));
    QCOMPARE(model.columnCaption(KeywordTableModel::ColGoogle), QByteArray("Google"));
    QCOMPARE(engines[1].name, QByteArrayView("Yahoo"));
    QCOMPARE(model.columnCaption(KeywordTableModel::ColYahoo), QByteArray("Yahoo"));
    QCOMPARE(engines[2].name, QByteArrayView("MSN"));
    // The column caption is "Msn" while the engine's name is "MSN". They are separate texts, so
    // one cannot be used to look up the other.
    QCOMPARE(model.columnCaption(KeywordTableModel::ColMsn), QByteArray("Msn"));
    const QByteArrayList paths = {"/search?q=", "/search?p=", "/results.aspx?q="};
    const QByteArrayList keys = {"GoogleHost", "YahooHost", "MsnHost"};
    // The index ties path, host key and default port together: engine 0 has port 8072, engine 1
    // has 8073 and engine 2 has 8074. Reordering the table breaks these checks.
    for (int e = 0; e < 3; ++e) {
        // The two addresses of an engine share the path and differ in the quote: "%22" for a
        // precise search, nothing for a broad one.
        QCOMPARE(engines[e].precise, (SearchAddress {paths[e], "%22"}));
        QCOMPARE(engines[e].broad, (SearchAddress {paths[e], {}}));
        QCOMPARE(engines[e].hostKey, keys[e]);
        QCOMPARE(engines[e].host, "127.0.0.1:" + QByteArray::number(8072 + e));
        QCOMPARE(engines[e].width, 104);
        QCOMPARE(engines[e].extractions.size(), 1);
    }
    // The cuts work in sequence: the marker that ends the first is the one that starts the second.
    // The first cut leads to the right "of about <b>", the second takes the count after it.
    QCOMPARE(engines[0].extractions[0].cuts,
        (QList<CountCut> {{"<font size=-1>Results", "of about <b>"}, {"of about <b>", "</b>"}}));
    QCOMPARE(
        engines[1].extractions[0].cuts, (QList<CountCut> {{"<span id=\"infototal\">", "</span>"}}));
    QCOMPARE(engines[2].extractions[0].cuts,
        (QList<CountCut> {{"<span id=\"count\">", " of "}, {" of ", "</span>"}}));
    QCOMPARE(phraseQuote(SearchMatch::Precise), QByteArrayView("%22"));
    QCOMPARE(phraseQuote(SearchMatch::Broad), QByteArrayView());
}

void TestSuggestions::searchAddress_data()
{
    QTest::addColumn<int>("engine");
    // Passed through searchMatchOf: 0 is the precise search and 1 the broad one.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("google precise")
        << 0 << 0 << QByteArray("golf clubs") << QByteArray("http://g:2/search?q=%22golf+clubs%22");
    QTest::newRow("google broad") << 0 << 1 << QByteArray("golf clubs")
                                  << QByteArray("http://g:2/search?q=golf+clubs");
    QTest::newRow("yahoo precise")
        << 1 << 0 << QByteArray("golf clubs") << QByteArray("http://y:3/search?p=%22golf+clubs%22");
    QTest::newRow("msn broad") << 2 << 1 << QByteArray("golf clubs")
                               << QByteArray("http://m:4/results.aspx?q=golf+clubs");
    QTest::newRow("two blanks") << 0 << 1 << QByteArray("a  b")
                                << QByteArray("http://g:2/search?q=a++b");
    // An empty phrase still gets both quotes in a precise search, so the address ends in "%22%22".
    QTest::newRow("empty precise")
        << 0 << 0 << QByteArray() << QByteArray("http://g:2/search?q=%22%22");
    QTest::newRow("empty broad") << 2 << 1 << QByteArray()
                                 << QByteArray("http://m:4/results.aspx?q=");
    QTest::newRow("c++ & co") << 1 << 0 << QByteArray("c++ & co")
                              << QByteArray("http://y:3/search?p=%22c%2B%2B+%26+co%22");
    // Quotes typed by the user are encoded like other characters. A broad search for "#1" with its
    // quotes gives the same address as a precise search for #1 without them.
    QTest::newRow("quote and hash")
        << 0 << 1 << QByteArray("\"#1\"") << QByteArray("http://g:2/search?q=%22%231%22");
}

void TestSuggestions::searchAddress()
{
    QFETCH(int, engine);
    QFETCH(int, mode);
    QFETCH(QByteArray, phrase);
    // A different host for each engine, so an address built with the wrong key would show.
    ServiceHosts hosts;
    hosts.setByKey("GoogleHost", "g:2");
    hosts.setByKey("YahooHost", "y:3");
    hosts.setByKey("MsnHost", "m:4");
    QTEST(::searchAddress(searchEngines()[engine], hosts, phrase, searchMatchOf(mode)), "address");
}

void TestSuggestions::resultCount_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("count");
    QTest::newRow("google") << 0
                            << QByteArray("<font size=-1>Results <b>1</b> of about <b>42</b> x")
                            << QByteArray("42");
    QTest::newRow("google other case")
        << 0 << QByteArray("<FONT SIZE=-1>results 1 OF ABOUT <B>1,000</B>") << QByteArray("1,000");
    // The count before "Results" is ignored because the first cut moves the search past it, so the
    // answer is 2 and not 1.
    QTest::newRow("google: the first about after Results")
        << 0 << QByteArray("of about <b>1</b> <font size=-1>Results of about <b>2</b>")
        << QByteArray("2");
    // A first cut that finds nothing is skipped instead of failing the extraction. The second then
    // searches from the start and takes the first match, 7.
    QTest::newRow("google without Results")
        << 0 << QByteArray("x of about <b>7</b> of about <b>8</b>") << QByteArray("7");
    // Without the end marker the result is empty, not the rest of the page: the 9 is dropped.
    QTest::newRow("google without end")
        << 0 << QByteArray("<font size=-1>Results of about <b>9") << QByteArray();
    // The cut text is neither trimmed nor stripped of tags, so blanks and markup inside it
    // survive.
    QTest::newRow("google kept as cut")
        << 0 << QByteArray("of about <b> <i>3</i> </b>") << QByteArray(" <i>3</i> ");
    QTest::newRow("google none") << 0 << QByteArray("nothing here") << QByteArray();
    QTest::newRow("yahoo") << 1 << QByteArray("of <span id=\"infototal\">1,180</span> for")
                           << QByteArray("1,180");
    QTest::newRow("yahoo missing end")
        << 1 << QByteArray("<span id=\"infototal\">12") << QByteArray();
    QTest::newRow("msn") << 2 << QByteArray("<span id=\"count\">1-10 of 734</span> results")
                         << QByteArray("734");
    // The "count" span is absent, so the second cut runs alone from the first " of " to the next
    // "</span>". Whatever lies between is returned, even when it is not a number.
    QTest::newRow("msn without count span")
        << 2 << QByteArray("10 of our best</span> x <span id=\"c\">1 of 2</span>")
        << QByteArray("our best");
    // The span is there but holds no " of ", so the second cut has no start and the result is
    // empty.
    QTest::newRow("msn none") << 2 << QByteArray("<span id=\"count\">none</span>") << QByteArray();
    QTest::newRow("empty page") << 1 << QByteArray() << QByteArray();
}

void TestSuggestions::resultCount()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, page);
    QTEST(extractResultCount(searchEngines()[engine], page), "count");
}

void TestSuggestions::resultCountsOfRealLookingPages_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("count");
    // The heading's "Results" carries a colour, so the count comes from the
    // line whose font tag is exactly "<font size=-1>".
    QTest::newRow("google") << 0 << QByteArray("google.html") << QByteArray("2,340,000");
    QTest::newRow("yahoo") << 1 << QByteArray("yahoo.html") << QByteArray("1,180,000");
    QTest::newRow("msn") << 2 << QByteArray("msn.html") << QByteArray("734,512");
    // A page without the engine's own markers gives an empty count, not one picked up from other
    // text.
    QTest::newRow("yahoo page to google") << 0 << QByteArray("yahoo.html") << QByteArray();
}

void TestSuggestions::resultCountsOfRealLookingPages()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, file);
    QTEST(extractResultCount(searchEngines()[engine], fixture(file.constData())), "count");
}

// Creates a QCoreApplication and no GUI, so these tests also run where there is no display.
QTEST_GUILESS_MAIN(TestSuggestions)
#include "tst_suggestions.moc"

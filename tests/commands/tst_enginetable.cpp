// The engine table: how an engine's extractions read a page, and a Gather
// Data run with one, three and five engines, which asks every engine of the
// table in its order and tells a page without a count from a figure.
#include "CommandRunner.h"
#include "EnginePages.h"
#include "EngineServer.h"
#include "FetchFlow.h"
#include "GatherDataRun.h"
#include "KeywordTableModel.h"
#include "TestHttpServer.h"

#include <QTemporaryDir>
#include <QTest>

// The first two tests work on markup alone: matchResultCount reads a page, and countMarkup writes
// one that must read back. The third sends a whole run through FetchFlow to a local server and
// compares the requests, the model's cells and the tally with the same table. The engines come
// from testEngineTable, so the indexes in the rows depend on its order.
class TestEngineTable : public QObject
{
    Q_OBJECT

private slots:
    void extractions_data();
    void extractions();
    void countMarkupReadsBack_data();
    void countMarkupReadsBack();
    void runFollowsTheTable_data();
    void runFollowsTheTable();
};

void TestEngineTable::extractions_data()
{
    QTest::addColumn<int>("engine"); // of the five-engine test table
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("figure");
    QTest::addColumn<int>("extraction");

    QTest::newRow("Google, its page")
        << 0 << QByteArray("<font size=-1>Results 1 - 10 of about <b>1,230</b>")
        << QByteArray("1,230") << 0;
    // The earlier cuts only move the buffer: without the first marker the
    // second cut still reads the page, as it always has.
    QTest::newRow("Google, no first marker")
        << 0 << QByteArray("x of about <b>77</b>") << QByteArray("77") << 0;
    QTest::newRow("Google, markers in other case")
        << 0 << QByteArray("<FONT SIZE=-1>results 1 OF ABOUT <B>5</B>") << QByteArray("5") << 0;
    QTest::newRow("Google, no count") << 0 << QByteArray("<p>nothing</p>") << QByteArray() << -1;
    // The markers are there with nothing between them: extraction 0 matched, though the figure is
    // empty. Only the -1 in the row above tells a page without a match from this one.
    QTest::newRow("Google, empty figure")
        << 0 << QByteArray("of about <b></b>") << QByteArray() << 0;
    QTest::newRow("Bing, new layout")
        << 3 << QByteArray("<span class=\"sb_count\">4,100 results</span>") << QByteArray("4,100")
        << 0;
    QTest::newRow("Bing, old layout")
        << 3 << QByteArray("<div id=\"b_tween\">About 980 results</div>") << QByteArray("980") << 1;
    // The old layout comes first in the page, yet the figure is 2: the order of the extractions in
    // the table decides, not the position in the text.
    QTest::newRow("Bing, both layouts: the first wins")
        << 3
        << QByteArray("<div id=\"b_tween\">About 1 results</div>"
                      "<span class=\"sb_count\">2 results</span>")
        << QByteArray("2") << 0;
    // A start marker without its end marker is no match, so the 12 is not taken as a figure.
    QTest::newRow("Bing, neither")
        << 3 << QByteArray("<span class=\"sb_count\">12") << QByteArray() << -1;
    QTest::newRow("Ask") << 4 << QByteArray("<p class=\"total\">31</p>") << QByteArray("31") << 0;
}

void TestEngineTable::extractions()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, page);
    const EngineTable table = testEngineTable(5);
    const SearchEngine &e = table[engine];
    const CountMatch match = matchResultCount(e, page);
    QTEST(match.figure, "figure");
    QTEST(match.extraction, "extraction");
    // The short form returns the figure alone, so its callers cannot tell an empty figure from no
    // match.
    QCOMPARE(extractResultCount(e, page), match.figure);
}

void TestEngineTable::countMarkupReadsBack_data()
{
    QTest::addColumn<QByteArrayList>("markers"); // start and end of each cut
    QTest::addColumn<QByteArray>("markup");

    QTest::newRow("one cut") << QByteArrayList {"<span class=\"sb_count\">", " results</span>"}
                             << QByteArray("<span class=\"sb_count\">1,234 results</span>");
    QTest::newRow("two cuts") << QByteArrayList {"<p>", "</p>", "<b>", "</b>"}
                              << QByteArray("<p>~</p><b>1,234</b>");
    // A cut that starts with the previous cut's end marker shares it.
    QTest::newRow("a shared marker") << QByteArrayList {"<font size=-1>Results", "of about <b>",
        "of about <b>", "</b>"} << QByteArray("<font size=-1>Results~of about <b>1,234</b>");
    // The cuts are <i> to [, [ to ] and ] to </i>. Each shared marker is written once, "~" fills
    // the cuts before the last, and the figure goes into the last one.
    QTest::newRow("three cuts, two shared")
        << QByteArrayList {"<i>", "[", "[", "]", "]", "</i>"} << QByteArray("<i>~[~]1,234</i>");
}

void TestEngineTable::countMarkupReadsBack()
{
    QFETCH(QByteArrayList, markers);
    // A copy of any engine will do: its extractions are replaced below, so only the row's markers
    // are used.
    SearchEngine engine = testEngineTable(1)[0];
    CountExtraction extraction;
    // Takes the markers in pairs; i + 1 keeps the second index inside the list, so an odd one at
    // the end would be left out.
    for (qsizetype i = 0; i + 1 < markers.size(); i += 2)
        extraction.cuts.append({markers[i], markers[i + 1]});
    engine.extractions = {extraction};
    const QByteArray markup = countMarkup(extraction.cuts, "1,234", "~");
    QTEST(markup, "markup");
    QCOMPARE(extractResultCount(engine, markup), QByteArray("1,234"));
}

void TestEngineTable::runFollowsTheTable_data()
{
    QTest::addColumn<int>("engines");
    QTest::newRow("one engine") << 1;
    QTest::newRow("the built-in three") << 3;
    QTest::newRow("five engines") << 5;
}

void TestEngineTable::runFollowsTheTable()
{
    QFETCH(int, engines);
    const EngineTable table = testEngineTable(engines);
    QTemporaryDir folder;
    TestHttpServer server;
    QVERIFY(folder.isValid() && server.isListening());
    NetworkSettings settings = settingsFor(server);
    // Done before the flow is built from these settings, so that the requests for all engines of
    // the table go to the local server.
    setEngineHosts(settings.hosts, "127.0.0.1:" + QByteArray::number(server.port()), table);
    FetchFlow flow(folder.path() + QLatin1Char('/'), settings);

    // Every engine answers with its own page, but the last one's page has
    // no count for "tennis".
    const SearchEngine &last = table[table.size() - 1];
    // Each figure is the engine's caption with "-7" after it, so an answer put in the wrong column
    // shows up in the cell comparison.
    routeWithOneLayoutChange(server, table, "-7", "tennis", "<html>a new layout</html>");

    KeywordTableModel items(table);
    QCOMPARE(items.columnCount(), LeadingColumnCount + engines);
    items.appendPhrases({"golf", "tennis", "golf clubs"});
    GatherDataTally tally;
    GatherDataHooks hooks;
    hooks.tally = &tally;
    finish(gatherSearchCounts(flow, items, SearchMatch::Precise, hooks));

    // One request per engine per row, in the table's order.
    QCOMPARE(server.requestCount(), qsizetype(3 * engines));
    for (int r = 0; r < 3; ++r) {
        for (int e = 0; e < engines; ++e) {
            // Requests run row by row: with three engines, row 1 and engine 2 give request 5.
            const QByteArray target = server.requests()[r * engines + e].target;
            QVERIFY2(target.startsWith(table[e].precise.path + "%22"), target.constData());
            // Row 1 is "tennis", and only the last engine's page for it has no count. With one
            // engine that is the single column.
            const bool missing = e == engines - 1 && r == 1;
            // The view points into a temporary string that lives until the comparison ends; kept
            // in a variable, it would dangle.
            QCOMPARE(items.cell(r, engineColumn(e)),
                missing ? QByteArrayView() : QByteArrayView(table[e].caption + "-7"));
            const QModelIndex cell = items.index(r, engineColumn(e));
            // The empty cell alone does not say why it is empty, so the mark is checked in every
            // cell, and must be absent where a figure arrived.
            QCOMPARE(cell.data(KeywordTableModel::NoCountRole).toBool(), missing);
            QCOMPARE(cell.data(Qt::ToolTipRole).toString(),
                missing ? KeywordTableModel::noCountText() : QString());
            QCOMPARE(cell.data(Qt::AccessibleDescriptionRole).toString(),
                missing ? KeywordTableModel::noCountText() : QString());
        }
    }
    // A page without a count is still a page received, so the last engine also has 3 here and its
    // 1 appears in withoutCount.
    QCOMPARE(tally.pages, QList<int>(engines, 3));
    QList<int> without(engines, 0);
    without.back() = 1;
    QCOMPARE(tally.withoutCount, without);
    // The list holds exactly one message: engines that gave a figure on every page add none.
    QCOMPARE(tally.messages(table),
        QStringList {QString::fromUtf8(last.name)
            + QStringLiteral(" gave no result count on 1 of 3 pages. Its page layout may have "
                             "changed; see engines.ini.")});

    // A later figure in the cell clears its mark.
    items.setFigure(1, engines - 1, "3", false);
    // setFigure takes the engine's index but hasNoCount the model's column, hence engineColumn
    // here; both mean the "tennis" cell of the last engine.
    QVERIFY(!items.hasNoCount(1, engineColumn(engines - 1)));
}

QTEST_GUILESS_MAIN(TestEngineTable)
#include "tst_enginetable.moc"

// Learning an engine's count extraction from saved result pages.

#include "EngineLearner.h"
#include "EnginePages.h"
#include "SearchEngines.h"
#include "TestUtils.h"

#include <QTest>

#include <vector>

namespace {

QString learnData(const QString &name)
{
    return QStringLiteral(TARVELLO_TEST_DATA "/learn/") + name;
}

// The saved pages of tests/data/learn with the figure each shows, as
// figures.tsv lists them.
LearnPage savedPage(const QString &name)
{
    static const QHash<QString, QByteArray> figures = [] {
        QHash<QString, QByteArray> table;
        const QByteArray list = readTestFile(learnData(QStringLiteral("figures.tsv")));
        for (const QByteArray &line : list.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2 && !line.startsWith('#'))
                table.insert(QString::fromLatin1(fields[0]), fields[1]);
        }
        return table;
    }();
    const QByteArray text = readTestFile(learnData(name));
    if (text.isEmpty() || !figures.contains(name))
        qFatal("missing fixture %s", qPrintable(name));
    return {text, figures.value(name)};
}

std::vector<LearnPage> savedPages(const QStringList &names)
{
    std::vector<LearnPage> pages;
    for (const QString &name : names)
        pages.push_back(savedPage(name));
    return pages;
}

QString layoutPage(const QString &layout, int number)
{
    return QStringLiteral("%1-%2.html").arg(layout).arg(number);
}

bool hasDigit(const QByteArray &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QList<LearnedCut> builtInCuts(const SearchEngine &engine)
{
    QList<LearnedCut> cuts;
    for (const CountCut &cut : engine.extractions.front().cuts)
        cuts.append({cut.start, cut.end});
    return cuts;
}

const SearchEngine *builtInEngine(const QString &layout)
{
    for (const SearchEngine &engine : EngineTable::builtIn()) {
        if (QString::fromLatin1(engine.name).compare(layout, Qt::CaseInsensitive) == 0)
            return &engine;
    }
    return nullptr;
}

QByteArray describe(const QList<LearnedCut> &cuts)
{
    QByteArray text;
    for (const LearnedCut &cut : cuts)
        text += "[" + cut.start + "|" + cut.end + "]";
    return text;
}

} // namespace

class TestEngineLearner : public QObject
{
    Q_OBJECT

private slots:
    void extractionRule_data();
    void extractionRule();
    void builtInLayoutsAreTheEngines_data();
    void builtInLayoutsAreTheEngines();
    void learnsLayoutFromOnePage_data();
    void learnsLayoutFromOnePage();
    void builtInEnginePages();
    void secondPageTellsPlacesApart();
    void markersMatchInAnyCase();
    void preferred_data();
    void preferred();
    void failures_data();
    void failures();
    void findsEveryOneCutPair();
};

void TestEngineLearner::extractionRule_data()
{
    QTest::addColumn<QList<LearnedCut>>("cuts");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("text");

    const QList<LearnedCut> two = {{"<td>", " of "}, {" of ", "</td>"}};
    QTest::newRow("one cut") << QList<LearnedCut> {{"<b>", "</B>"}} << QByteArray("xx<B>12</b>yy")
                             << true << QByteArray("12");
    QTest::newRow("two cuts") << two << QByteArray("a of b<TD>1 OF 20</td> of 3</td>") << true
                              << QByteArray("20");
    // The second cut alone would find " of 3": every marker must be found.
    QTest::newRow("first start missing")
        << two << QByteArray("a of 3</td>") << false << QByteArray();
    QTest::newRow("first end missing")
        << two << QByteArray("<td>1 and 2</td>") << false << QByteArray();
    QTest::newRow("last end missing") << two << QByteArray("<td>1 of 2") << false << QByteArray();
    QTest::newRow("empty between markers")
        << QList<LearnedCut> {{"<b>", "</b>"}} << QByteArray("<b></b>") << true << QByteArray("");
    QTest::newRow("no cuts") << QList<LearnedCut> {} << QByteArray("<b>1</b>") << false
                             << QByteArray();
}

void TestEngineLearner::extractionRule()
{
    QFETCH(QList<LearnedCut>, cuts);
    QFETCH(QByteArray, page);
    QFETCH(bool, found);
    QFETCH(QByteArray, text);

    const std::optional<QByteArray> got = extractWithCuts(cuts, page);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, text);
}

void TestEngineLearner::builtInLayoutsAreTheEngines_data()
{
    QTest::addColumn<QString>("layout");
    for (const char *layout : {"google", "yahoo", "msn"})
        QTest::newRow(layout) << QString::fromLatin1(layout);
}

// The saved pages of the built-in layouts give their figures through the
// built-in engines, and the learner's extraction reads them as the engines do.
void TestEngineLearner::builtInLayoutsAreTheEngines()
{
    QFETCH(QString, layout);
    const SearchEngine *engine = builtInEngine(layout);
    QVERIFY(engine);
    for (int number = 1; number <= 3; ++number) {
        const LearnPage page = savedPage(layoutPage(layout, number));
        QCOMPARE(extractResultCount(*engine, page.text), page.figure);
        QCOMPARE(extractWithCuts(builtInCuts(*engine), page.text), page.figure);
    }
}

void TestEngineLearner::learnsLayoutFromOnePage_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("learnFrom");
    QTest::addColumn<int>("cuts");

    QTest::newRow("google") << "google" << 1 << 1;
    QTest::newRow("yahoo") << "yahoo" << 1 << 1;
    // "1-10 of " before the count: digits, so a first cut to the span.
    QTest::newRow("msn") << "msn" << 1 << 2;
    // "About " between the tag and the count: a first cut to the tag.
    QTest::newRow("count in words in a stats bar") << "stats" << 1 << 2;
    // Its first page has the figure in the title, box and snippets too; the
    // second has it once.
    QTest::newRow("count at the bottom") << "lookr" << 2 << 1;
    // A session id right before the count.
    QTest::newRow("session id beside the count") << "findr" << 1 << 2;
    QTest::newRow("session id, another page") << "findr" << 3 << 2;
}

void TestEngineLearner::learnsLayoutFromOnePage()
{
    QFETCH(QString, layout);
    QFETCH(int, learnFrom);
    QFETCH(int, cuts);

    const std::vector<LearnPage> source = savedPages({layoutPage(layout, learnFrom)});
    const LearnResult learned = learnCountExtraction(source);
    QVERIFY(learned.found());
    QVERIFY(!learned.ambiguous());
    QCOMPARE(learned.sourcePage, 0);
    QCOMPARE(learned.cuts.size(), cuts);
    for (const LearnedCut &cut : learned.cuts) {
        QVERIFY2(!hasDigit(cut.start) && !hasDigit(cut.end), describe(learned.cuts));
        QVERIFY(!cut.start.isEmpty() && !cut.end.isEmpty());
    }
    // Every other page of the layout: another phrase, count and session.
    for (int number = 1; number <= 3; ++number) {
        const LearnPage page = savedPage(layoutPage(layout, number));
        QVERIFY2(extractWithCuts(learned.cuts, page.text) == page.figure,
            qPrintable(layoutPage(layout, number) + QLatin1Char(' ')
                + QString::fromLatin1(describe(learned.cuts))));
    }
}

// Pages built from the built-in engines' own cuts, as the stand-in services
// serve them: what is learned from one gives the figure of another.
void TestEngineLearner::builtInEnginePages()
{
    for (const SearchEngine &engine : EngineTable::builtIn()) {
        const std::vector<LearnPage> source = {{enginePage(engine, "2,340,000"), "2,340,000"}};
        const LearnResult learned = learnCountExtraction(source);
        QVERIFY2(learned.found(), engine.name.data());
        for (const QByteArray figure : {"1", "734,512", "18,700,000"})
            QCOMPARE(extractWithCuts(learned.cuts, enginePage(engine, figure)), figure);
    }
}

void TestEngineLearner::secondPageTellsPlacesApart()
{
    const LearnPage first = savedPage(QStringLiteral("lookr-1.html"));
    const qsizetype count = first.text.indexOf("<em>1,500</em>") + 4;

    // Alone, the page cannot tell the title and the box from the count.
    const std::vector<LearnPage> alone = {first};
    const LearnResult guessed = learnCountExtraction(alone);
    QVERIFY(guessed.found());
    QVERIFY(guessed.ambiguous());
    QVERIFY(guessed.places.size() > 1);
    QVERIFY(guessed.places.contains(count));
    QVERIFY(guessed.places.contains(first.text.indexOf("1,500")));
    // Of the places, the proposal takes the count shown as page text, not the
    // title or the search box's value.
    QCOMPARE(guessed.places.first(), count);
    for (int number = 2; number <= 3; ++number) {
        const LearnPage page = savedPage(layoutPage(QStringLiteral("lookr"), number));
        QCOMPARE(extractWithCuts(guessed.cuts, page.text), page.figure);
    }

    // With a second page only the count's place gives both figures.
    for (const QStringList &names : {QStringList {"lookr-1.html", "lookr-2.html"},
             QStringList {"lookr-3.html", "lookr-1.html"}}) {
        const std::vector<LearnPage> pages = savedPages(names);
        const LearnResult learned = learnCountExtraction(pages);
        QVERIFY(learned.found());
        QVERIFY2(!learned.ambiguous(), qPrintable(names.join(' ')));
        // The markers come from the page with the figure in one place.
        QCOMPARE(learned.sourcePage, names.indexOf("lookr-1.html") == 0 ? 1 : 0);
        QCOMPARE(learned.places.size(), 1);
        for (int number = 1; number <= 3; ++number) {
            const LearnPage page = savedPage(layoutPage(QStringLiteral("lookr"), number));
            QCOMPARE(extractWithCuts(learned.cuts, page.text), page.figure);
        }
    }
}

void TestEngineLearner::markersMatchInAnyCase()
{
    const std::vector<LearnPage> source = savedPages({QStringLiteral("findr-1.html")});
    const LearnResult learned = learnCountExtraction(source);
    QVERIFY(learned.found());
    const LearnPage other = savedPage(QStringLiteral("findr-2.html"));
    QCOMPARE(extractWithCuts(learned.cuts, other.text.toLower()), other.figure);
    QCOMPARE(extractWithCuts(learned.cuts, other.text.toUpper()), other.figure);
}

void TestEngineLearner::preferred_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("figure");
    QTest::addColumn<QList<LearnedCut>>("cuts");

    // A tag's end, then the page's words: the words are searched for only
    // after the tag, where no phrase of the page can come between.
    QTest::newRow("words after a tag")
        << QByteArray("<html><div id=\"n\">About 1,234 results</div>") << QByteArray("1,234")
        << QList<LearnedCut> {{"n\">", " "}, {" ", " "}};
    // "cab>" would begin inside a word; the end marker takes the whole tag.
    QTest::newRow("whole words and tags")
        << QByteArray("<i class=zab>1</i><i class=zcab>77</i>") << QByteArray("77")
        << QList<LearnedCut> {{"zcab>", "</i>"}};
    // The same words before the figure earlier on the page, told apart only
    // by a digit: a first cut past the earlier words instead.
    QTest::newRow("repeated words")
        << QByteArray("<td>1 of about <b>99</b></td><td>2 of about <b>1,234</b></td>")
        << QByteArray("1,234") << QList<LearnedCut> {{"</td>", "<b>"}, {"<b>", "</b>"}};
    // A session id beside the count is left out.
    QTest::newRow("session id") << QByteArray("<p>x</p><i id=\"s7f3e9a01c2\">12</i>")
                                << QByteArray("12")
                                << QList<LearnedCut> {{"<i ", ">"}, {">", "</i>"}};
    // Every marker stays on one line: the line end before the figure cannot
    // tell it from the earlier one.
    QTest::newRow("line end before the figure")
        << QByteArray("<b>1</b>\n<b>12</b>") << QByteArray("12")
        << QList<LearnedCut> {{"</b>", "<b>"}, {"<b>", "</b>"}};
    // The end marker is not found inside the figure: not the blank.
    QTest::newRow("blank in the figure")
        << QByteArray("<p>Hits: <b>1 234 567</b> x") << QByteArray("1 234 567")
        << QList<LearnedCut> {{"<b>", "</b>"}};
}

void TestEngineLearner::preferred()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, figure);
    QFETCH(QList<LearnedCut>, cuts);

    const std::vector<LearnPage> pages = {{page, figure}};
    const LearnResult learned = learnCountExtraction(pages);
    QVERIFY(learned.found());
    QCOMPARE(describe(learned.cuts), describe(cuts));
    QCOMPARE(extractWithCuts(learned.cuts, page), figure);
}

void TestEngineLearner::failures_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("figures"); // empty: as figures.tsv says
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("page");

    using O = LearnResult::Outcome;
    QTest::newRow("figure not on the page")
        << QStringList {"google-1.html"} << QList<QByteArray> {"9,999,999"} << int(O::NotOnPage)
        << 0;
    QTest::newRow("figure not on the second page")
        << QStringList {"google-1.html", "google-2.html"}
        << QList<QByteArray> {"2,340,000", "1,000"} << int(O::NotOnPage) << 1;
    QTest::newRow("two layouts") << QStringList {"yahoo-1.html", "msn-1.html"}
                                 << QList<QByteArray> {} << int(O::NoMarkers) << 1;
    QTest::newRow("two layouts, other order") << QStringList {"msn-2.html", "yahoo-2.html"}
                                              << QList<QByteArray> {} << int(O::NoMarkers) << 1;
    QTest::newRow("empty figure") << QStringList {"google-1.html", "google-2.html"}
                                  << QList<QByteArray> {"2,340,000", ""} << int(O::BadInput) << 1;
    QTest::newRow("no page") << QStringList {} << QList<QByteArray> {} << int(O::BadInput) << -1;
}

namespace {

bool onOneLine(const QByteArray &marker)
{
    return !marker.contains('\n') && !marker.contains('\r') && !marker.contains('\0');
}

// Any cut at all that the learner could propose: start markers of three
// bytes or more, each marker on one line.
bool oneCutReads(const QByteArray &page, const QByteArray &figure)
{
    for (qsizetype place = page.indexOf(figure); place >= 0;
         place = page.indexOf(figure, place + 1)) {
        const qsizetype after = place + figure.size();
        for (qsizetype s = 3; s <= std::min<qsizetype>(MaxMarkerLength, place); ++s) {
            for (qsizetype e = 1; e <= std::min<qsizetype>(MaxMarkerLength, page.size() - after);
                 ++e) {
                const QList<LearnedCut> cuts = {{page.sliced(place - s, s), page.sliced(after, e)}};
                if (onOneLine(cuts[0].start) && onOneLine(cuts[0].end)
                    && extractWithCuts(cuts, page) == figure)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

// On small pages of a few repeated pieces: whenever some one-cut pair reads
// the figure, the learner proposes markers that read it.
void TestEngineLearner::findsEveryOneCutPair()
{
    const QByteArrayList pieces = {"<b>", "</b>", "<I>", "x", "y", " ", "of ", "1", "\n", "4,2"};
    quint32 seed = 12345;
    const auto next = [&seed](quint32 below) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 16) % below;
    };
    int readable = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray page;
        const int count = 5 + int(next(40));
        for (int i = 0; i < count; ++i)
            page += pieces[next(quint32(pieces.size()))];
        const QByteArray figure = "4,2";
        if (!page.contains(figure))
            page.insert(qsizetype(next(quint32(page.size() + 1))), figure);
        const std::vector<LearnPage> pages = {{page, figure}};
        const LearnResult learned = learnCountExtraction(pages);
        if (learned.found()) {
            QVERIFY2(extractWithCuts(learned.cuts, page) == figure, page.constData());
            for (const LearnedCut &cut : learned.cuts)
                QVERIFY(onOneLine(cut.start) && onOneLine(cut.end));
        }
        if (oneCutReads(page, figure)) {
            ++readable;
            QVERIFY2(learned.found(), page.constData());
        }
    }
    qInfo("%d of 300 pages had a one-cut pair", readable);
    QVERIFY(readable > 30);
}

void TestEngineLearner::failures()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, figures);
    QFETCH(int, outcome);
    QFETCH(int, page);

    std::vector<LearnPage> pages = savedPages(names);
    for (qsizetype i = 0; i < figures.size(); ++i)
        pages[i].figure = figures[i];
    const LearnResult learned = learnCountExtraction(pages);
    QCOMPARE(int(learned.outcome), outcome);
    QCOMPARE(learned.page, page);
    QVERIFY(learned.cuts.isEmpty());
}

QTEST_GUILESS_MAIN(TestEngineLearner)
#include "tst_enginelearner.moc"

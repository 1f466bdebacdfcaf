// Saved result pages of each engine, a page for each layout (the current
// markers, older ones kept as a later extraction, a changed page), read by
// the engine tables the program ships: each gives the figure its manifest
// (tests/data/engines/pages.tsv) names, through the extraction it names, or
// no count, which the keyword table marks.
#include "EngineFile.h"
#include "KeywordTableModel.h"
#include "SearchEngines.h"

#include <QFile>
#include <QTest>

namespace {

const QString PagesFolder = QStringLiteral(TARVELLO_TEST_DATA "/engines/");

EngineTable tableNamed(const QByteArray &name)
{
    if (name == "built-in")
        return EngineTable::builtIn();
    if (name != "demo" && name != "engines.ini")
        qFatal("no engine table %s", name.constData());
    const EngineFile file = readEngineFile(name == "demo" ? QStringLiteral(TARVELLO_DEMO_ENGINES)
                                                          : QStringLiteral(TARVELLO_ENGINES_FILE));
    if (!file.ok())
        qFatal("%s", qPrintable(file.error));
    return file.table;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

class TestSavedPages : public QObject
{
    Q_OBJECT

private slots:
    void pagesGiveTheirFigures_data();
    void pagesGiveTheirFigures();
};

void TestSavedPages::pagesGiveTheirFigures_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("caption");
    QTest::addColumn<QByteArray>("figure"); // empty: no count
    QTest::addColumn<int>("extraction"); // from 1; 0: none
    int rows = 0;
    for (const QByteArray &line : readAll(PagesFolder + QStringLiteral("pages.tsv")).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QByteArrayList fields = line.split('\t');
        QVERIFY2(fields.size() == 5, line.constData());
        const bool none = fields[2] == "-";
        QCOMPARE(none, fields[3] == "-");
        for (const QByteArray &table : fields[4].split(' ')) {
            QTest::addRow("%s, %s", fields[0].constData(), table.constData())
                << QString::fromUtf8(fields[0]) << table << fields[1]
                << (none ? QByteArray() : fields[2]) << (none ? 0 : fields[3].toInt());
            ++rows;
        }
    }
    QVERIFY(rows > 0);
}

void TestSavedPages::pagesGiveTheirFigures()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, caption);
    QFETCH(QByteArray, figure);
    QFETCH(int, extraction);
    const EngineTable engines = tableNamed(table);
    const int engine = engines.indexOfCaption(caption);
    QVERIFY2(engine >= 0, caption.constData());
    const QByteArray text = readAll(PagesFolder + page);
    const CountMatch match = matchResultCount(engines[engine], text);
    QCOMPARE(match.figure, figure);
    QCOMPARE(match.extraction, extraction - 1);
    if (extraction > 1) {
        // A later extraction is a fallback: the first finds nothing here.
        SearchEngine firstOnly = engines[engine];
        firstOnly.extractions = {firstOnly.extractions.first()};
        QVERIFY(!matchResultCount(firstOnly, text).found());
    }

    // What the keyword table keeps of it: the figure, or the no-count mark.
    KeywordTableModel items(engines);
    items.appendPhrases({"golf clubs"});
    items.setFigure(0, engine, match.figure, !match.found());
    QCOMPARE(items.cell(0, engineColumn(engine)).toByteArray(), figure);
    QCOMPARE(items.hasNoCount(0, engineColumn(engine)), figure.isEmpty());
}

QTEST_GUILESS_MAIN(TestSavedPages)
#include "tst_savedpages.moc"

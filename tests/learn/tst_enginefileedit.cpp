// A learned count extraction put first in one engine's section of engines.ini.

#include "EngineFile.h"
#include "EngineFileEdit.h"
#include "SearchEngines.h"
#include "TestUtils.h"

#include <QTest>

namespace {

// The extraction the tests insert. Its markers hold a bare quote and trailing blanks, so writing
// it also exercises quoting: keysAsWritten() expects Count1.Cut1.Start="count">" with the inner
// quote left as it is.
const CountExtraction Learned {{{"count\">", "of "}, {"of ", "</span>"}}};

QByteArray shippedFile()
{
    return readTestFile(QStringLiteral(TARVELLO_SOURCE_DIR "/docs/engines.ini"));
}

// The lines of `text` that are not count lines of the section `[name]`.
QByteArrayList withoutCountsOf(const QByteArray &text, const QByteArray &name)
{
    QByteArrayList kept;
    bool inside = false;
    for (const QByteArray &line : text.split('\n')) {
        // Trimmed for the tests only; the raw line is kept, so a changed indent or a lost CR still
        // shows in the comparison.
        const QByteArray bare = line.trimmed();
        if (bare.startsWith('['))
            inside = bare == '[' + name + ']';
        // Any case and any number match, since the edit renumbers older extractions:
        // count1.cut1.start may come back as count2.cut1.start. Count lines of other sections are
        // kept and must not change.
        if (inside && bare.toLower().startsWith("count"))
            continue;
        kept.append(line);
    }
    return kept;
}

} // namespace

// Each test edits a text with putExtractionFirst() and judges the result by parsing it again and
// by comparing bytes. Qt Test runs a slot once per row of the slot named like it with _data, so
// the two names must stay paired.
class TestEngineFileEdit : public QObject
{
    Q_OBJECT

private slots:
    void learnedFirstEarlierKept_data();
    void learnedFirstEarlierKept();
    void sameExtractionNotTwice();
    void keysAsWritten();
    void refused_data();
    void refused();
};

void TestEngineFileEdit::learnedFirstEarlierKept_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("engine");

    const QByteArray written = engineFileText(EngineTable::builtIn());
    QTest::newRow("shipped file, MSN") << shippedFile() << 2;
    QTest::newRow("shipped file, Google") << shippedFile() << 0;
    QTest::newRow("written table, Yahoo") << written << 1;
    QByteArray crlf = shippedFile();
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << 2;
    // Without its final line ends the text stops right after its last line's content, and the
    // edited file must still parse.
    QByteArray unended = written;
    while (unended.endsWith('\n'))
        unended.chop(1);
    QTest::newRow("no line end at the end") << unended << 2;
}

void TestEngineFileEdit::learnedFirstEarlierKept()
{
    QFETCH(QByteArray, text);
    QFETCH(int, engine);

    // The table from before the edit supplies both the expected engines and the section name used
    // below.
    const EngineFile before = parseEngineFile(text, QStringLiteral("engines.ini"));
    QVERIFY(before.ok());
    const EngineFileEdit edit = putExtractionFirst(text, engine, Learned, QStringLiteral("engines.ini"));
    QVERIFY2(edit.ok(), qPrintable(edit.error));

    const EngineFile after = parseEngineFile(edit.fileText, QStringLiteral("engines.ini"));
    QVERIFY2(after.ok(), qPrintable(after.error));
    QCOMPARE(after.table.size(), before.table.size());
    // Whole engines are compared, so a change to any engine but the edited one fails too.
    for (int e = 0; e < before.table.size(); ++e) {
        SearchEngine wanted = before.table[e];
        if (e == engine)
            wanted.extractions.prepend(Learned);
        QCOMPARE(after.table[e], wanted);
    }
    // Every other line as it was: comments, keys, blanks, other sections.
    const QByteArray name = before.table[engine].name;
    QCOMPARE(withoutCountsOf(edit.fileText, name), withoutCountsOf(text, name));
    // The line ends of the file.
    if (text.contains("\r\n"))
        QCOMPARE(edit.fileText.count("\r\n"), edit.fileText.count('\n'));

    // The section alone reads as that engine.
    QVERIFY(edit.sectionText.startsWith('[' + name + ']'));
    const EngineFile section = parseEngineFile(edit.sectionText, QStringLiteral("section"));
    QVERIFY2(section.ok(), qPrintable(section.error));
    QCOMPARE(section.table.size(), 1);
    QCOMPARE(section.table[0], after.table[engine]);
    // Trimmed, so blank space at either end of the section text need not match the file.
    QVERIFY(edit.fileText.contains(edit.sectionText.trimmed()));
}

void TestEngineFileEdit::sameExtractionNotTwice()
{
    const QByteArray text = shippedFile();
    const EngineFileEdit once = putExtractionFirst(text, 2, Learned, QStringLiteral("engines.ini"));
    QVERIFY(once.ok());
    // Learned again: moved first, not written twice.
    const EngineFileEdit twice
        = putExtractionFirst(once.fileText, 2, Learned, QStringLiteral("engines.ini"));
    QVERIFY(twice.ok());
    // Byte for byte: repeating the edit neither renumbers nor adds anything.
    QCOMPARE(twice.fileText, once.fileText);
    // An extraction of the file learned again goes first, the others follow.
    const CountExtraction old = EngineTable::builtIn()[2].extractions[0];
    const EngineFileEdit back = putExtractionFirst(once.fileText, 2, old, QStringLiteral("engines.ini"));
    QVERIFY(back.ok());
    const EngineFile after = parseEngineFile(back.fileText, QStringLiteral("engines.ini"));
    QCOMPARE(after.table[2].extractions, (QList<CountExtraction> {old, Learned}));
}

void TestEngineFileEdit::keysAsWritten()
{
    // Indents, key case and quoting differ from line to line, and both sections have a Count1, so
    // a rewrite in one fixed style or a renumbering across sections would show.
    const QByteArray text = "; my engines\n[Findr]\nPrecisePath=/find?q=\nBroadPath=/find?q=\n"
                            "Host=127.0.0.1:9\n  count1.cut1.start = \"<b>\"\n"
                            "  COUNT1.CUT1.END = </b>\n\n; next\n[Other]\nPrecisePath=/o?q=\n"
                            "BroadPath=/o?q=\nHost=127.0.0.1:9\nCount1.Cut1.Start=<i>\n"
                            "Count1.Cut1.End=</i>\n";
    const EngineFile before = parseEngineFile(text, QStringLiteral("engines.ini"));
    QVERIFY2(before.ok(), qPrintable(before.error));
    const EngineFileEdit edit = putExtractionFirst(text, 0, Learned, QStringLiteral("engines.ini"));
    QVERIFY2(edit.ok(), qPrintable(edit.error));
    // Only the number moves from 1 to 2; indent, case and quotes stay.
    QVERIFY(edit.fileText.contains("  count2.cut1.start = \"<b>\"\n"));
    QVERIFY(edit.fileText.contains("  COUNT2.CUT1.END = </b>\n"));
    QVERIFY(edit.fileText.contains("Count1.Cut1.Start=\"count\">\"\nCount1.Cut1.End=\"of \"\n"));
    // The match starts at the line end of the COUNT1.CUT1.END line, so everything from there on,
    // including Count1 of [Other], must be unchanged.
    QVERIFY(edit.fileText.endsWith(text.sliced(text.indexOf("\n\n; next"))));
    // A comment above the next header is not part of this section.
    QVERIFY(!edit.sectionText.contains("; next"));
}

void TestEngineFileEdit::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("error");

    QTest::newRow("damaged file") << QByteArray("[A]\nFrob=1\n") << 0 << QStringLiteral("unknown key");
    // One past the end: the shipped file's engines are 0 to 2.
    QTest::newRow("no such engine") << shippedFile() << 3 << QStringLiteral("no such engine");
    QByteArray full = "[A]\nPrecisePath=/a?q=\nBroadPath=/a?q=\nHost=h\n";
    // Fills numbers 1 to 99 with valid, distinct extractions, for example Count7.Cut1.Start=<7>,
    // so the refusal comes from the count and not from a parse error.
    for (int n = 1; n <= 99; ++n)
        full += "Count" + QByteArray::number(n) + ".Cut1.Start=<" + QByteArray::number(n)
            + ">\nCount" + QByteArray::number(n) + ".Cut1.End=<\n";
    QTest::newRow("99 extractions") << full << 0 << QStringLiteral("99 count extractions");
}

void TestEngineFileEdit::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, engine);
    QFETCH(QString, error);

    const EngineFileEdit edit = putExtractionFirst(text, engine, Learned, QStringLiteral("my.ini"));
    QVERIFY(!edit.ok());
    QVERIFY2(edit.error.contains(error), qPrintable(edit.error));
    QVERIFY(edit.error.contains(QStringLiteral("my.ini")));
    // A refused edit yields no text, so a caller has nothing partial to write over the file.
    QVERIFY(edit.fileText.isEmpty());
}

QTEST_GUILESS_MAIN(TestEngineFileEdit)
#include "tst_enginefileedit.moc"

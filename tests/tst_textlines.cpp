/*
 * Checks how text is cut into lines and how values are encoded for a form. Qt Test calls each
 * _data slot first to fill a table, then runs the slot of the same name once per row, where QFETCH
 * reads the columns by name and type. The line rows serve both SplitLines and SplitLineViews, so
 * the two must agree.
 */
#include "UUtils.h"

#include <QTest>

class TestTextLines : public QObject
{
    Q_OBJECT

private slots:
    void splitLines_data();
    void splitLines();
    void formEncode_data();
    void formEncode();
};

void TestTextLines::splitLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("empty") << QByteArray() << QByteArrayList {};
    QTest::newRow("CRLF, final end adds nothing")
        << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList {"a", "", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArrayList {"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << QByteArrayList {"a", "b"};
    // Only CR followed by LF counts as one end: here LF closes "a" and CR closes an empty line
    // before "b".
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QByteArrayList {"a", "", "b"};
    // The explicit length 7 carries the bytes past the NUL into the array; without it the
    // constructor would stop there.
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\nd", 7) << QByteArrayList {"a", "b"};
    QTest::newRow("blanks and commas kept")
        << QByteArray(" golf \ngolf, soccer") << QByteArrayList {" golf ", "golf, soccer"};
    QTest::newRow("only a line end") << QByteArray("\n") << QByteArrayList {""};
    QTest::newRow("CR at the very end") << QByteArray("x\r") << QByteArrayList {"x"};
}

void TestTextLines::splitLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    QCOMPARE(SplitLines(text), lines);

    // The views are the same lines, inside the text itself.
    const QList<QByteArrayView> views = SplitLineViews(text);
    // A failed QCOMPARE returns from the slot, so lines[i] below stays in range.
    QCOMPARE(views.size(), lines.size());
    for (qsizetype i = 0; i < views.size(); ++i) {
        QCOMPARE(views[i], QByteArrayView(lines[i]));
        // constData() doesn't detach, so the address compared is still the buffer the views were
        // made from.
        QVERIFY(views[i].data() >= text.constData());
        QVERIFY(views[i].data() + views[i].size() <= text.constData() + text.size());
    }
}

void TestTextLines::formEncode_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("words") << QByteArray("golf clubs") << QByteArray("golf+clubs");
    QTest::newRow("two blanks") << QByteArray("a  b") << QByteArray("a++b");
    // A blank becomes "+", so a real plus has to be %2B to stay distinct.
    QTest::newRow("plus and ampersand") << QByteArray("c++ & co") << QByteArray("c%2B%2B+%26+co");
    QTest::newRow("unreserved") << QByteArray("A-z_0.9~") << QByteArray("A-z_0.9~");
    QTest::newRow("hash, quote, percent")
        << QByteArray("#1 \"x\" 5%") << QByteArray("%231+%22x%22+5%25");
    QTest::newRow("non-ASCII bytes") << QByteArray("caf\xc3\xa9") << QByteArray("caf%C3%A9");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestTextLines::formEncode()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(FormEncode(value), encoded);
}

QTEST_GUILESS_MAIN(TestTextLines)
#include "tst_textlines.moc"

/*
 * Checks the byte-level text helpers ExtractBetween, ReplaceEvery and CleanHtml in two ways: fixed
 * tables of inputs with their expected output, and random inputs compared with the versions in the
 * reference namespace. The tables are run against both versions, so the reference is itself pinned
 * down before the random tests lean on it. Random input comes from one seeded generator shared by
 * the whole test object. The extraction tests also compare what is left in the buffer after a
 * call, because successive calls work on that remainder.
 */
#include "ReferenceText.h"
#include "UUtils.h"

#include <QRandomGenerator>
#include <QTest>

// Qt Test runs the private slots in the order they are declared and calls a slot once per row when
// a slot of the same name with _data exists. Helpers and fields therefore have to stay out of the
// private slots section.
class TestTextRoutines : public QObject
{
    Q_OBJECT

private slots:
    void extractBetween_data();
    void extractBetween();
    void extractBetweenMissingStartKeepsWholeBuffer();
    void extractBetweenChainsOnTheEndMarker();
    void extractBetweenWalkMatchesReference();
    void replaceEvery_data();
    void replaceEvery();
    void replaceEveryMatchesReference();
    void replaceEveryContainingPatternReplacesOnce();
    void replaceEveryGrowingWithoutEndFallsBackToOnePass();
    void cleanHtml_data();
    void cleanHtml();
    void cleanHtmlMatchesReference();

private:
    // The constant seed makes a full run repeatable. The random tests draw from it one after
    // another, so running a single test by name, or adding a draw earlier on, gives the later ones
    // different data.
    QRandomGenerator m_random {20240611};
    QByteArray randomText(QByteArrayView alphabet, int maxLength);
};

// Gives a text of 0 to maxLength bytes, each drawn independently from the alphabet. The alphabet
// must hold at least one byte, or there is no valid index to pick.
QByteArray TestTextRoutines::randomText(QByteArrayView alphabet, int maxLength)
{
    // The bound is exclusive, hence the + 1: with maxLength 3 the lengths are 0, 1, 2 and 3. Empty
    // texts are wanted, as they exercise empty markers and patterns.
    const int length = int(m_random.bounded(maxLength + 1));
    // The bytes start out undefined, so the loop below has to write each of them.
    QByteArray text(length, Qt::Uninitialized);
    for (char &c : text)
        c = alphabet[m_random.bounded(int(alphabet.size()))];
    return text;
}

// The rest column is what the buffer must hold after the call. On success it begins with the end
// marker, which is not consumed; a missing start leaves it untouched; a missing end still cuts
// away everything through the start marker.
void TestTextRoutines::extractBetween_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("rest");

    QTest::newRow("markers in any case, result keeps its case")
        << QByteArray("xx<B>12</b>yy") << QByteArray("<b>") << QByteArray("</B>")
        << QByteArray("12") << QByteArray("</b>yy");
    QTest::newRow("missing start leaves the buffer")
        << QByteArray("abc<i>1</i>") << QByteArray("<b>") << QByteArray("</b>") << QByteArray()
        << QByteArray("abc<i>1</i>");
    QTest::newRow("missing end: buffer just after the start")
        << QByteArray("ab<b>12") << QByteArray("<b>") << QByteArray("</b>") << QByteArray()
        << QByteArray("12");
    // The result is empty here as well, but both markers were found. The rest column tells this
    // apart from a missing start, where the buffer would still begin with <b>.
    QTest::newRow("end right after start")
        << QByteArray("<b></b>x") << QByteArray("<b>") << QByteArray("</b>") << QByteArray()
        << QByteArray("</b>x");
    QTest::newRow("first occurrence of each")
        << QByteArray("a[1]b[2]") << QByteArray("[") << QByteArray("]") << QByteArray("1")
        << QByteArray("]b[2]");
    // The ] at offset 0 lies before the start marker and must be ignored. A search for the end
    // from the beginning of the buffer would stop there instead of giving y.
    QTest::newRow("end searched after the start only")
        << QByteArray("]x[y]") << QByteArray("[") << QByteArray("]") << QByteArray("y")
        << QByteArray("]");
    QTest::newRow("only ASCII letters fold")
        << QByteArray("\xe9<\xc9>v</x>") << QByteArray("<\xc9>") << QByteArray("</X>")
        << QByteArray("v") << QByteArray("</x>");
    // 0xe9 and 0xc9 differ by 0x20, just as a and A do, so folding case by that bit alone would
    // wrongly match them.
    QTest::newRow("non-ASCII byte must match exactly")
        << QByteArray("<\xe9>v</x>") << QByteArray("<\xc9>") << QByteArray("</x>") << QByteArray()
        << QByteArray("<\xe9>v</x>");
    QTest::newRow("all-letter markers")
        << QByteArray("xxResultsAbout42OFyy") << QByteArray("about") << QByteArray("of")
        << QByteArray("42") << QByteArray("OFyy");
    // The explicit length 11 is needed because the constructor without one stops at the first NUL
    // and would keep just the a. The same holds for the two-byte result.
    QTest::newRow("NUL bytes are ordinary")
        << QByteArray("a\0<b>1\0</b>", 11) << QByteArray("<b>") << QByteArray("</b>")
        << QByteArray("1\0", 2) << QByteArray("</b>");
    QTest::newRow("empty start marker is never found")
        << QByteArray("abc") << QByteArray() << QByteArray("c") << QByteArray()
        << QByteArray("abc");
    // The a is found and cut off before the end search fails, so bc is left rather than abc.
    QTest::newRow("empty end marker is never found")
        << QByteArray("abc") << QByteArray("a") << QByteArray() << QByteArray() << QByteArray("bc");
    QTest::newRow("marker longer than the buffer")
        << QByteArray("<b") << QByteArray("<b>") << QByteArray(">") << QByteArray()
        << QByteArray("<b");
    QTest::newRow("empty buffer") << QByteArray() << QByteArray("<b>") << QByteArray("</b>")
                                  << QByteArray() << QByteArray();
}

void TestTextRoutines::extractBetween()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, end);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, rest);

    RunningBuffer running(buffer);
    QCOMPARE(ExtractBetween(running, start, end), result);
    QCOMPARE(running.toByteArray(), rest);

    // The reference also cuts its argument in place, so it works on a copy of its own and both
    // versions start from the same bytes.
    QByteArray plain = buffer;
    QCOMPARE(reference::extractBetween(plain, start, end), result);
    QCOMPARE(plain, rest);
}

// A failed search must not use up the buffer. After <u> is missed, <I> still finds the <i> at the
// front and leaves </i><b>c</b>, from which the third call takes c.
void TestTextRoutines::extractBetweenMissingStartKeepsWholeBuffer()
{
    RunningBuffer running(QByteArray("<i>a</i><b>c</b>"));
    QCOMPARE(ExtractBetween(running, "<u>", "</u>"), QByteArray());
    // A later call with another marker still searches the whole buffer.
    QCOMPARE(ExtractBetween(running, "<I>", "</I>"), QByteArray("a"));
    QCOMPARE(ExtractBetween(running, "<b>", "</b>"), QByteArray("c"));
    QCOMPARE(running.toByteArray(), QByteArray("</b>"));
}

void TestTextRoutines::extractBetweenChainsOnTheEndMarker()
{
    // The Gather Data run cuts up to "of about <b>" and then starts there.
    RunningBuffer running(QByteArray(
        "<p><font size=-1>Results <b>1</b> - <b>10</b> of about <b>12,300</b> for x</p>"));
    // The end marker stays at the front of the buffer, which lets the next call use the same text
    // as its start marker. If it were consumed, that call would find no start and return nothing.
    QCOMPARE(ExtractBetween(running, "<font size=-1>Results", "of about <b>"),
        QByteArray(" <b>1</b> - <b>10</b> "));
    QCOMPARE(ExtractBetween(running, "of about <b>", "</b>"), QByteArray("12,300"));
    QCOMPARE(running.toByteArray(), QByteArray("</b> for x</p>"));
}

// Makes twelve cuts in a row on each page, with both versions carrying their own remainder
// forward. A wrong position after one cut thus shows up at once in the remainder, even if the
// extracted text was right.
void TestTextRoutines::extractBetweenWalkMatchesReference()
{
    // Small alphabets make markers occur often, in both cases.
    static constexpr QByteArrayView PageBytes("aAbB<>/x\xe1\xc1\0", 11);
    // Pages contain both 0xe1 and 0xc1 but markers just 0xe1, so a version that folds non-ASCII
    // letters would match where the reference does not.
    static constexpr QByteArrayView MarkerBytes("aAbB<>/\xe1", 8);
    for (int round = 0; round < 3000; ++round) {
        const QByteArray page = randomText(PageBytes, 200);
        RunningBuffer running(page);
        QByteArray plain = page;
        for (int cut = 0; cut < 12; ++cut) {
            const QByteArray start = randomText(MarkerBytes, 3);
            const QByteArray end = randomText(MarkerBytes, 3);
            const QByteArray expected = reference::extractBetween(plain, start, end);
            const QByteArray actual = ExtractBetween(running, start, end);
            // The inputs are printed before the comparisons because a failing QCOMPARE returns
            // from the function. They are in hex since pages can hold NUL and non-ASCII bytes.
            if (actual != expected || running.toByteArray() != plain) {
                qWarning() << "page" << page.toHex() << "cut" << cut << "start" << start.toHex()
                           << "end" << end.toHex();
            }
            QCOMPARE(actual, expected);
            QCOMPARE(running.toByteArray(), plain);
        }
    }
}

// Most interesting are the rows where a replacement joins its surroundings into a new occurrence,
// which must be replaced too: aaa becomes aa and then a.
void TestTextRoutines::replaceEvery_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("aaa, aa -> a") << QByteArray("aaa") << QByteArray("aa") << QByteArray("a")
                                  << QByteArray("a");
    QTest::newRow("entity formed again")
        << QByteArray("&amp;amp;") << QByteArray("&amp;") << QByteArray("&") << QByteArray("&");
    // Removing the inner <b> from <<b>b>x leaves <b>x, and removing that leaves x.
    QTest::newRow("nested deletions")
        << QByteArray("<<b>b>x") << QByteArray("<b>") << QByteArray() << QByteArray("x");
    QTest::newRow("no occurrence")
        << QByteArray("abc") << QByteArray("x") << QByteArray("y") << QByteArray("abc");
    QTest::newRow("case-sensitive")
        << QByteArray("<B><b>") << QByteArray("<b>") << QByteArray() << QByteArray("<B>");
    QTest::newRow("empty pattern never occurs")
        << QByteArray("abc") << QByteArray() << QByteArray("x") << QByteArray("abc");
    QTest::newRow("whole text") << QByteArray("ab") << QByteArray("ab") << QByteArray()
                                << QByteArray();
    // The length never changes here, yet a second step is needed: aab becomes aba, whose leading
    // ab then turns it into baa.
    QTest::newRow("same length, forms the next one")
        << QByteArray("aab") << QByteArray("ab") << QByteArray("ba") << QByteArray("baa");
    QTest::newRow("longer replacement that ends")
        << QByteArray("xab") << QByteArray("ab") << QByteArray("ccc") << QByteArray("xccc");
    QTest::newRow("NUL bytes") << QByteArray("a\0\0b", 4) << QByteArray("\0", 1) << QByteArray()
                               << QByteArray("ab");
}

void TestTextRoutines::replaceEvery()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, result);
    QCOMPARE(ReplaceEvery(source, pattern, replacement), result);
    // The reference returns no value when it reaches the given limit. The result is dereferenced
    // unchecked, so each row in the table must describe a rewrite that ends well within it.
    QCOMPARE(*reference::replaceEvery(source, pattern, replacement, 1000), result);
}

void TestTextRoutines::replaceEveryMatchesReference()
{
    static constexpr QByteArrayView Bytes("abc");
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        const QByteArray source = randomText(Bytes, 40);
        QByteArray pattern = randomText(Bytes, 4);
        const QByteArray replacement = randomText(Bytes, 5);
        // A replacement that contains its pattern would recreate it forever. Such pairs follow the
        // replace-once rule tested in replaceEveryContainingPatternReplacesOnce(). Empty patterns
        // are let through, since they never occur.
        if (!pattern.isEmpty() && replacement.contains(pattern))
            continue;
        const auto expected = reference::replaceEvery(source, pattern, replacement, 5000);
        if (!expected)
            continue; // a rewrite that does not end; checked on its own
        const QByteArray actual = ReplaceEvery(source, pattern, replacement);
        if (actual != *expected) {
            qWarning() << "source" << source << "pattern" << pattern << "replacement"
                       << replacement;
        }
        QCOMPARE(actual, *expected);
        ++compared;
    }
    // Most generated pairs must have been checked, or the generator is broken.
    QVERIFY2(compared > 15000, QByteArray::number(compared).constData());
}

// Each occurrence in the source is replaced once and the inserted text is not searched again: both
// a's in a-a- are doubled, giving aa-aa-.
void TestTextRoutines::replaceEveryContainingPatternReplacesOnce()
{
    QCOMPARE(ReplaceEvery("a-a-", "a", "aa"), QByteArray("aa-aa-"));
    QCOMPARE(ReplaceEvery("<b><b>", "<b>", "<b><b>"), QByteArray("<b><b><b><b>"));
    QCOMPARE(ReplaceEvery("xyx", "x", "x"), QByteArray("xyx"));
}

void TestTextRoutines::replaceEveryGrowingWithoutEndFallsBackToOnePass()
{
    // "ab" -> "bbaa" keeps forming a new "ab" in front of the replacement.
    QVERIFY(!reference::replaceEvery("aab", "ab", "bbaa", 2000));
    // The replacement does not contain ab, so a containment check cannot catch this pair. aab
    // becomes abbaa, then bbaabaa, which holds aab again, so the cycle never ends. The expected
    // value is the text after the first pass.
    QCOMPARE(ReplaceEvery("aab", "ab", "bbaa"), QByteArray("abbaa"));
}

void TestTextRoutines::cleanHtml_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("bold count with blanks and CR LF")
        << QByteArray(" <b>12,345</b>\r\n") << QByteArray("12,345");
    QTest::newRow("Tel prefix") << QByteArray("Tel : 555") << QByteArray("555");
    // Decoding &amp; yields &nbsp;, which must itself be turned into a blank.
    QTest::newRow("entity of an entity") << QByteArray("a&amp;nbsp;b") << QByteArray("a b");
    QTest::newRow("other entities and tags stay")
        << QByteArray("&lt;<a href=x>y</a>") << QByteArray("&lt;<a href=x>y</a>");
    QTest::newRow("font with attributes, span, capital table, mixed-case cell stay") << QByteArray(
        "<font color=red><span><TABLE><Td>v") << QByteArray("<font color=red><span><TABLE><Td>v");
    QTest::newRow("line breaks become blanks inside, runs kept")
        << QByteArray("a\r\nb<br>c") << QByteArray("a  b c");
    // Taking out <TD> joins the pieces into <BR>, which is then deleted without leaving a blank,
    // unlike the lower-case <br> in the row above.
    QTest::newRow("BR formed by a later deletion") << QByteArray("x<B<TD>R>y") << QByteArray("xy");
    QTest::newRow("quotes removed") << QByteArray("\"golf\" clubs") << QByteArray("golf clubs");
    QTest::newRow("tab and nbsp") << QByteArray("a\tb&nbsp;c") << QByteArray("a b c");
    QTest::newRow("apostrophe entity") << QByteArray("it&#039;s") << QByteArray("it's");
    // Trimming takes the bytes below the blank as well as the blank itself, but 0x7f stays, even
    // at the end.
    QTest::newRow("control bytes trimmed, high bytes kept")
        << QByteArray("\x01\x1f \xe9t\xe9\x7f \x02") << QByteArray("\xe9t\xe9\x7f");
    QTest::newRow("paragraphs") << QByteArray("<p>a</p><P>b</P>") << QByteArray("a b");
    QTest::newRow("self-closing br") << QByteArray("a<br />b") << QByteArray("ab");
    QTest::newRow("nothing left") << QByteArray("<tr><td>&nbsp;</td></tr>") << QByteArray();
    QTest::newRow("plain phrase, only trimmed")
        << QByteArray("  golf clubs 12 ") << QByteArray("golf clubs 12");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestTextRoutines::cleanHtml()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, result);
    QCOMPARE(CleanHtml(source), result);
    QCOMPARE(reference::cleanHtml(source), result);
}

void TestTextRoutines::cleanHtmlMatchesReference()
{
    // Pieces of the patterns, so that deletions form new tags and entities.
    static const QByteArrayList Pieces = {"<", ">", "/", "b", "B", "r", "R", "t", "d", "T", "D",
        "&", "amp;", "nbsp;", "#039;", "el : ", "F", "ax : ", "\"", "\n", "\r", "\t", " ", "x",
        "<br>", "<BR>", "<TD>", "</td>", "<p>", "&amp;", "\x01", "\xe9"};
    for (int round = 0; round < 20000; ++round) {
        QByteArray source;
        // Gives 0 to 15 pieces, so the empty source is covered too.
        const int count = int(m_random.bounded(16));
        for (int i = 0; i < count; ++i)
            source += Pieces[m_random.bounded(int(Pieces.size()))];
        const QByteArray expected = reference::cleanHtml(source);
        const QByteArray actual = CleanHtml(source);
        if (actual != expected)
            qWarning() << "source" << source;
        QCOMPARE(actual, expected);
    }
}

// These tests need no window system, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestTextRoutines)
#include "tst_textroutines.moc"

#pragma once

#include <QByteArrayView>
#include <QCollator>
#include <QLocale>

class KeywordTableModel;

// Reads a figure of the keyword table as a number: every ',' is dropped, then
// leading blanks, an optional '+' or '-' and decimal digits up to the end of
// the text; "$", "x", "X", "0x" or "0X" before the digits makes them
// hexadecimal, up to FFFFFFFF, taken as the 32 bits of the number. Any other
// text (nothing, a trailing blank, a decimal point, words, a value outside
// the 32-bit range) counts as 0.
qint32 CountValue(QByteArrayView text);

// CountValue as an unsigned number in the same order: the key of a text in
// a figure sort.
inline quint32 FigureRank(QByteArrayView text)
{
    return quint32(CountValue(text)) ^ 0x80000000u;
}

// 1 when the first text's number is the larger, -1 when it is the smaller,
// 0 when both are equal.
int CompareCounts(QByteArrayView first, QByteArrayView second);

// Compares phrases as the Keywords column sorts them: decoded as for display,
// case ignored, in the collation of the locale. Gives -1, 0 or 1.
class KeywordCollator
{
public:
    explicit KeywordCollator(const QLocale &locale = QLocale());

    int compare(QByteArrayView first, QByteArrayView second) const;
    const QCollator &collator() const { return m_collator; }

private:
    QCollator m_collator;
};

// One comparison of a header click's sort, read afresh from the two rows:
// column 0 compares the number texts and columns 2 to 5 the figures with
// CompareCounts, column 1 the phrases with a KeywordCollator of the current
// locale. Negative when rowA belongs before rowB; the sign flips for a
// descending sort.
int CompareRows(const KeywordTableModel &items, int rowA, int rowB, int column, bool ascending);

// Where the Keywords column's sort keys come from outside the C locale. Both
// give the order of the collator's comparison.
enum class KeywordKeys {
    Icu, // ICU keys made directly, set up as QCollator sets up ICU
    QtCollator, // QCollatorSortKey, slower: every comparison goes through Qt
};

// True when a table of ASCII phrases only is sorted in `locale` by the ranks
// of its characters' collation weights rather than by ICU's keys (the same
// order, made without ICU for each phrase): where the locale's collation
// weighs each ASCII character on its own. False without ICU, and where the
// collation joins ASCII letters (Danish "aa", Czech "ch").
bool AsciiKeysHold(const QLocale &locale);

// Icu when this build collates with ICU (Qt itself does), else QtCollator.
KeywordKeys DefaultKeywordKeys();

// Sorts the table by a column. The order is exactly that of a stable sort
// with CompareRows, but every row's key is worked out once per sort. Without
// ICU in the build, KeywordKeys::Icu means QtCollator.
void SortKeywordRows(KeywordTableModel &items, int column, bool ascending);
void SortKeywordRows(KeywordTableModel &items, int column, bool ascending, KeywordKeys keys);

// How the last SortKeywordRows of the process went, for tests: whether the
// Keywords keys were the ASCII ranks (not ICU's keys), and how many threads
// shared the work (0 when no key or figure was read).
struct SortTrace
{
    bool asciiRanks = false;
    int threads = 0;
};
SortTrace LastSortTrace();
// For tests: sorts share their work as if the machine had `threads` cores
// (0: as many as it has).
void SetSortThreadsForTesting(int threads);

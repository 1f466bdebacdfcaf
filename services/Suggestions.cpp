/*
 * Suggests longer phrases around a seed, each with the number of documents that hold it. words()
 * cuts text into lower-case words and marks where punctuation parts them. find() collects the
 * phrases next to the seed in a sample of documents, ranks them by how many sampled documents have
 * them, and then asks the index for the real count of the best ones.
 */
#include "Suggestions.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarvello::services {

namespace {

// Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters whole. The cast
// matters where char is signed, as those bytes would be negative there.
bool isWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '\''
        || u >= 0x80;
}

// Expects the lower-case form that words() returns.
bool isStopWord(const QByteArray &word)
{
    static const QSet<QByteArray> stop
        = {"a", "an", "and", "are", "as", "at", "be", "been", "but", "by", "for", "from", "had",
            "has", "have", "he", "her", "his", "i", "if", "in", "into", "is", "it", "its", "me",
            "my", "no", "not", "of", "on", "or", "our", "she", "so", "than", "that", "the", "their",
            "them", "then", "there", "these", "they", "this", "to", "us", "was", "we", "were",
            "what", "when", "which", "who", "will", "with", "you", "your", "e", "g", "etc", "also",
            "see", "used", "esp", "one", "do", "does", "can", "may", "i'd", "i'm", "i'll"};
    // Single letters are mostly abbreviations of dictionary entries ("n.", "v.").
    return word.size() == 1 || stop.contains(word);
}

bool isNumber(const QByteArray &word)
{
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// breaks gets one entry per word, true when something other than white space stands between it and
// the word before: "Red wine, dry" gives red, wine, dry with false, false, true. Entries are
// appended, so pass an empty list to keep both in step.
QList<QByteArray> words(const QByteArray &text, QList<bool> *breaks)
{
    QList<QByteArray> found;
    QByteArray current;
    bool pendingBreak = false;
    const auto flush = [&] {
        // Apostrophes only count inside a word.
        while (!current.isEmpty() && current.front() == '\'')
            current.remove(0, 1);
        while (!current.isEmpty() && current.back() == '\'')
            current.chop(1);
        if (!current.isEmpty()) {
            found.append(current.toLower());
            if (breaks)
                breaks->append(pendingBreak);
            pendingBreak = false;
        }
        current.clear();
    };
    for (const char c : text) {
        if (isWordByte(c)) {
            current.append(c);
        } else {
            // The word before the mark is flushed first, so that the break is booked on the word
            // after it.
            flush();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                pendingBreak = true;
        }
    }
    flush();
    return found;
}

SuggestionFinder::SuggestionFinder(SearchIndex &index, int sampleSize, int limit)
    : m_index(index)
    , m_sampleSize(sampleSize)
    , m_limit(limit)
{ }

QList<Suggestion> SuggestionFinder::find(const QByteArray &seed)
{
    QList<Suggestion> result;
    const QList<QByteArray> seedWords = words(seed);
    // The query string may hold no word at all; that and more than 6 words give an empty list
    // without touching the index.
    if (seedWords.isEmpty() || seedWords.size() > 6)
        return result;
    const QByteArray seedPhrase = seedWords.join(' ');
    const qsizetype k = seedWords.size();

    // Phrases around the seed in a sample of the documents that hold it,
    // counted once per document.
    QHash<QByteArray, int> sampleCounts;
    const QList<SearchHit> sample = m_index.hits(IndexView::Folded, seedPhrase, true, m_sampleSize);
    for (const SearchHit &hit : sample) {
        QSet<QByteArray> inThisDocument;
        for (const QByteArray *part : {&hit.title, &hit.body}) {
            QList<bool> breaks;
            const QList<QByteArray> tokens = words(*part, &breaks);
            for (qsizetype at = 0; at + k <= tokens.size(); ++at) {
                // The loop bound leaves at least k tokens from `at`, so the comparison stays
                // inside the list.
                if (!std::equal(seedWords.begin(), seedWords.end(), tokens.begin() + at))
                    continue;
                bool contiguous = true;
                for (qsizetype j = at + 1; j < at + k; ++j)
                    contiguous = contiguous && !breaks[j];
                if (!contiguous)
                    continue;
                // Windows of k+1 and k+2 words that hold the seed's words in a row.
                for (qsizetype extra = 1; extra <= 2 && k + extra <= 4; ++extra) {
                    for (qsizetype before = 0; before <= extra; ++before) {
                        // Slides the window over the seed. With the seed at 3, k = 1, extra = 2
                        // and before = 1, it covers tokens 2 to 4. A break before the first token
                        // lies outside the window and is not tested.
                        const qsizetype from = at - before;
                        const qsizetype to = at + k + (extra - before); // exclusive
                        if (from < 0 || to > tokens.size())
                            continue;
                        bool ok = true;
                        for (qsizetype j = from + 1; j < to && ok; ++j)
                            ok = !breaks[j];
                        // Only the two ends are tested: for the seed "wine", "glass of wine" stays
                        // and "of wine" goes.
                        if (!ok || isStopWord(tokens[from]) || isStopWord(tokens[to - 1])
                            || isNumber(tokens[from]) || isNumber(tokens[to - 1]))
                            continue;
                        QByteArray phrase = tokens.mid(from, to - from).join(' ');
                        // The set is shared by title and body, so a document adds at most 1 to a
                        // phrase.
                        inThisDocument.insert(phrase);
                    }
                }
            }
        }
        for (const QByteArray &phrase : std::as_const(inThisDocument))
            ++sampleCounts[phrase];
    }

    QList<QPair<int, QByteArray>> ranked;
    ranked.reserve(sampleCounts.size());
    for (auto it = sampleCounts.cbegin(); it != sampleCounts.cend(); ++it)
        ranked.append({it.value(), it.key()});
    // Ties go by the alphabet, because the order of a QHash can differ from run to run.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Cut before the exact counts, as each remaining phrase costs one more index query from the
    // request's budget.
    if (ranked.size() > m_limit)
        ranked.resize(m_limit);

    // The figure of each phrase is its exact-phrase document count.
    qsizetype firstRanked = 0;
    // The seed leads the list whatever its count, and firstRanked keeps it out of the sort below.
    // A seed found nowhere is left out, and then the sort starts at 0.
    if (const auto seedCount = m_index.count(IndexView::Folded, seedPhrase, true);
        seedCount && *seedCount > 0) {
        result.append({seedPhrase, *seedCount});
        firstRanked = 1;
    }
    for (const auto &candidate : std::as_const(ranked)) {
        const auto count = m_index.count(IndexView::Folded, candidate.second, true);
        if (count && *count > 0)
            result.append({candidate.second, *count});
    }
    // Orders by the real counts; the stable sort lets equal ones keep their rank from the sample.
    std::stable_sort(result.begin() + firstRanked, result.end(),
        [](const Suggestion &a, const Suggestion &b) { return a.searches > b.searches; });
    return result;
}

} // namespace tarvello::services

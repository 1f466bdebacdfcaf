#pragma once

#include "Pages.h"
#include "SearchIndex.h"

#include <QByteArray>
#include <QList>

namespace tarvello::services {

// Lower-case words of a text: runs of ASCII letters, digits, apostrophes and
// non-ASCII bytes; *breaks receives, for each word, whether punctuation stands
// between it and the word before (phrases never span such a break).
QList<QByteArray> words(const QByteArray &text, QList<bool> *breaks = nullptr);

// Related phrases for a seed, with a search figure taken from the corpus:
// the phrases of one or two words more than the seed that hold the seed's
// words in a row, found in documents that contain the seed, each counted as
// the number of documents that hold it as an exact phrase. The seed itself
// comes first when the corpus knows it. No figure is made up.
class SuggestionFinder
{
public:
    explicit SuggestionFinder(SearchIndex &index, int sampleSize = 3000, int limit = 50);

    QList<Suggestion> find(const QByteArray &seed);

private:
    SearchIndex &m_index;
    int m_sampleSize;
    int m_limit;
};

} // namespace tarvello::services

#pragma once

#include "Corpus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvello::services {

// The ways the index reads its documents. Each search engine served reads
// them through one view (see Services), so that the engines' figures differ
// the way real engines' figures do:
// - Folded: every document, Unicode words with accents folded;
// - Stemmed: every document, words reduced to their stem (Porter), so "club"
//   also finds "clubs" and broad counts come out higher;
// - Partial: a smaller web, two of every three documents (those whose number
//   is not a multiple of 3), Unicode words with accents kept;
// - FoldedOdd: as Folded, the odd-numbered documents only;
// - StemmedEven: as Stemmed, the even-numbered documents only.
enum class IndexView { Folded, Stemmed, Partial, FoldedOdd, StemmedEven };
inline constexpr int IndexViewCount = 5;

struct SearchHit
{
    QByteArray source;
    QByteArray title;
    QByteArray body;
};

// Builds the FTS5 match expression for a query text. Precise: the whole text
// as one phrase. Broad: every blank-separated word as its own phrase, all of
// them required. Each phrase is a double-quoted FTS5 string with its quotes
// doubled, so no operator, bracket, column filter or "*" in the text can
// change the query's meaning. Returns an empty array when the text has no
// word at all.
QByteArray matchExpression(const QByteArray &text, bool precise);

// The number of words matchExpression() finds in the text.
qsizetype wordCount(const QByteArray &text);

// A full-text index over the documents of a corpus, kept in one SQLite file.
class SearchIndex
{
public:
    using Progress = std::function<void(qint64 done, qint64 total, const char *stage)>;

    SearchIndex();
    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    // Writes a new index of the documents to path (through a temporary file
    // renamed into place when complete). False with *error on failure.
    static bool build(const QString &path, const QList<Document> &documents,
        const Progress &progress, QString *error);

    // Opens an index written by build(), read-only. False when the file is
    // missing, unreadable or of another format version.
    bool open(const QString &path, QString *error = nullptr);
    bool isOpen() const { return m_db != nullptr; }

    qint64 documentCount() const { return m_documents; }

    // The number of documents the view finds for the text; nullopt when the
    // index cannot answer.
    std::optional<qint64> count(IndexView view, const QByteArray &text, bool precise);

    // Up to limit matching documents, in document order.
    QList<SearchHit> hits(IndexView view, const QByteArray &text, bool precise, int limit);

    // Gives the queries from now on this much time in all (0: no limit).
    // A query still running then is stopped: count() answers nullopt,
    // hits() what it found so far, and timedOut() turns true until the next
    // startBudget().
    void startBudget(std::chrono::milliseconds budget);
    bool timedOut() const { return m_timedOut; }

private:
    static int checkBudget(void *self);

    sqlite3_stmt *statement(int slot, const char *sql);

    sqlite3 *m_db = nullptr;
    qint64 m_documents = 0;
    sqlite3_stmt *m_statements[2 * IndexViewCount] = {};
    std::chrono::steady_clock::time_point m_deadline {};
    bool m_budgeted = false;
    bool m_timedOut = false;
};

} // namespace tarvello::services

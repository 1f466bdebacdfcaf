#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

struct ServiceHosts;

// The search engines a Gather Data run asks for the result count of each
// phrase, and how their pages give that count away. The table is data: the
// built-in one, or one read from engines.ini (see EngineFile.h). The keyword
// table's columns, the files, the journal, the command-line program and the
// stand-in services all follow it.

// How a phrase is searched for: as the exact phrase, or its words anywhere.
enum class SearchMatch { Precise, Broad };

// The match of a search mode number as the window keeps it: 0 precise, any
// other broad.
constexpr SearchMatch searchMatchOf(int searchMode)
{
    return searchMode == 0 ? SearchMatch::Precise : SearchMatch::Broad;
}

// What encloses the phrase in a search address of the built-in engines:
// "%22" for a precise match, nothing for a broad one.
QByteArrayView phraseQuote(SearchMatch match);

// One cut of ExtractBetween: from `start` to the next `end`, ASCII letters
// matching in any case.
struct CountCut
{
    QByteArray start;
    QByteArray end;

    bool operator==(const CountCut &) const = default;
};

// One way a page gives its count: the cuts are made one after another on the
// page, and the last cut's text is the figure. The extraction matches a page
// when its last cut finds both of its markers; the earlier cuts only move
// the running buffer on, as they always have (a missing earlier marker leaves
// the buffer where it was).
struct CountExtraction
{
    QList<CountCut> cuts;

    bool operator==(const CountExtraction &) const = default;
};

// What a search address is made of after "http://" and the host: the path
// with its query key, then `quote`, the form-encoded phrase and `quote` again.
struct SearchAddress
{
    QByteArray path;
    QByteArray quote;

    bool operator==(const SearchAddress &) const = default;
};

struct SearchEngine
{
    QByteArray name; // in messages and in the row menu ("Open on " and the name)
    QByteArray caption; // column header and CSV header field
    int width = 104; // initial width of its column in the view, in pixels
    QByteArray
        hostKey; // the key of section "Services" of dbconfig.dat that sets the host; may be empty
    QByteArray host; // "host" or "host:port" when dbconfig.dat sets none
    SearchAddress precise; // search mode 0
    SearchAddress broad; // search mode 1
    // Tried in order on a page: the first that matches gives the figure.
    QList<CountExtraction> extractions;

    const SearchAddress &address(SearchMatch match) const
    {
        return match == SearchMatch::Precise ? precise : broad;
    }
    bool operator==(const SearchEngine &) const = default;
};

// The engines in the order a run visits them for each row.
class EngineTable
{
public:
    static constexpr int MaxEngines = 16;
    static constexpr qsizetype MaxMarker = 1024;

    // The built-in table.
    EngineTable();
    explicit EngineTable(QList<SearchEngine> engines, QString source = {});

    // The three engines the program has always had.
    static const EngineTable &builtIn();

    const QList<SearchEngine> &engines() const { return m_engines; }
    int size() const { return int(m_engines.size()); }
    const SearchEngine &operator[](int i) const { return m_engines[i]; }
    auto begin() const { return m_engines.begin(); }
    auto end() const { return m_engines.end(); }
    // The engine whose caption is `caption` (exact bytes); -1 when none.
    int indexOfCaption(QByteArrayView caption) const;
    // The file the table was read from; empty for the built-in table.
    const QString &source() const { return m_source; }

    bool operator==(const EngineTable &other) const { return m_engines == other.m_engines; }

private:
    QList<SearchEngine> m_engines;
    QString m_source;
};

// What reading a page gave: the figure, and which extraction (0-based) gave
// it; -1 when none matched, and the figure is then empty.
struct CountMatch
{
    QByteArray figure;
    int extraction = -1;

    bool found() const { return extraction >= 0; }
};

// The host an engine is asked at: what `hosts` sets for its key, else its own.
QByteArray engineHost(const SearchEngine &engine, const ServiceHosts &hosts);

// "http://" + host + path + quote + phrase + quote, the phrase form-encoded.
QByteArray searchAddress(const SearchEngine &engine, const ServiceHosts &hosts,
    QByteArrayView phrase, SearchMatch match);

// The result count on an engine's page, exactly as written there, and which
// extraction found it.
CountMatch matchResultCount(const SearchEngine &engine, const QByteArray &page);

// The figure alone: empty when no extraction matches the page.
QByteArray extractResultCount(const SearchEngine &engine, const QByteArray &page);

// The text that the cuts of one count extraction read `figure` from: each
// cut's start marker, then `filler` (the figure in the last cut), then its
// end marker; a cut that starts with the previous cut's end marker shares it.
QByteArray countMarkup(const QList<CountCut> &cuts, QByteArrayView figure, QByteArrayView filler);

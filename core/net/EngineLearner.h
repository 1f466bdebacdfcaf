#pragma once

#include "SearchEngines.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <span>

// Learns where a search engine's result page gives its count: from saved
// pages and the figure a person reads on each, a count extraction (one or two
// cuts of start and end markers) that the program's own extraction rule
// turns into exactly that figure on every page.
//
// The rule the markers are made for: a cut finds the first occurrence of its
// start marker (ASCII letters in any case) in what is left of the page, then
// the first occurrence of its end marker after it; the next cut goes on from
// that end marker; the last cut's text is the count, and every marker must be
// found.
//
// Among the markers that give the figure on every page, the learner prefers,
// in this order: no long run of digits or hex digits (a session id changes
// with every page), no digit at all (another count moves them), no marker
// beginning or ending in the middle of a word, a marker searched from the top
// of the page that holds a '<' or '>' (a phrase the page repeats cannot hold
// one unescaped, so it cannot form the marker), one cut before two, and then
// the shortest. No marker holds a line end or a NUL byte (a definitions file
// keeps each on one line). Two cuts are used where the text just before the figure is
// also found earlier on the page: the first cut goes to a marker found only
// near the figure, the second starts from there.
using LearnedCut = CountCut;

// One saved result page and the figure as the page shows it ("1,234,000",
// "About 1.234.000"), compared byte for byte.
struct LearnPage
{
    QByteArray text;
    QByteArray figure;
};

struct LearnResult
{
    enum class Outcome {
        Found, // cuts give every page's figure
        NotOnPage, // the figure of page `page` is not on it
        NoMarkers, // no markers give the figure on page `page`
        BadInput, // no page, or a page with an empty figure (`page`)
    };

    Outcome outcome = Outcome::BadInput;
    QList<LearnedCut> cuts; // the proposal, when found
    int page = -1; // the page a failure is about
    // The page the markers were taken from: of the pages given, the one
    // where the figure stands in the fewest places.
    int sourcePage = -1;
    // Where on the source page the figure stands with markers that give it on
    // every page (byte offsets, the proposal's place first: places in the
    // page's text before those in its title or inside a tag, then by their
    // markers). More than one: the pages given cannot tell which place is the
    // count.
    QList<qsizetype> places;
    // The figure stands in more places on the source page than were looked
    // at (see MaxPlaces).
    bool placesCut = false;

    bool found() const { return outcome == Outcome::Found; }
    bool ambiguous() const { return found() && (places.size() > 1 || placesCut); }
};

// Places of the figure on the source page that are looked at, from its top.
inline constexpr int MaxPlaces = 64;
// The longest marker proposed, in bytes.
inline constexpr int MaxMarkerLength = 64;
// How far before the figure the first of two cuts may end, in bytes.
inline constexpr int MaxAnchorDistance = 256;

LearnResult learnCountExtraction(std::span<const LearnPage> pages);

// The program's extraction rule applied to `cuts`: the last cut's text, or
// nothing when a marker of any cut is missing.
std::optional<QByteArray> extractWithCuts(std::span<const LearnedCut> cuts, const QByteArray &page);

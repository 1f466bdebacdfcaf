#include "EngineLearner.h"

#include "UUtils.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

// Runs that mark a session id or a key rather than page text.
constexpr int SessionDigitRun = 5;
constexpr int SessionHexRun = 8;
// Start markers (searched from the top of the page or of a cut) are at least
// this long: shorter ones are found almost anywhere, and the search below
// indexes the page by three-byte pieces.
constexpr int MinStartLength = 3;
// Marker pairs tried on the pages, per place of the figure.
constexpr int MaxTriesPerPlace = 256;
// End markers, and first cuts per second start marker, kept for the tries.
constexpr int KeptEnds = 3;
constexpr std::size_t KeptAnchors = 4;

inline unsigned char fold(char c)
{
    return FoldAsciiCase(c);
}

bool equalFolded(const char *a, const char *b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// A definitions file holds a marker on one line: none holds a line end, nor
// a NUL byte (which ends the text of a file read by lines).
inline bool endsLine(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isHexDigit(char c)
{
    return isDigit(c) || (fold(c) >= 'A' && fold(c) <= 'F');
}

// Letters, digits, '_' and every byte of a multi-byte UTF-8 character.
inline bool isWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return isDigit(c) || (fold(c) >= 'A' && fold(c) <= 'Z') || u == '_' || u >= 0x80;
}

// What the bytes of a marker say about it, gathered one byte at a time from
// either end (runs read the same both ways).
class Traits
{
public:
    void add(char c)
    {
        if (isDigit(c)) {
            m_digits = true;
            ++m_digitRun;
        } else {
            m_digitRun = 0;
        }
        if (isHexDigit(c)) {
            ++m_hexRun;
            m_hexHasDigit = m_hexHasDigit || isDigit(c);
        } else {
            m_hexRun = 0;
            m_hexHasDigit = false;
        }
        if (m_digitRun >= SessionDigitRun || (m_hexRun >= SessionHexRun && m_hexHasDigit))
            m_session = true;
        if (c == '<' || c == '>')
            m_markup = true;
    }
    bool session() const { return m_session; }
    bool digits() const { return m_digits; }
    bool markup() const { return m_markup; }

private:
    int m_digitRun = 0;
    int m_hexRun = 0;
    bool m_hexHasDigit = false;
    bool m_session = false;
    bool m_digits = false;
    bool m_markup = false;
};

// A proposal's standing; lower is better, field by field.
struct Rank
{
    int session = 0;
    int digits = 0;
    int midWord = 0;
    int plain = 0; // the marker searched from the top holds no '<' or '>'
    int textEdge = 0; // ... or has page text beside its tags, as in ">About "
    int cuts = 1;
    qsizetype length = 0;
    qsizetype markerBytes = 0; // among equals, the least marker text

    auto operator<=>(const Rank &) const = default;
};

// One marker: where it stands on the page and what it is like.
struct Marker
{
    qsizetype begin = -1;
    qsizetype end = -1;
    bool session = false;
    bool digits = false;
    bool midWord = false;
    bool markup = false;
    bool textEdge = false;

    bool valid() const { return begin >= 0; }
    qsizetype size() const { return end - begin; }
    // Ordered as an end marker is preferred.
    auto endKey() const { return std::tuple(session, digits, midWord, size()); }
    // Ordered as a marker searched from the top is preferred.
    auto topKey() const { return std::tuple(session, digits, midWord, !markup, textEdge, size()); }
};

inline bool isLetter(char c)
{
    return fold(c) >= 'A' && fold(c) <= 'Z';
}

// Whether a marker edge at `at` cuts a word, or a tag name from its '<',
// "</" or '>'.
bool splitsAt(QByteArrayView page, qsizetype at)
{
    if (at <= 0 || at >= page.size())
        return false;
    const char before = page[at - 1];
    const char after = page[at];
    if (isWordByte(before) && (isWordByte(after) || after == '>'))
        return true;
    if (before == '<' && (after == '/' || isLetter(after)))
        return true;
    return before == '/' && at >= 2 && page[at - 2] == '<' && isLetter(after);
}

// Page text at the edge of a marker that holds tags: letters before its
// first '<' (when no '>' comes first) or after its last '>'. Such text is
// where a phrase the page repeats (a title, a search box) meets a tag.
bool hasTextEdge(QByteArrayView text)
{
    const auto isMarkup = [](char c) { return c == '<' || c == '>'; };
    const qsizetype first = std::find_if(text.begin(), text.end(), isMarkup) - text.begin();
    if (first == text.size())
        return false;
    const auto letterIn
        = [](QByteArrayView part) { return std::any_of(part.begin(), part.end(), isLetter); };
    if (text[first] == '<' && letterIn(text.first(first)))
        return true;
    qsizetype last = text.size();
    while (last > 0 && text[last - 1] != '>')
        --last;
    return last > 0 && letterIn(text.sliced(last));
}

Marker makeMarker(QByteArrayView page, qsizetype begin, qsizetype end, const Traits &traits)
{
    Marker marker {begin, end, traits.session(), traits.digits(),
        splitsAt(page, begin) || splitsAt(page, end), traits.markup(), false};
    if (marker.markup)
        marker.textEdge = hasTextEdge(page.sliced(begin, end - begin));
    return marker;
}

// For positions near the figure's places: how many bytes of the text that
// starts there are also found (letters in any case) starting at an earlier
// position, up to MaxMarkerLength. A start marker page[x, x + l) is found
// first at x exactly when l > at(x). One pass over the page; the positions
// asked about are indexed by their first three folded bytes.
class EarlierRepeats
{
public:
    EarlierRepeats(QByteArrayView page, const std::vector<std::pair<qsizetype, qsizetype>> &spans)
        : m_page(page)
        , m_repeat(page.size(), 0)
    {
        index(spans);
        scan();
    }

    int at(qsizetype x) const { return m_repeat[x]; }

private:
    struct Entry
    {
        std::uint32_t code;
        qsizetype x;
    };
    struct Group
    {
        std::uint32_t code;
        qsizetype begin;
        qsizetype end; // entries [begin, end) still open
    };

    std::uint32_t codeAt(qsizetype x) const
    {
        return std::uint32_t(fold(m_page[x])) << 16 | std::uint32_t(fold(m_page[x + 1])) << 8
            | fold(m_page[x + 2]);
    }
    static std::uint32_t hashOf(std::uint32_t code) { return (code * 2654435761U) >> 8; }

    void index(const std::vector<std::pair<qsizetype, qsizetype>> &spans)
    {
        for (const auto &[from, to] : spans) {
            for (qsizetype x = from; x < to && x + 3 <= m_page.size(); ++x)
                m_entries.push_back({codeAt(x), x});
        }
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
            return std::tie(a.code, a.x) < std::tie(b.code, b.x);
        });
        m_entries.erase(std::unique(m_entries.begin(), m_entries.end(),
                            [](const Entry &a, const Entry &b) { return a.x == b.x; }),
            m_entries.end());
        for (qsizetype i = 0; i < qsizetype(m_entries.size()); ++i) {
            if (i == 0 || m_entries[i].code != m_entries[i - 1].code)
                m_groups.push_back({m_entries[i].code, i, i});
            m_groups.back().end = i + 1;
            m_last = std::max(m_last, m_entries[i].x);
        }
        std::size_t tableSize = 16;
        while (tableSize < 2 * m_groups.size())
            tableSize *= 2;
        m_slots.assign(tableSize, -1);
        for (qsizetype g = 0; g < qsizetype(m_groups.size()); ++g) {
            std::size_t at = hashOf(m_groups[g].code) & (tableSize - 1);
            while (m_slots[at] >= 0)
                at = (at + 1) & (tableSize - 1);
            m_slots[at] = g;
        }
    }

    void scan()
    {
        if (m_groups.empty())
            return;
        const char *page = m_page.data();
        const qsizetype size = m_page.size();
        const std::size_t mask = m_slots.size() - 1;
        std::uint32_t code = std::uint32_t(fold(page[0])) << 8 | fold(page[1]);
        for (qsizetype s = 0; s < m_last; ++s) {
            code = (code << 8 | fold(page[s + 2])) & 0xFFFFFF;
            std::size_t at = hashOf(code) & mask;
            qsizetype g;
            while ((g = m_slots[at]) >= 0 && m_groups[g].code != code)
                at = (at + 1) & mask;
            if (g < 0)
                continue;
            Group &group = m_groups[g];
            for (qsizetype i = group.begin; i < group.end;) {
                const qsizetype x = m_entries[i].x;
                const int known = m_repeat[x];
                const qsizetype limit = std::min<qsizetype>(MaxMarkerLength, size - x);
                if (x <= s || known >= limit) {
                    // Settled: nothing earlier is left, or no marker from x
                    // can be found first there.
                    std::swap(m_entries[i], m_entries[--group.end]);
                    continue;
                }
                ++i;
                if (fold(page[s + known]) != fold(page[x + known]))
                    continue;
                int same = 3;
                while (same < limit && fold(page[s + same]) == fold(page[x + same]))
                    ++same;
                if (same > known)
                    m_repeat[x] = static_cast<std::uint8_t>(same);
            }
        }
    }

    QByteArrayView m_page;
    std::vector<std::uint8_t> m_repeat;
    std::vector<Entry> m_entries;
    std::vector<Group> m_groups;
    std::vector<qsizetype> m_slots;
    qsizetype m_last = 0;
};

// A proposal on the source page: optional first cut to `anchor`, then the
// figure between `start` and `end`.
struct Candidate
{
    Rank rank;
    Marker anchor; // the first of two cuts ends where `start` is searched from
    Marker start;
    Marker end;

    QList<LearnedCut> cuts(QByteArrayView page) const
    {
        const auto text
            = [&](const Marker &m) { return page.sliced(m.begin, m.size()).toByteArray(); };
        if (anchor.valid())
            return {{text(anchor), text(start)}, {text(start), text(end)}};
        return {{text(start), text(end)}};
    }
};

Rank rankOf(const Marker &anchor, const Marker &start, const Marker &end)
{
    const bool two = anchor.valid();
    const Marker &top = two ? anchor : start;
    Rank rank;
    rank.session = (start.session || end.session || (two && anchor.session)) ? 1 : 0;
    rank.digits = (start.digits || end.digits || (two && anchor.digits)) ? 1 : 0;
    rank.midWord = (start.midWord || end.midWord || (two && anchor.midWord)) ? 1 : 0;
    rank.plain = top.markup ? 0 : 1;
    rank.textEdge = top.textEdge ? 1 : 0;
    rank.cuts = two ? 2 : 1;
    // With two cuts, the text between the first cut's end and the second
    // start marker counts too: a near anchor leaves less page text in which
    // the second start marker could turn up first.
    rank.length = start.size() + end.size() + (two ? start.begin - anchor.begin : 0);
    rank.markerBytes = start.size() + end.size() + (two ? anchor.size() : 0);
    return rank;
}

// End markers after the figure at `place`: the text that follows it, not
// found again (letters in any case) starting inside the figure.
std::vector<Marker> endMarkers(QByteArrayView page, qsizetype place, qsizetype figureSize)
{
    const qsizetype from = place + figureSize;
    std::vector<qsizetype> inside;
    for (qsizetype q = place; q < from; ++q)
        inside.push_back(q);
    std::vector<Marker> ends;
    Traits traits;
    const qsizetype longest = std::min<qsizetype>(MaxMarkerLength, page.size() - from);
    for (qsizetype length = 1; length <= longest; ++length) {
        const char next = page[from + length - 1];
        if (endsLine(next))
            break;
        traits.add(next);
        std::erase_if(
            inside, [&](qsizetype q) { return fold(page[q + length - 1]) != fold(next); });
        if (inside.empty())
            ends.push_back(makeMarker(page, from, from + length, traits));
    }
    std::sort(ends.begin(), ends.end(),
        [](const Marker &a, const Marker &b) { return a.endKey() < b.endKey(); });
    if (ends.size() > KeptEnds)
        ends.resize(KeptEnds);
    return ends;
}

// Calls visit(begin, traits) for each marker that ends at `end`, shortest
// first, up to `longest` bytes; a visit that returns false ends the walk.
template<typename Visit>
void walkMarkersEndingAt(QByteArrayView page, qsizetype end, qsizetype longest, Visit visit)
{
    Traits traits;
    for (qsizetype begin = end - 1; begin >= end - longest && !endsLine(page[begin]); --begin) {
        traits.add(page[begin]);
        if (!visit(begin, traits))
            return;
    }
}

// A start marker searched from the top of the page is found first where it
// stands.
bool foundFirst(const EarlierRepeats &repeats, qsizetype begin, qsizetype end)
{
    return end - begin >= MinStartLength && repeats.at(begin) < end - begin;
}

// The best start marker found first (from the top of the page) that ends at
// `end`, or none.
Marker bestStartEndingAt(QByteArrayView page, const EarlierRepeats &repeats, qsizetype end)
{
    Marker best;
    walkMarkersEndingAt(page, end, std::min<qsizetype>(MaxMarkerLength, end),
        [&](qsizetype begin, const Traits &traits) {
            // Longer markers keep every digit and session id of shorter ones.
            if (best.valid()
                && ((traits.session() && !best.session) || (traits.digits() && !best.digits)
                    || (!best.session && !best.digits && !best.midWord && best.markup
                        && !best.textEdge)))
                return false;
            if (foundFirst(repeats, begin, end)) {
                const Marker marker = makeMarker(page, begin, end, traits);
                if (!best.valid() || marker.topKey() < best.topKey())
                    best = marker;
            }
            return true;
        });
    return best;
}

// The latest position before `at` where page[at, at + length) starts again,
// looked for no further back than `lowest`; -1 when none. The text must end
// on the page.
qsizetype previousStart(QByteArrayView page, qsizetype at, qsizetype length, qsizetype lowest)
{
    for (qsizetype s = at - 1; s >= lowest; --s) {
        if (equalFolded(page.data() + s, page.data() + at, length))
            return s;
    }
    return -1;
}

// Every proposal for the figure at `place`, best first.
std::vector<Candidate> candidatesAt(
    QByteArrayView page, const EarlierRepeats &repeats, qsizetype place, qsizetype figureSize)
{
    std::vector<Candidate> out;
    const std::vector<Marker> ends = endMarkers(page, place, figureSize);
    if (ends.empty())
        return out;

    // One cut: a start marker found first on the page, just before the figure.
    walkMarkersEndingAt(page, place, std::min<qsizetype>(MaxMarkerLength, place),
        [&](qsizetype begin, const Traits &traits) {
            if (foundFirst(repeats, begin, place)) {
                const Marker start = makeMarker(page, begin, place, traits);
                for (const Marker &end : ends)
                    out.push_back({rankOf({}, start, end), {}, start, end});
            }
            return true;
        });

    // Two cuts: the first ends at an anchor found first on the page; the
    // second start marker is then the first of its kind after the anchor.
    const qsizetype lowestAnchorEnd
        = std::max<qsizetype>(0, place - MaxMarkerLength - MaxAnchorDistance);
    // The best first cut ending at each position, worked out when asked for.
    std::vector<Marker> anchors(place - lowestAnchorEnd);
    std::vector<bool> known(place - lowestAnchorEnd, false);
    const auto anchorAt = [&](qsizetype anchorEnd) -> const Marker & {
        const qsizetype i = anchorEnd - lowestAnchorEnd;
        if (!known[i]) {
            anchors[i] = bestStartEndingAt(page, repeats, anchorEnd);
            known[i] = true;
        }
        return anchors[i];
    };

    const auto secondCut = [&](qsizetype begin, const Traits &traits) {
        const qsizetype length = place - begin;
        const Marker start = makeMarker(page, begin, place, traits);
        const qsizetype lowest = std::max<qsizetype>(0, begin - MaxAnchorDistance - 1);
        const qsizetype previous = previousStart(page, begin, length, lowest);
        const qsizetype from
            = std::max(previous >= 0 ? previous + 1 : begin - MaxAnchorDistance, lowestAnchorEnd);
        // The best few first cuts for this second start marker, best first,
        // from the nearest anchor on: past the point where even a flawless
        // shortest anchor would rank behind the kept ones, none is better.
        std::array<Candidate, KeptAnchors> pairs;
        std::size_t kept = 0;
        const Marker &end = ends.front();
        for (qsizetype anchorEnd = begin; anchorEnd >= from; --anchorEnd) {
            if (kept == KeptAnchors) {
                const Marker flawless {
                    anchorEnd - MinStartLength, anchorEnd, false, false, false, true, false};
                if (!(rankOf(flawless, start, end) < pairs[kept - 1].rank))
                    break;
            }
            const Marker &anchor = anchorAt(anchorEnd);
            if (!anchor.valid())
                continue;
            const Candidate pair {rankOf(anchor, start, end), anchor, start, end};
            if (kept == KeptAnchors && !(pair.rank < pairs[kept - 1].rank))
                continue;
            std::size_t at = std::min(kept, KeptAnchors - 1);
            while (at > 0 && pair.rank < pairs[at - 1].rank) {
                pairs[at] = pairs[at - 1];
                --at;
            }
            pairs[at] = pair;
            kept = std::min(kept + 1, KeptAnchors);
        }
        for (std::size_t i = 0; i < kept; ++i) {
            for (const Marker &end : ends)
                out.push_back({rankOf(pairs[i].anchor, start, end), pairs[i].anchor, start, end});
        }
        return true;
    };
    walkMarkersEndingAt(
        page, place, std::min<qsizetype>(MaxMarkerLength, place - MinStartLength), secondCut);

    std::stable_sort(out.begin(), out.end(),
        [](const Candidate &a, const Candidate &b) { return a.rank < b.rank; });
    return out;
}

std::vector<qsizetype> placesOf(const QByteArray &page, const QByteArray &figure, int most)
{
    std::vector<qsizetype> places;
    for (qsizetype at = page.indexOf(figure); at >= 0 && int(places.size()) < most;
         at = page.indexOf(figure, at + 1))
        places.push_back(at);
    return places;
}

// Where the page's title stands: from "<title" to the "</title" after it
// (letters in any case); empty when it has none.
std::pair<qsizetype, qsizetype> titleOf(QByteArrayView page)
{
    const auto find = [&](QByteArrayView marker, qsizetype from) {
        for (qsizetype at = from; at + marker.size() <= page.size(); ++at) {
            if (fold(page[at]) == '<'
                && equalFolded(page.data() + at, marker.data(), marker.size()))
                return at;
        }
        return qsizetype(-1);
    };
    const qsizetype start = find("<title", 0);
    const qsizetype end = start < 0 ? -1 : find("</title", start);
    return start < 0 || end < 0 ? std::pair<qsizetype, qsizetype> {0, 0}
                                : std::pair<qsizetype, qsizetype> {start, end};
}

// Whether the figure at `place` stands inside a tag (a search box's value,
// say) rather than in the text a reader sees: a '<' comes after the last '>'
// before it.
bool insideTag(QByteArrayView page, qsizetype place)
{
    for (qsizetype at = place - 1; at >= 0; --at) {
        if (page[at] == '>')
            return false;
        if (page[at] == '<')
            return true;
    }
    return false;
}

bool startsWithFolded(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && equalFolded(text.data(), prefix.data(), prefix.size());
}

} // namespace

std::optional<QByteArray> extractWithCuts(std::span<const LearnedCut> cuts, const QByteArray &page)
{
    if (cuts.empty())
        return std::nullopt;
    RunningBuffer buffer(page);
    QByteArray text;
    for (const LearnedCut &cut : cuts) {
        const qsizetype before = buffer.view().size();
        text = ExtractBetween(buffer, cut.start, cut.end);
        // Both markers were found exactly when the buffer moved past the
        // start marker and now starts with the end marker.
        const QByteArrayView rest = buffer.view();
        if (cut.start.isEmpty() || before - rest.size() < cut.start.size()
            || !startsWithFolded(rest, cut.end))
            return std::nullopt;
    }
    return text;
}

LearnResult learnCountExtraction(std::span<const LearnPage> pages)
{
    LearnResult result;
    if (pages.empty())
        return result;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].figure.isEmpty()) {
            result.page = int(i);
            return result;
        }
    }

    // The page where the figure stands in the fewest places gives the
    // markers: every proposal must stand around one of them.
    int source = -1;
    std::vector<qsizetype> places;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<qsizetype> here = placesOf(pages[i].text, pages[i].figure, MaxPlaces + 1);
        if (here.empty()) {
            result.outcome = LearnResult::Outcome::NotOnPage;
            result.page = int(i);
            return result;
        }
        if (source < 0 || here.size() < places.size()) {
            source = int(i);
            places = std::move(here);
        }
    }
    result.sourcePage = source;
    if (int(places.size()) > MaxPlaces) {
        places.resize(MaxPlaces);
        result.placesCut = true;
    }

    const QByteArray &page = pages[source].text;
    const qsizetype figureSize = pages[source].figure.size();
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const qsizetype place : places) {
        const qsizetype from
            = std::max<qsizetype>(0, place - 2 * MaxMarkerLength - MaxAnchorDistance);
        if (!spans.empty() && from <= spans.back().second)
            spans.back().second = place;
        else
            spans.push_back({from, place});
    }
    const EarlierRepeats repeats(page, spans);

    // The source page first: a proposal that fails there fails at once.
    std::vector<std::size_t> order {std::size_t(source)};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (int(i) != source)
            order.push_back(i);
    }
    const auto firstFailure = [&](const QList<LearnedCut> &cuts) {
        for (const std::size_t i : order) {
            if (extractWithCuts(cuts, pages[i].text) != pages[i].figure)
                return int(i);
        }
        return -1;
    };

    struct Found
    {
        bool aside; // in the page's title or inside a tag
        Rank rank;
        qsizetype place;
        QList<LearnedCut> cuts;
    };
    std::vector<Found> found;
    std::optional<Rank> bestFailedRank;
    const std::pair<qsizetype, qsizetype> title = titleOf(page);
    for (const qsizetype place : places) {
        const std::vector<Candidate> candidates = candidatesAt(page, repeats, place, figureSize);
        const int tries = std::min<int>(MaxTriesPerPlace, int(candidates.size()));
        for (int i = 0; i < tries; ++i) {
            QList<LearnedCut> cuts = candidates[i].cuts(page);
            const int failed = firstFailure(cuts);
            if (failed < 0) {
                const bool aside
                    = (place >= title.first && place < title.second) || insideTag(page, place);
                found.push_back({aside, candidates[i].rank, place, std::move(cuts)});
                break;
            }
            // The failure told is that of the best proposal of all.
            if (!bestFailedRank || candidates[i].rank < *bestFailedRank) {
                bestFailedRank = candidates[i].rank;
                result.page = failed;
            }
        }
    }
    if (found.empty()) {
        result.outcome = LearnResult::Outcome::NoMarkers;
        if (result.page < 0)
            result.page = source;
        return result;
    }
    // Where the pages cannot tell the places apart, a count shown as page
    // text goes before one in the title or in a tag (a search box's value).
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.aside, a.rank) < std::tie(b.aside, b.rank);
    });
    result.outcome = LearnResult::Outcome::Found;
    result.page = -1;
    result.cuts = found.front().cuts;
    for (const Found &f : found)
        result.places.append(f.place);
    return result;
}

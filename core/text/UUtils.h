#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <array>

// Free routines shared by several windows: cutting values out of page text,
// cleaning them for display, building addresses, opening a browser.

// A page text that ExtractBetween walks through, one cut after another. It
// holds the page once and moves a start offset forward; nothing is copied
// when it advances.
class RunningBuffer
{
public:
    RunningBuffer() = default;
    explicit RunningBuffer(QByteArray text)
        : m_text(std::move(text))
    { }

    void set(QByteArray text)
    {
        m_text = std::move(text);
        m_pos = 0;
    }
    // What is left of the buffer.
    QByteArrayView view() const { return QByteArrayView(m_text).sliced(m_pos); }
    QByteArray toByteArray() const { return m_text.sliced(m_pos); }
    // Drops the first `count` bytes of what is left.
    void advance(qsizetype count) { m_pos += count; }

private:
    QByteArray m_text;
    qsizetype m_pos = 0;
};

// The comparison of ExtractBetween's markers: an ASCII letter in upper case,
// every other byte as it is.
inline constexpr auto AsciiCaseFold = [] {
    std::array<unsigned char, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return table;
}();
inline unsigned char FoldAsciiCase(char c)
{
    return AsciiCaseFold[static_cast<unsigned char>(c)];
}

// Cuts the text between `startMarker` and the next `endMarker` out of the
// buffer (ASCII letters match in any case). The buffer then starts with the
// end marker. A missing start marker leaves the buffer alone; a missing end
// marker leaves it just after the start marker. Both give an empty result.
QByteArray ExtractBetween(
    RunningBuffer &buffer, QByteArrayView startMarker, QByteArrayView endMarker);
// The same cut into `result`: true when both markers were found.
bool ExtractBetween(RunningBuffer &buffer, QByteArrayView startMarker, QByteArrayView endMarker,
    QByteArray &result);

// Replaces `pattern` until none is left, also none that a replacement forms
// with its neighbours (always the first occurrence next). A replacement that
// contains its pattern replaces each original occurrence once, and so does a
// longer replacement whose rewriting keeps growing without end. An empty
// pattern never occurs.
QByteArray ReplaceEvery(QByteArrayView source, QByteArrayView pattern, QByteArrayView replacement);

// Turns a cut piece of a result table into display text: removes a fixed
// list of tags and entities, then trims control characters and blanks.
QByteArray CleanHtml(QByteArrayView source);

// Cuts text into lines: a line ends at CR LF, a lone CR or a lone LF; a NUL
// byte ends the text; a line end at the very end adds no empty line.
QByteArrayList SplitLines(QByteArrayView text);
// The same lines as views into text, which must outlive them.
QList<QByteArrayView> SplitLineViews(QByteArrayView text);

// Encodes a value for an address as a browser's form submit does: blank
// becomes '+', letters, digits and "-_.~" stay, every other byte is %XX.
QByteArray FormEncode(QByteArrayView value);

// Opens the address with the program registered for HTML documents. False
// only when no such program is registered.
bool OpenInBrowser(const QByteArray &address);

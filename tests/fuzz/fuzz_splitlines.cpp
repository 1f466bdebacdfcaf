// SplitLines and SplitLineViews against a character-by-character reference.
#include "UUtils.h"

#include <cstdlib>

// Builds the expected lines: "a\r\n\nb" gives "a", "" and "b", while "a\n" gives just "a". A zero
// byte ends the text.
static QByteArrayList referenceLines(const QByteArray &text)
{
    QByteArrayList lines;
    QByteArray line;
    // True while the current line holds bytes with no break after them, so that a last line
    // without a break is kept and no empty line follows a final break.
    bool pending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0')
            break;
        if (c == '\r' || c == '\n') {
            lines << line;
            line.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        line += c;
        pending = true;
    }
    if (pending)
        lines << line;
    return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArrayList expected = referenceLines(text);
    if (SplitLines(text) != expected)
        std::abort();
    // The views point into text, which must stay alive and unchanged while they are compared.
    const QList<QByteArrayView> views = SplitLineViews(text);
    // Equal sizes are settled first so that the loop can index both lists.
    if (views.size() != expected.size())
        std::abort();
    for (qsizetype i = 0; i < views.size(); ++i)
        if (views[i] != expected[i])
            std::abort();
    return 0;
}

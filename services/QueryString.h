#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

namespace tarvello::services {

// Decodes one form-encoded value: "+" is a blank and %XX is the byte XX. Any
// other byte stands for itself, so non-UTF-8 phrases come through unchanged.
// A "%" that is not followed by two hex digits makes the value malformed.
std::optional<QByteArray> formDecode(QByteArrayView encoded);

// Encodes bytes as a browser's form submit does: blank becomes "+", letters,
// digits and "-_.~" stay, every other byte becomes %XX.
QByteArray formEncode(QByteArrayView bytes);

// The decoded key/value pairs of a raw query string ("a=1&b=x+y").
class QueryParams
{
public:
    // Parses the raw query bytes exactly as they arrived; nullopt when a key or
    // value is malformed.
    static std::optional<QueryParams> parse(QByteArrayView rawQuery);

    bool contains(QByteArrayView key) const;
    // The first value of the key, or an empty array.
    QByteArray value(QByteArrayView key) const;

private:
    QList<QPair<QByteArray, QByteArray>> m_items;
};

} // namespace tarvello::services

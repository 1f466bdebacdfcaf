#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Reads an INI file by the rules of the Windows profile functions:
// - section and key names match in any letter case (ASCII letters fold);
// - a key's value is the text after the first '=' of its line, without the
//   blanks around it, and loses one enclosing pair of '"' or '\'' quotes;
// - at most MaxValueLength bytes of a value are returned;
// - lines starting with ';' are comments;
// - a missing file, section or key reads as the empty text.
// The first section of a name and the first key of a name in it count.
// Values are bytes, returned exactly as they stand in the file.
class ProfileReader
{
public:
    static constexpr qsizetype MaxValueLength = 2047;

    ProfileReader() = default;
    // Reads the whole file once; a file that cannot be read holds nothing.
    explicit ProfileReader(const QString &path);

    static ProfileReader fromText(QByteArrayView text);

    QByteArray readString(QByteArrayView section, QByteArrayView key) const;

    // The file as it stands, for readers that walk it: every section in file
    // order with the 1-based line of its name, and its keys in order with
    // their lines. Values are as on the line, without blanks around them;
    // valueOf() makes of one what readString gives.
    struct Entry
    {
        QByteArray key;
        QByteArray value;
        int line = 0;
    };
    struct Section
    {
        QByteArray name;
        QList<Entry> entries;
        int line = 0;
    };
    const QList<Section> &sections() const { return m_sections; }
    static QByteArray valueOf(QByteArrayView raw);

private:
    void parse(QByteArrayView text);

    QList<Section> m_sections;
};

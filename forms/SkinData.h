#pragma once

#include <QObject>
#include <QString>

// The active skin: one Qt style sheet that draws every window of the
// program, the message box included. The default skin is built in.
class SkinData : public QObject
{
    Q_OBJECT

public:
    explicit SkinData(QObject *parent = nullptr);

    QString styleSheet() const { return m_styleSheet; }
    // Makes this style sheet the active skin of the whole application.
    void apply(const QString &styleSheet);
    // Makes the gzip-compressed style sheet in `path` (dbskin.dat) the active
    // skin. A file that holds no style sheet leaves the current skin; data
    // that does not decompress is a damaged skin: false with the reason.
    bool loadCompressedFile(const QString &path, QString *error);

    static QString defaultStyleSheet();

private:
    QString m_styleSheet;
};

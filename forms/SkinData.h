#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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
    // No skin comes near this unpacked; a larger one is a damaged skin.
    static constexpr qsizetype SizeLimit = 1 << 20;

    // Makes the gzip-compressed style sheet in `path` (dbskin.dat) the active
    // skin. A file that holds no style sheet leaves the current skin; data
    // that does not decompress, or unpacks to more than SizeLimit, is a
    // damaged skin: false with the reason. The style sheet's url()
    // references may name only the program's resources and regular files in
    // `programFolder`; others are dropped and listed in `dropped`.
    bool loadCompressedFile(const QString &path, const QString &programFolder, QString *error,
        QStringList *dropped = nullptr);

    // The skin of the program folder, dbskin.dat, when there is one. Throws
    // (with the text for the error report) when it is damaged; files it
    // names that it may not use go to the error report, and the skin is
    // used without them.
    void loadProgramSkin(const QString &programFolder);

    static QString defaultStyleSheet();

private:
    QString m_styleSheet;
};

#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The file-name part of a setting that names a file: the text after its last
// '/', '\\' or ':'. A name of "." or ".." names nothing (empty result), so a
// setting never reaches outside the folder it is looked up in.
QByteArray fileNamePart(QByteArrayView setting);

#include <QString>

#include <optional>

// A branding picture as read from the program folder, not yet decoded: its
// bytes and the format its extension names (the content is never sniffed).
struct BrandingPicture
{
    QByteArray data;
    // "bmp", "jpeg", "ico" or "gif" for the banner; for the icon, the
    // extension in lower case.
    QByteArray format;
    // The file's name, for messages.
    QString name;
    // Why it could not be read; empty when it was.
    QString error;

    bool animated() const { return format == "gif"; }
};

// The banner of `folder` (with its trailing '/'): dbimg.dat read under the
// file name of `bannerPath`, whose extension tells its format. dbimg.dat is
// renamed to that name while it is read and carries its own name again when
// this returns, on every path. None when there is no banner: no setting, or
// no dbimg.dat.
std::optional<BrandingPicture> readBannerPicture(const QString &folder, QByteArrayView bannerPath);

// The application icon named by `iconPath` in `folder`; none when the
// setting names no regular file there.
std::optional<BrandingPicture> readIconPicture(const QString &folder, QByteArrayView iconPath);

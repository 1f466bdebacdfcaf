/*
 * Loads style sheets and sets them on the whole application. loadProgramSkin() finds the skin file
 * and hands it to loadCompressedFile(), which unpacks it, filters its references and passes the
 * rest to apply(). A failure comes back as false with a text, which loadProgramSkin() turns into
 * an exception; dropped references are only reported, once loading has succeeded.
 */
#include "SkinData.h"

#include "ErrorReport.h"
#include "GzipReader.h"
#include "StyleSheetUrls.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

SkinData::SkinData(QObject *parent)
    : QObject(parent)
{ }

QString SkinData::defaultStyleSheet()
{
    QFile file(QStringLiteral(":/skins/default.qss"));
    // A resource that cannot be opened gives a null string, not an error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void SkinData::apply(const QString &styleSheet)
{
    m_styleSheet = styleSheet;
    qApp->setStyleSheet(styleSheet);
}

bool SkinData::loadCompressedFile(
    const QString &path, const QString &programFolder, QString *error, QStringList *dropped)
{
    const GzipResult skin = readGzipFile(path, SizeLimit);
    if (!skin.ok) {
        if (error)
            *error = skin.error;
        return false;
    }
    const CheckedStyleSheet styleSheet = keepLocalUrls(QString::fromUtf8(skin.data), programFolder);
    if (dropped)
        *dropped = styleSheet.dropped;
    if (!styleSheet.styleSheet.trimmed().isEmpty())
        apply(styleSheet.styleSheet);
    return true;
}

void SkinData::loadProgramSkin(const QString &folder)
{
    // No separator is added here, so `folder` must already end in one.
    const QString skin = folder + QLatin1String("dbskin.dat");
    // A missing skin file is no error: the current skin stays.
    if (!QFileInfo(skin).isFile())
        return;
    QString why;
    QStringList dropped;
    if (!loadCompressedFile(skin, folder, &why, &dropped))
        throw std::runtime_error(
            QStringLiteral("The skin file %1 is damaged: %2").arg(skin, why).toStdString());
    if (!dropped.isEmpty()) {
        ErrorReport::report(
            QStringLiteral("The skin file %1 names files outside the program folder or that "
                           "are not regular files; they are not used: %2")
                .arg(skin, dropped.join(QLatin1String(", "))));
    }
}

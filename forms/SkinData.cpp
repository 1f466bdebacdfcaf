#include "SkinData.h"

#include "GzipReader.h"
#include "StyleSheetUrls.h"

#include <QApplication>
#include <QFile>

SkinData::SkinData(QObject *parent)
    : QObject(parent)
{ }

QString SkinData::defaultStyleSheet()
{
    QFile file(QStringLiteral(":/skins/default.qss"));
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

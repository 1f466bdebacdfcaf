#include "SkinData.h"

#include "GzipReader.h"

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

bool SkinData::loadCompressedFile(const QString &path, QString *error)
{
    const GzipResult skin = readGzipFile(path);
    if (!skin.ok) {
        if (error)
            *error = skin.error;
        return false;
    }
    const QString styleSheet = QString::fromUtf8(skin.data);
    if (!styleSheet.trimmed().isEmpty())
        apply(styleSheet);
    return true;
}

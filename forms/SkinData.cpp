#include "SkinData.h"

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

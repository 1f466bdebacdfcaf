#pragma once

// What the desktop's accessibility interface reads from a widget: the same
// interface screen readers and desktop automation go through.

#include <QAccessible>
#include <QObject>
#include <QString>

inline QString accessibleText(QObject *object, QAccessible::Text which = QAccessible::Name)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(which) : QStringLiteral("<no accessible interface>");
}

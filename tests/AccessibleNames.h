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

// A caption as it shows and as a screen reader reads it: a lone '&' marks
// the mnemonic letter after it and is not shown, "&&" shows one '&'.
inline QString withoutMnemonic(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

template<typename Control> QString shownCaption(const Control *control)
{
    return withoutMnemonic(control->text());
}

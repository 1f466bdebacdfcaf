#pragma once

#include "ErrorReport.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>

// The keys of a window: each is an action of `owner` that works wherever the
// focus is in its window and runs `handler` through the error report.
namespace WindowKeys {

template<typename Owner>
QAction *add(
    Owner *owner, const char *name, const QList<QKeySequence> &keys, void (Owner::*handler)())
{
    auto *action = new QAction(owner);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, owner, ErrorReport::guardedSlot(owner, handler));
    owner->addAction(action);
    return action;
}

// The tooltip of a control that also has a key: "what (key)".
inline void setToolTip(QWidget *control, const QString &what, const QKeySequence &key)
{
    control->setToolTip(
        what + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
}

} // namespace WindowKeys

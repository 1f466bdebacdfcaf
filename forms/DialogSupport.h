#pragma once

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

// Small helpers the program's dialogs share.
namespace DialogSupport {

// Results of the dialogs' buttons, as for the message box.
enum Result { Ok = 1, Cancel = 2 };

// Key code 13: Return, or Enter on the keypad.
inline bool isEnterKey(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Places a window in the middle of its screen (the primary one if it has none).
inline void centreOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->move(area.x() + (area.width() - window->width()) / 2,
        area.y() + (area.height() - window->height()) / 2);
}

} // namespace DialogSupport

/*
 * Writes the Motif hints property on a window through the xcb connection Qt itself holds; where
 * xcb is not built in, the function compiles to an empty one.
 */
#include "WindowManagerHints.h"

#include <QGuiApplication>
#include <QWidget>

#if TARVELLO_HAVE_XCB && QT_CONFIG(xcb)
#define TARVELLO_X11_HINTS 1
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#else
#define TARVELLO_X11_HINTS 0
#endif

namespace WindowManagerHints {

void askForTitleWithoutButtons(QWidget *window)
{
#if TARVELLO_X11_HINTS
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // On another platform, such as Wayland, the interface pointer is null and nothing is asked.
    if (!x11 || !window || !window->isWindow())
        return;
    xcb_connection_t *connection = x11->connection();
    if (!connection)
        return;
    static constexpr char Name[] = "_MOTIF_WM_HINTS";
    // The 0 lets the server create the atom if no client has named it yet. The reply is allocated
    // by xcb and ours to free.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, sizeof Name - 1, Name), nullptr);
    if (!atom)
        return;
    // flags, functions, decorations, input mode, status
    const std::uint32_t hints[5] = {FunctionsHint | DecorationsHint, FunctionMove,
        DecorationBorder | DecorationTitle, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
        atom->atom, atom->atom, 32, 5, hints);
    std::free(atom);
    // xcb only queues the change; the flush sends it now.
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

} // namespace WindowManagerHints

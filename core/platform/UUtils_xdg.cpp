#include "UUtils.h"

// GLib names struct members "signals", which Qt defines as a macro.
#undef signals
// clang-format off
#include <gio/gio.h>
#include <gio/gdesktopappinfo.h>
// clang-format on

#include <memory>

// The freedesktop.org way of opening an address: GIO finds the application
// registered for HTML documents (mimeapps.list, desktop entries, the desktop
// database) and starts it from its desktop entry, whose Exec line it expands
// by the Desktop Entry rules with the address as the one URI.

namespace {

template<typename T> struct GUnref
{
    void operator()(T *object) const { g_object_unref(object); }
};

} // namespace

bool OpenInBrowser(const QByteArray &address)
{
    const std::unique_ptr<GAppInfo, GUnref<GAppInfo>> app(
        g_app_info_get_default_for_type("text/html", FALSE));
    if (!app)
        return false;
    // A hidden entry stands for one the user deleted.
    if (G_IS_DESKTOP_APP_INFO(app.get())
        && g_desktop_app_info_get_is_hidden(G_DESKTOP_APP_INFO(app.get())))
        return false;
    // An address that starts like an option would be read as one by the
    // browser (or by a wrapper in its Exec line): it is never handed over.
    if (address.startsWith('-'))
        return true;
    const QByteArray uri = address; // NUL-terminated copy for GLib
    GList uris {const_cast<char *>(uri.constData()), nullptr, nullptr};
    GError *error = nullptr;
    // The program is started on its own; a failure to start is not reported.
    if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &error))
        g_clear_error(&error);
    return true;
}

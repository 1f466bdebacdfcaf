#pragma once

#include <QByteArray>

#include <functional>

// The one way the windows hand an address to the desktop's browser: the
// banner, Make Money, the row menu and the link labels all open through it.
namespace BrowserLauncher {

// Opens `address` (OpenInBrowser unless a test set a launcher); an empty
// address opens nothing. False when nothing could open it.
bool open(const QByteArray &address);

// Test seam: what open() hands addresses to (OpenInBrowser when empty).
void set(std::function<bool(const QByteArray &)> launcher);

} // namespace BrowserLauncher

/*
 * Keeps one replaceable launcher for the whole process, in a local static built on first use, and
 * passes its result straight back to the caller.
 */
#include "BrowserLauncher.h"

#include "UUtils.h"

namespace {

std::function<bool(const QByteArray &)> &launcher()
{
    static std::function<bool(const QByteArray &)> current;
    return current;
}

} // namespace

bool BrowserLauncher::open(const QByteArray &address)
{
    if (address.isEmpty())
        return false;
    return launcher() ? launcher()(address) : OpenInBrowser(address);
}

void BrowserLauncher::set(std::function<bool(const QByteArray &)> next)
{
    launcher() = std::move(next);
}

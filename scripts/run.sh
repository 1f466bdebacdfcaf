#!/usr/bin/env bash
# Installs what is needed, builds Tarvello and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"

program="$here/build/app/tarvello"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$program"
fi
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running Tarvello under Xvfb."
echo "The window is drawn on a virtual screen; close it with Ctrl+C here."
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" "$program"

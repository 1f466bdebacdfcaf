#!/usr/bin/env bash
# Builds the Debian packages of a build folder (default: build) and checks
# them with lintian, the desktop entry with desktop-file-validate, the
# AppStream metainfo with appstreamcli and the systemd units with
# systemd-analyze verify. Fails on any error or warning.
#   scripts/check-packages.sh [build-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$out" && cpack --config "$build/CPackConfig.cmake" >/dev/null)
debs=("$out"/*.deb)
for deb in "${debs[@]}"; do
    echo "package: $(basename "$deb")"
done

lintian --no-cfg --fail-on error,warning "${debs[@]}"
echo "lintian: clean"

# The files as the packages ship them.
unpacked="$out/unpacked"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$unpacked"
done
for entry in "$unpacked"/usr/share/applications/*.desktop; do
    # It reports hints and warnings without failing; any of them fails here.
    report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report" >&2; exit 1; }
    if [ -n "$report" ]; then
        echo "$report" >&2
        exit 1
    fi
    echo "desktop-file-validate: $(basename "$entry") valid"
done
for info in "$unpacked"/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net "$info"
done

# The systemd user units, with the program they start found in the unpacked
# package instead of /usr/bin, and their manual page in it too.
units=("$unpacked"/usr/lib/systemd/user/*)
if [ ! -e "${units[0]}" ]; then
    echo "no systemd user units in the packages" >&2
    exit 1
fi
verify="$out/units"
mkdir -p "$verify" "$out/runtime"
chmod 700 "$out/runtime"
checked=()
for unit in "${units[@]}"; do
    sed "s|^ExecStart=/usr/bin/|ExecStart=$unpacked/usr/bin/|" "$unit" > "$verify/$(basename "$unit")"
    checked+=("$verify/$(basename "$unit")")
done
man_check=()
command -v man >/dev/null || man_check=(--man=no)
report=$(MANPATH="$unpacked/usr/share/man" XDG_RUNTIME_DIR="$out/runtime" \
    systemd-analyze --user verify "${man_check[@]}" "${checked[@]}" 2>&1) \
    || { echo "$report" >&2; exit 1; }
if [ -n "$report" ]; then
    echo "$report" >&2
    exit 1
fi
echo "systemd-analyze verify: $(cd "$verify" && echo *) valid"

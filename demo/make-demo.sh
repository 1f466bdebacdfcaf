#!/usr/bin/env bash
# Lays out the demo program folder: the program with a sample branding set.
#   demo/make-demo.sh BUILD_DIR OUT_DIR [ENGINES_INI]
# With ENGINES_INI, the folder gets it as its engines.ini (a copy is kept as
# .run-engines.ini); without it, an engines.ini still equal to that copy is
# removed, and any other engines.ini is left where it is.
# Copies BUILD_DIR/app/tarvello and BUILD_DIR/app/cli/tarvello-cli (when
# built) into OUT_DIR, and writes there
# dbconfig.dat, the animated banner dbimg.dat (frames drawn by
# tarvello-demo-art, joined into a GIF by ImageMagick), the icon tarvello.ico
# and, when skins/calm.qss exists, the skin dbskin.dat (gzip of the style sheet).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
out=${2:?demo folder}
engines=${3:-}
art="$build/services/tarvello-demo-art"

mkdir -p "$out"
cp "$here/demo/dbconfig.dat" "$out/dbconfig.dat"

if [ -n "$engines" ]; then
    cp "$engines" "$out/engines.ini"
    cp "$engines" "$out/.run-engines.ini"
elif [ -f "$out/.run-engines.ini" ]; then
    if cmp -s "$out/engines.ini" "$out/.run-engines.ini"; then
        rm -f "$out/engines.ini"
    fi
    rm -f "$out/.run-engines.ini"
fi

if [ -x "$build/app/tarvello" ]; then
    # A copy, not a link: the program folder is the folder of the executable.
    cp "$build/app/tarvello" "$out/tarvello"
fi
if [ -x "$build/app/cli/tarvello-cli" ]; then
    cp "$build/app/cli/tarvello-cli" "$out/tarvello-cli"
fi

if [ ! -s "$out/dbimg.dat" ] || [ ! -s "$out/tarvello.ico" ] || [ "$art" -nt "$out/dbimg.dat" ]; then
    frames=$(mktemp -d)
    trap 'rm -rf "$frames"' EXIT
    QT_QPA_PLATFORM=offscreen "$art" demo "$frames" 2>/dev/null
    cp "$frames/tarvello.ico" "$out/tarvello.ico"
    # Debian's real ImageMagick; another "convert" may come first on PATH.
    convert=$(command -v convert-im6.q16 || command -v /usr/bin/convert || true)
    if [ -z "$convert" ]; then
        echo "make-demo: ImageMagick is missing; run scripts/install-deps.sh" >&2
        exit 1
    fi
    "$convert" -delay 12 -loop 0 "$frames"/banner-*.png -layers Optimize "gif:$out/dbimg.dat"
fi

if [ -f "$here/skins/calm.qss" ]; then
    gzip -9nc "$here/skins/calm.qss" > "$out/dbskin.dat"
else
    rm -f "$out/dbskin.dat"
fi

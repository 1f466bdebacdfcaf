#!/usr/bin/env bash
# Packs a skin (a Qt style sheet) into the dbskin.dat that the program reads
# from its folder.
#
#   scripts/pack-skin.sh <skin.qss | name of a skin in skins/> [output, default ./dbskin.dat]
#
#   scripts/pack-skin.sh calm build/app/dbskin.dat
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    sed -n '2,7s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi

skin=$1
if [ ! -f "$skin" ] && [ -f "$here/skins/$skin.qss" ]; then
    skin="$here/skins/$skin.qss"
fi
if [ ! -f "$skin" ]; then
    echo "pack-skin: no skin file '$1' (skins: $(cd "$here/skins" && ls ./*.qss | sed 's|^\./||; s|\.qss$||' | tr '\n' ' '))" >&2
    exit 1
fi
out=${2:-dbskin.dat}

# -n keeps the name and time out of the header, so a skin always packs the same.
gzip -9 -n -c -- "$skin" > "$out.tmp"
mv -- "$out.tmp" "$out"

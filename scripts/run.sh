#!/usr/bin/env bash
# Command (1): installs what is needed, builds Tarvello, prepares the search
# index of the stand-in services (first run only, with a progress bar), starts
# the services in the background on 127.0.0.1, runs Tarvello from a demo
# program folder and stops the services when the window closes.
#   scripts/run.sh [--engines FILE]
# --engines FILE puts FILE into the demo folder as its engines.ini (the
# five-engine demo: --engines docs/engines-demo.ini), and the services serve
# its engines. Without it, an engines.ini this script put there before is
# taken away again (one changed since, by learn-engine --write or by hand,
# stays), and the services serve whatever table the demo program reads.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarvello-services"
services="$build/services/tarvello-services"
demo="$build/demo"

engines=""
while [ $# -gt 0 ]; do
    case "$1" in
    --engines)
        [ $# -ge 2 ] || { echo "run.sh: --engines needs a file" >&2; exit 2; }
        engines=$(realpath "$2")
        [ -f "$engines" ] || { echo "run.sh: no engines file $2" >&2; exit 2; }
        shift 2 ;;
    *)
        echo "Usage: scripts/run.sh [--engines FILE]" >&2
        exit 2 ;;
    esac
done

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$build"

# The dictionaries (GCIDE, FOLDOC, Jargon File, Devil's Dictionary) come in
# Debian packages that pull in the dictd server; their files are unpacked
# instead of installing them. Without them the index holds WordNet and the
# fortunes only.
fetch_dictionaries() {
    local debs="$cache/debs" data="$cache/data"
    [ -d "$data/usr/share/dictd" ] && return 0
    mkdir -p "$debs" "$data"
    echo "Fetching the dictionary packages (first run only)..."
    if (cd "$debs" && apt-get download -q dict-gcide dict-foldoc dict-jargon dict-devil); then
        for deb in "$debs"/*.deb; do
            dpkg-deb -x "$deb" "$data"
        done
    else
        echo "Could not download the dictionaries; indexing WordNet and the fortunes only." >&2
    fi
}

if [ ! -f "$cache/index-v1.sqlite" ]; then
    fetch_dictionaries
fi
"$services" --cache-dir "$cache" --prepare-only

"$here/demo/make-demo.sh" "$build" "$demo" ${engines:+"$engines"}
services_args=(--cache-dir "$cache")
if [ -f "$demo/engines.ini" ]; then
    services_args+=(--engines "$demo/engines.ini")
    echo "Search engines from $demo/engines.ini."
fi
# One port for each service: suggestions, each engine, affiliate.
mapfile -t ports < <("$services" "${services_args[@]}" --show-ports | cut -d' ' -f2)
[ "${#ports[@]}" -ge 3 ] || exit 1

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for port in "${ports[@]}"; do
    if listening "$port"; then
        echo "Port $port on 127.0.0.1 is already in use (a tarvello-services left running?)." >&2
        echo "Stop that process and run this script again." >&2
        exit 1
    fi
done

log="$cache/services.log"
"$services" "${services_args[@]}" >"$log" 2>&1 &
services_pid=$!
stop_services() {
    if kill -0 "$services_pid" 2>/dev/null; then
        kill "$services_pid" 2>/dev/null || true
        wait "$services_pid" 2>/dev/null || true
        echo "Stand-in services stopped."
    fi
}
trap stop_services EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 100); do
    listening "${ports[-1]}" && break
    if ! kill -0 "$services_pid" 2>/dev/null; then
        echo "The stand-in services did not start:" >&2
        tail -n 20 "$log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "Stand-in services on 127.0.0.1 ports ${ports[*]} (requests logged to $log)."

program="$demo/tarvello"
if [ ! -x "$program" ]; then
    echo "Tarvello itself is not built in this tree ($build/app/tarvello is missing)," >&2
    echo "so there is nothing to start; the services and the demo folder $demo are ready." >&2
    exit 1
fi

status=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$program" || status=$?
else
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running Tarvello under Xvfb."
    echo "The window is drawn on a virtual screen; close it with Ctrl+C here."
    xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" "$program" || status=$?
fi
exit "$status"

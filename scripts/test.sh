#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs
# every test. Also proves that the core builds and passes its tests without
# any widget library.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/install-deps.sh"

"$here/scripts/build.sh" "$here/build" -DTARVELLO_WERROR=ON
ctest --test-dir "$here/build" --output-on-failure --parallel "$(nproc)"

# The Debian packages under lintian, the desktop entry and the AppStream metainfo.
"$here/scripts/check-packages.sh" "$here/build"

"$here/scripts/build.sh" "$here/build-core" -DTARVELLO_WERROR=ON \
    -DTARVELLO_BUILD_GUI=OFF -DTARVELLO_BUILD_SERVICES=OFF -DTARVELLO_BUILD_BENCHMARKS=OFF
if grep -q Widgets "$here/build-core/build.ninja"; then
    echo "the core build links a widget library" >&2
    exit 1
fi
# tarvello-cli is built there too, on the core and Qt Core/Network alone.
if ldd "$here/build-core/app/cli/tarvello-cli" | grep -E -q 'libQt6(Gui|Widgets)'; then
    echo "tarvello-cli links a GUI library" >&2
    exit 1
fi
ctest --test-dir "$here/build-core" --output-on-failure --parallel "$(nproc)"

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
"$here/scripts/build.sh" "$here/build-asan" -DTARVELLO_WERROR=ON -DTARVELLO_SANITIZE=ON \
    -DTARVELLO_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$here/build-asan" --output-on-failure --parallel "$(nproc)"

# Each fuzz target for a bounded time on its seed corpus.
"$here/scripts/fuzz.sh" "${TARVELLO_FUZZ_SECONDS:-60}"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its committed seed corpus. Usage: fuzz.sh [seconds-per-target]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVELLO_FUZZ=ON -DTARVELLO_BUILD_GUI=OFF -DTARVELLO_BUILD_SERVICES=OFF -DTARVELLO_BUILD_CLI=OFF \
    -DTARVELLO_BUILD_TESTS=OFF -DTARVELLO_BUILD_BENCHMARKS=OFF -DTARVELLO_WERROR=ON
cmake --build "$build" --parallel
for fuzzer in "$build"/tests/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="$here/tests/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    echo "== $name (${seconds}s)"
    log="$work/log"
    mkdir "$work/corpus"
    status=0
    ASAN_OPTIONS="detect_leaks=0" "$fuzzer" -max_total_time="$seconds" -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$build/$name-" "$work/corpus" "$corpus" \
        >"$log" 2>&1 || status=$?
    grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Done" "$log" || true
    [ "$status" -eq 0 ] || tail -40 "$log"
    rm -rf "$work"
    if [ "$status" -ne 0 ]; then
        echo "$name failed" >&2
        exit 1
    fi
done

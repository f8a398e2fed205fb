#!/usr/bin/env bash
# Under Wine: one tick of the Windows process query (5 names x 4 instances of the tests' spinner)
# against `tasklist /FO CSV` in the same prefix, and, program for program, `tessvane-record.exe
# --list` against tasklist. Prints medians and ratios.
#
# Wine's figures are not Windows' own: its NtQuerySystemInformation is answered by wineserver
# over a socket, and its programs start far slower than on Windows, so the ratios say how the two
# compare here, not on a Windows machine.
#
# Usage: bench/run_windows_bench.sh [rounds]   (after scripts/test-windows.sh has set things up)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-200}
runs=20

build=build-win-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTESSVANE_WITH_QT=OFF -DTESSVANE_TESTS=ON >/dev/null
cmake --build "$build" --target tick_timing tessvane-record tvspinner >/dev/null

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-wine-bench.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
work=$(mktemp -d)
cleanup() {
    "$server" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
"$server" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1

names=()
for i in 1 2 3 4 5; do
    name="tvbench$i.exe"
    cp "$build/tests/tvspinner.exe" "$work/$name"
    names+=("$name")
    for _ in 1 2 3 4; do
        "$wine" "$work/$name" 3 2048 >"$work/$name.$RANDOM.out" 2>/dev/null &
    done
done
# Every child says "ready" once its threads and memory are in place.
for _ in $(seq 100); do
    [ "$(cat "$work"/*.out 2>/dev/null | grep -c ready)" -ge 20 ] && break
    sleep 0.1
done

tick=$("$wine" "$build/bench/tick_timing.exe" "$rounds" "${names[@]}")
echo "tick (in process, $rounds rounds): $tick"

# Wall time of one run of a program, in microseconds, median of $runs.
median_run() {
    local times=()
    for _ in $(seq "$runs"); do
        local begin end
        begin=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        times+=($(((end - begin) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}
tasklist_us=$(median_run "$wine" tasklist /FO CSV)
list_us=$(median_run "$wine" "$build/tessvane-record.exe" --list)
tick_us=$(sed -E 's/.*median_us=([0-9.]+).*/\1/' <<<"$tick")
echo "tasklist /FO CSV (one run, median of $runs): ${tasklist_us} us"
echo "tessvane-record.exe --list (one run, median of $runs): ${list_us} us"
awk -v t="$tick_us" -v p="$tasklist_us" -v l="$list_us" 'BEGIN {
    printf "tasklist / tick: %.1f\n", p / t
    printf "tasklist / tessvane-record --list: %.2f\n", p / l
}'
echo "(Wine's figures, not Windows' own.)"

#!/usr/bin/env bash
# Under Wine, on an Xvfb of its own, each figure of the Windows build beside its peer measured in
# the same run, CPU time beside wall time, medians of 5:
#
#   start   tessvane.exe from its start to its window mapped, against bare_window.exe, a bare
#           Win32 window of the same caption, size and font (aim: 1.5x)
#   tick    a tick of tessvane.exe's recording (Form2's Timer1) against one of
#           tessvane-record.exe's (its Recorder), for the same 5 names x 4 instances of the tests'
#           spinner, every metric, with their journals (aim: 1.2x); and the process query alone
#           against `tasklist /FO CSV` in the same prefix
#   size    tessvane.exe stripped, against the aim of 4 MB (4,000,000 bytes), with
#           bare_window.exe beside it
#
# Wine's figures, not Windows' own: Wine answers NtQuerySystemInformation through wineserver
# over a socket, its programs start far slower than Windows', and wineserver's own CPU time is in
# no figure here. The ratios say how the two compare under Wine on this machine.
#
# Usage: bench/run_windows_bench.sh [rounds]   (ticks of each per run; default 500)
# TESSVANE_WINDOWS_BENCH_BUILD names the build folder (default build-win-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-500}
repeats=5
# The benchmarks run under the soft limit of open files a desktop session gives.
ulimit -Sn 1024

scripts/setup.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest libcli11-dev \
    xvfb x11-utils libxcb1-dev g++ time

build=${TESSVANE_WINDOWS_BENCH_BUILD:-build-win-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTESSVANE_WITH_QT=OFF -DTESSVANE_TESTS=ON -DTESSVANE_BENCH=ON \
    >/dev/null
cmake --build "$build" --target tessvane tessvane-record tick_timing bare_window tvspinner \
    >/dev/null

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-wine-bench.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
work=$(mktemp -d)
xvfb=
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$server" -k >/dev/null 2>&1 || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT

# A display of its own: the start is timed by the first window that maps on it.
for n in $(seq 150 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then break; fi
done
Xvfb ":$n" -screen 0 1024x768x24 -dpi 96 -nolisten tcp </dev/null >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$server" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1
# Wine's desktop process ends with the last window and takes seconds to start again with the
# next: a window kept open keeps it up, so that no start pays for it.
"$wine" notepad </dev/null >/dev/null 2>&1 &
pids+=($!)
# The prefix's services go on setting up for a while after wineboot returns.
sleep 5

# The Linux clock of start to window mapped times Wine as it times any program: Wine runs the
# .exe in the process it starts, so that process's CPU time is the program's.
g++ -O2 -std=c++20 -o "$work/window_mapped" bench/window_mapped.cpp -lxcb

# The median of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

echo "== start to window mapped (median of $repeats; Wine's figures) =="
exe=$PWD/$build/tessvane.exe
bare=$PWD/$build/bench/bare_window.exe
: >"$work/start.tessvane"
: >"$work/start.bare"
# The first starts of each load their pages from disk and fill Wine's caches: not counted.
for _ in 1 2; do
    "$work/window_mapped" "$wine" "$exe" >/dev/null
    "$work/window_mapped" "$wine" "$bare" >/dev/null
done
for _ in $(seq "$repeats"); do
    "$work/window_mapped" "$wine" "$exe" >>"$work/start.tessvane"
    "$work/window_mapped" "$wine" "$bare" >>"$work/start.bare"
done
size_t=$(awk '{ print $3 }' "$work/start.tessvane" | sort -u | tr '\n' ' ')
size_b=$(awk '{ print $3 }' "$work/start.bare" | sort -u | tr '\n' ' ')
wall_t=$(awk '{ print $1 }' "$work/start.tessvane" | median)
cpu_t=$(awk '{ print $2 }' "$work/start.tessvane" | median)
wall_b=$(awk '{ print $1 }' "$work/start.bare" | median)
cpu_b=$(awk '{ print $2 }' "$work/start.bare" | median)
printf '%-18s wall %8.1f ms   cpu %8.1f ms   window %s\n' tessvane.exe "$wall_t" "$cpu_t" "$size_t"
printf '%-18s wall %8.1f ms   cpu %8.1f ms   window %s\n' bare_window.exe "$wall_b" "$cpu_b" "$size_b"
echo "ratio: wall $(ratio "$wall_t" "$wall_b")x, cpu $(ratio "$cpu_t" "$cpu_b")x (aim: 1.5x)"

echo
echo "== a tick, 5 names x 4 instances, every metric (median of $repeats runs of $rounds ticks) =="
names=()
for i in 1 2 3 4 5; do
    name="tvbench$i.exe"
    cp "$build/tests/tvspinner.exe" "$work/$name"
    names+=("$name")
    for _ in 1 2 3 4; do
        "$wine" "$work/$name" 3 2048 >"$work/$name.$RANDOM.out" 2>/dev/null &
        pids+=($!)
    done
done
# Every child says "ready" once its threads and memory are in place.
for _ in $(seq 200); do
    [ "$(cat "$work"/*.out 2>/dev/null | grep -c ready)" -ge 20 ] && break
    sleep 0.1
done
timing=$PWD/$build/bench/tick_timing.exe
: >"$work/tick.recordings"
: >"$work/tick.query"
for _ in $(seq "$repeats"); do
    "$wine" "$timing" recordings "$rounds" "${names[@]}" >>"$work/tick.recordings"
    "$wine" "$timing" query "$rounds" "${names[@]}" >>"$work/tick.query"
done
grep 'mode=window' "$work/tick.recordings" >"$work/tick.window"
grep 'mode=recorder' "$work/tick.recordings" >"$work/tick.recorder"
field() { sed -E "s/.*$1=([0-9.]+).*/\\1/" "$2" | median; }
describe() {
    case $1 in
        window) echo "tessvane.exe (Form2's Timer1)" ;;
        recorder) echo "tessvane-record.exe (Recorder)" ;;
        query) echo "the query alone" ;;
    esac
}
for mode in window recorder query; do
    printf '%-32s wall %8.1f us   cpu %8.1f us   (%s)\n' "$(describe $mode)" \
        "$(field wall_median_us "$work/tick.$mode")" "$(field cpu_per_tick_us "$work/tick.$mode")" \
        "$(sed -E 's/.* ((rows|instances)=[0-9]+).*/\1/' "$work/tick.$mode" | sort -u | tr '\n' ' ')"
done
cpu_w=$(field cpu_per_tick_us "$work/tick.window")
cpu_r=$(field cpu_per_tick_us "$work/tick.recorder")
wall_w=$(field wall_median_us "$work/tick.window")
wall_r=$(field wall_median_us "$work/tick.recorder")
echo "tessvane.exe / tessvane-record.exe: cpu $(ratio "$cpu_w" "$cpu_r")x," \
    "wall $(ratio "$wall_w" "$wall_r")x (aim: 1.2x)"

# One run of a program, wall and CPU (user + system of it and its children) in microseconds.
run_times() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1
    awk '{ printf "%.0f %.0f\n", $1 * 1e6, ($2 + $3) * 1e6 }' "$work/time"
}
: >"$work/tasklist"
for _ in $(seq "$repeats"); do run_times "$wine" tasklist /FO CSV >>"$work/tasklist"; done
tasklist_wall=$(awk '{ print $1 }' "$work/tasklist" | median)
tasklist_cpu=$(awk '{ print $2 }' "$work/tasklist" | median)
printf '%-32s wall %8.0f us   cpu %8.0f us   (a whole run: start, list, exit)\n' \
    "tasklist /FO CSV" "$tasklist_wall" "$tasklist_cpu"
echo "tasklist / query tick: wall $(ratio "$tasklist_wall" "$(field wall_median_us "$work/tick.query")")x"

echo
echo "== size, stripped =="
x86_64-w64-mingw32-strip -o "$work/tessvane.exe" "$build/tessvane.exe"
x86_64-w64-mingw32-strip -o "$work/bare_window.exe" "$build/bench/bare_window.exe"
size_exe=$(stat -c %s "$work/tessvane.exe")
size_bare=$(stat -c %s "$work/bare_window.exe")
awk -v t="$size_exe" -v b="$size_bare" 'BEGIN {
    printf "tessvane.exe     %9d bytes (%.2f MB)   aim < 4 MB: %.2f of it\n", t, t / 1e6, t / 4e6
    printf "bare_window.exe  %9d bytes (%.2f MB)   tessvane.exe / bare_window.exe: %.2fx\n", b, b / 1e6, t / b
}'
echo "(Wine's figures, not Windows' own.)"

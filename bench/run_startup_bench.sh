#!/usr/bin/env bash
# Start to window mapped: tessvane beside a bare Qt window of the same font, size and caption
# (bench/bare_qt_window.cpp), on an Xvfb of its own without a window manager, at populations of
# 300 and 2,000 user processes that the run starts itself with `sleep`. Each program is timed by
# bench/window_mapped, which starts it, stops it the moment its first top-level window maps and
# reports the wall time and the CPU time (every thread's, from wait4) until then. Rounds
# alternate the two programs after one untimed start of each; medians of 5 by default, under
# `ulimit -Sn 1024`.
#
#     bench/run_startup_bench.sh [build-dir] [--sizes 300,2000] [--rounds 5]
#
# build-dir is the Release build to use (default: build-bench beside this folder's parent); it
# is configured and tessvane, bare_qt_window and window_mapped are built there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$src/build-bench
sizes=300,2000
rounds=5
while (($#)); do
    case $1 in
        --sizes) sizes=${2:?--sizes needs a value}; shift ;;
        --rounds) rounds=${2:?--rounds needs a value}; shift ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) build=$1 ;;
    esac
    shift
done

for tool in Xvfb; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install -y xvfb" >&2; exit 1; }
done
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessvane bare_qt_window window_mapped >/dev/null

work=$(mktemp -d /tmp/startbench-XXXXXX)
sleepers=()
xvfb=
cleanup() {
    for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait "${sleepers[@]}" 2>/dev/null || true
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 170 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display

# The same surroundings for both: no journals to offer back, the same locale and Qt platform.
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

user_processes() {
    local n=0 stat flags rest
    for stat in /proc/[0-9]*/stat; do
        rest=$(cat "$stat" 2>/dev/null) || continue
        rest=${rest##*) }
        flags=$(echo "$rest" | cut -d' ' -f7)
        (( (flags & 0x00200000) == 0 )) && n=$((n + 1))
    done
    echo "$n"
}

grow_to() {
    local missing=$(( $1 - $(user_processes) ))
    local i
    for ((i = 0; i < missing; i++)); do
        sleep 86400 </dev/null >/dev/null 2>&1 &
        sleepers+=($!)
    done
    sleep 1
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

programs=(tessvane bare)
command_of() {
    case $1 in
        tessvane) echo "$build/tessvane" ;;
        bare) echo "$build/bench/bare_qt_window --idle" ;;
    esac
}

echo "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg); display $display; soft open-file limit 1024"
printf '\n%7s  %-10s %9s %9s %11s %11s %10s\n' procs program "wall ms" "CPU ms" "wall/bare" "CPU/bare" window
for size in ${sizes//,/ }; do
    grow_to "$size"
    listed=$(user_processes)
    declare -A wall=() cpu=() geometry=()
    for p in "${programs[@]}"; do
        # shellcheck disable=SC2046
        (ulimit -Sn 1024; "$build/bench/window_mapped" $(command_of "$p")) >/dev/null
    done
    for ((r = 0; r < rounds; r++)); do
        for p in "${programs[@]}"; do
            # shellcheck disable=SC2046
            read -r w c g < <(ulimit -Sn 1024; "$build/bench/window_mapped" $(command_of "$p"))
            wall[$p]+="$w "
            cpu[$p]+="$c "
            geometry[$p]=$g
        done
    done
    bare_wall=$(tr ' ' '\n' <<<"${wall[bare]}" | grep . | median)
    bare_cpu=$(tr ' ' '\n' <<<"${cpu[bare]}" | grep . | median)
    for p in "${programs[@]}"; do
        w=$(tr ' ' '\n' <<<"${wall[$p]}" | grep . | median)
        c=$(tr ' ' '\n' <<<"${cpu[$p]}" | grep . | median)
        printf '%7s  %-10s %9.1f %9.1f %10.2fx %10.2fx %10s\n' "$listed" "$p" "$w" "$c" \
            "$(awk -v a="$w" -v b="$bare_wall" 'BEGIN {print a / b}')" \
            "$(awk -v a="$c" -v b="$bare_cpu" 'BEGIN {print a / b}')" "${geometry[$p]}"
    done
    ratio=$(awk -v a="$(tr ' ' '\n' <<<"${wall[tessvane]}" | grep . | median)" -v b="$bare_wall" 'BEGIN {print a / b}')
    verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.3) ? "met" : "MISSED"}')
    printf '%7s  aim: start to window mapped within 1.3x the bare window: %.2fx %s\n' "" "$ratio" "$verdict"
    unset wall cpu geometry
done
echo
echo "wall ms: from the start of the program to the MapNotify of its first top-level window;"
echo "CPU ms: user + system time of all its threads until then (wait4, the program stopped at the map);"
echo "medians of $rounds rounds, the two programs alternating; window: the mapped window's size."

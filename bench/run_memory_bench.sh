#!/usr/bin/env bash
# The window's own memory (USS: Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) and PSS,
# idle and while it records, against a bare Qt window of the same size and font started beside it
# in the same run; and what linking and building a Qt Charts chart costs that bare window. Medians
# of the rounds, each round with fresh processes on a private Xvfb, under `ulimit -Sn 1024`.
#
#     bench/run_memory_bench.sh [build-dir] [--rounds N] [--settle S] [--record S]
#
#   build-dir     the Release build to use (default: build-memory-bench beside bench/); it is
#                 configured and tessvane, bare_qt_window and tvspinner are built there
#   --rounds N    rounds (default 5)
#   --settle S    seconds a window runs after it shows before the idle sample (default 5)
#   --record S    seconds tessvane records before the recording sample (default 10)
#
# A page counts in a process's USS only while no other process maps it, so each figure is taken
# with exactly one partner beside it, the bare window: the pages both touch (Qt's code, the X
# libraries) are in neither's USS, and what is left of the window's is what it holds beyond a bare
# Qt window. Other programs on the machine that map the same libraries make the clean part smaller;
# the script says how many there were. Private_Dirty does not depend on them.
#
# The recording: three names of two children each (tests' tvspinner), all three metrics, 1 s,
# chosen and started through the window with xdotool as tests/e2e_recording.sh does.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$src/build-memory-bench
rounds=5
settle=5
record=10
while (($#)); do
    case $1 in
        --rounds) rounds=${2:?--rounds needs a value}; shift ;;
        --settle) settle=${2:?--settle needs a value}; shift ;;
        --record) record=${2:?--record needs a value}; shift ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) build=$1 ;;
    esac
    shift
done
for tool in Xvfb xdotool xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessvane bare_qt_window tvspinner >/dev/null
app=$build/tessvane
bare=$build/bench/bare_qt_window
[ -x "$bare" ] || bare=$build/bare_qt_window
spinner=$build/tests/tvspinner
for f in "$app" "$bare" "$spinner"; do
    [ -x "$f" ] || { echo "no $f after the build" >&2; exit 1; }
done
ulimit -Sn 1024

source "$src/tests/fixtures/x11_session.sh"
samples=$work/samples.jsonl

# Qt Charts is no longer linked by the project: the bare window pays for it through LD_PRELOAD,
# once with the library alone (linked and loaded, as the window program was while it drew its
# chart with it and the chart was closed) and once with a chart built (qt_charts_probe.cpp).
charts_lib=
charts_probe=
if pkg-config --exists Qt6Charts 2>/dev/null; then
    charts_lib=$(pkg-config --variable=libdir Qt6Charts)/libQt6Charts.so.6
    charts_probe=$work/qt_charts_probe.so
    c++ -O2 -fPIC -shared "$here/qt_charts_probe.cpp" -o "$charts_probe" \
        $(pkg-config --cflags --libs Qt6Charts Qt6Widgets) ||
        fail "the Qt Charts probe did not build"
else
    echo "Qt Charts is not installed (qt6-charts-dev): its cost is not measured in this run"
fi

# Records one sample of process $2 as JSON, labelled $1 (what ran) and $3 (the state): USS, its
# clean and dirty parts, PSS, the CPU time and wall time since it started, its threads, how many
# other processes map Qt Widgets, and its private pages by mapping.
sample() {
    /usr/bin/python3 - "$1" "$2" "$3" "$4" >>"$samples" <<'EOF'
import json, os, re, sys, time
label, pid, state, started = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
def kib(text, key):
    return int(re.search(rf"^{key}:\s+(\d+) kB", text, re.M).group(1))
rollup = open(f"/proc/{pid}/smaps_rollup").read()
clean, dirty = kib(rollup, "Private_Clean"), kib(rollup, "Private_Dirty")
# Private pages by mapping. Anonymous mappings are told apart by their shape: glibc's malloc
# arenas are 64 MiB-aligned regions of at most 64 MiB, thread stacks 8 MiB regions.
parts = {}
name = None
for line in open(f"/proc/{pid}/smaps"):
    head = line.split()
    if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
        lo, hi = (int(x, 16) for x in head[0].split("-"))
        path = head[5] if len(head) > 5 else ""
        if path.startswith("/usr/share/fonts") or "fontconfig" in path and path.endswith("cache-8"):
            name = "fonts: " + os.path.basename(path) if path.startswith("/usr/share") \
                else "fonts: fontconfig caches"
        elif "/qt6/plugins/" in path:
            name = "Qt plugins: " + path.split("/qt6/plugins/")[1]
        elif path.startswith("/"):
            name = "file: " + re.sub(r"\.so[.0-9]*$", ".so", os.path.basename(path))
        elif path:
            name = path
        elif lo % (64 << 20) == 0 and hi - lo <= 64 << 20:
            name = "[malloc arenas of threads]"
        elif hi - lo in (8 << 20, (8 << 20) - 4096):
            name = "[thread stacks]"
        else:
            name = "[other anonymous]"
    elif head[0] in ("Private_Clean:", "Private_Dirty:"):
        c, d = parts.get(name, (0, 0))
        parts[name] = (c + int(head[1]), d) if head[0] == "Private_Clean:" else (c, d + int(head[1]))
stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
tick = os.sysconf("SC_CLK_TCK")
others = 0
for entry in os.listdir("/proc"):
    if entry.isdigit() and int(entry) != pid:
        try:
            if "libQt6Widgets" in open(f"/proc/{entry}/maps").read():
                others += 1
        except OSError:
            pass
print(json.dumps({
    "label": label, "state": state, "uss": clean + dirty, "clean": clean, "dirty": dirty,
    "pss": kib(rollup, "Pss"), "cpu": (int(stat[11]) + int(stat[12])) / tick,
    "wall": time.time() - started, "threads": len(os.listdir(f"/proc/{pid}/task")),
    "others": others, "parts": parts}))
EOF
}

now() { date +%s.%N; }
# Waits until process $1 shows a window; fails with $2 otherwise.
wait_window() {
    timeout 30 xdotool search --sync --onlyvisible --pid "$1" --name '' >/dev/null 2>&1 ||
        fail "$2 showed no window"
}
stop() {
    local p
    for p in "$@"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
}
# The bare window, the floor: started first, so that the partner measured beside it finds it.
start_bare() {
    "$bare" --idle >>"$work/bare.log" 2>&1 &
    bare_pid=$!
    pids+=("$bare_pid")
    bare_started=$(now)
    wait_window "$bare_pid" "the bare Qt window"
}

start_display
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_STATE_HOME=$work/state
names=()
for n in 1 2 3; do
    names+=("$(unique_child_name)$n")
    start_child "${names[-1]}" 2
    start_child "${names[-1]}" 3
done

for round in $(seq "$rounds"); do
    start_bare
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    app_started=$(now)
    find_main_window
    sleep "$settle"
    sample bare "$bare_pid" idle "$bare_started"
    sample tessvane "$app_pid" idle "$app_started"

    # From the interval box, where choose_process starts: a click there gives this window the
    # keyboard, which the bare window may hold.
    set_interval 1
    choose_process "${names[0]}"
    key Tab Tab
    xdotool type --delay 20 "${names[1]}"
    sleep 0.6
    key shift+Tab shift+Tab Return
    key Tab Tab
    xdotool type --delay 20 "${names[2]}"
    sleep 0.6
    key shift+Tab shift+Tab Return
    # "内存使用" is ticked already; tick "内存高峰" and "线程计数".
    click_twips $((4560 + 120)) $((120 + 1200)) 2295 200
    key Home Down space Down space
    choose_record_file "$work/round$round.csv"
    press_start
    sleep "$record"
    [ -n "$(ls "$work/state/tessvane" 2>/dev/null)" ] || fail "round $round: the window is not recording"
    sample bare "$bare_pid" recording "$bare_started"
    sample tessvane "$app_pid" recording "$app_started"
    stop "$app_pid" "$bare_pid"
    rm -rf "$work/state"

    if [ -n "$charts_lib" ]; then
        for variant in loaded built; do
            start_bare
            preload=$charts_lib
            [ "$variant" = built ] && preload=$charts_probe
            LD_PRELOAD=$preload "$bare" --idle >>"$work/bare.log" 2>&1 &
            probe_pid=$!
            pids+=("$probe_pid")
            probe_started=$(now)
            wait_window "$probe_pid" "the bare Qt window with Qt Charts"
            sleep "$settle"
            grep -q libQt6Charts "/proc/$probe_pid/maps" || fail "Qt Charts was not loaded"
            sample bare "$bare_pid" "charts $variant" "$bare_started"
            sample "bare + Qt Charts" "$probe_pid" "charts $variant" "$probe_started"
            stop "$probe_pid" "$bare_pid"
        done
    fi
    echo "round $round of $rounds done" >&2
done

/usr/bin/python3 - "$samples" "$rounds" <<'EOF'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
def pick(label, state):
    return [r for r in rows if r["label"] == label and r["state"] == state]
def med(items, key):
    return statistics.median(r[key] for r in items)
mb = lambda kib: f"{kib / 1024:6.2f} MB"
print(f"\nmedians of {sys.argv[2]} rounds; USS = Private_Clean + Private_Dirty; each figure measured "
      "beside the bare Qt window of the same round (the floor)")
print(f"{'':28} {'USS':>9} {'clean':>9} {'dirty':>9} {'PSS':>9} {'CPU s':>6} {'wall s':>6} "
      f"{'threads':>7}  {'floor USS':>9} {'ratio':>6}")
aims = []
for state, label in (("idle", "tessvane"), ("recording", "tessvane"),
                     ("charts loaded", "bare + Qt Charts"), ("charts built", "bare + Qt Charts")):
    subject, floor = pick(label, state), pick("bare", state)
    if not subject:
        continue
    for who, items in (("bare Qt window", floor), (f"{label}", subject)):
        ratio = med(subject, "uss") / med(floor, "uss")
        tail = f"  {mb(med(floor, 'uss'))} {ratio:5.2f}x" if items is subject else ""
        print(f"{state + ': ' + who:28} {mb(med(items, 'uss'))} {mb(med(items, 'clean'))} "
              f"{mb(med(items, 'dirty'))} {mb(med(items, 'pss'))} {med(items, 'cpu'):6.2f} "
              f"{med(items, 'wall'):6.1f} {med(items, 'threads'):7.0f}{tail}")
    if label == "tessvane":
        aims.append((state, med(subject, "uss") / med(floor, "uss"),
                     med(subject, "dirty") / med(floor, "dirty")))
    else:
        print(f"{'':28} Qt Charts {state.split()[1]} costs the bare window "
              f"{mb(med(subject, 'uss') - med(floor, 'uss'))} of USS "
              f"({mb(med(subject, 'dirty') - med(floor, 'dirty'))} of it dirty)")
others = [r["others"] for r in rows]
print(f"other processes mapping Qt Widgets while sampling: {min(others)} to {max(others)} "
      "(besides the pair; they share, and so hide, clean pages)")
for state, ratio, dirty in aims:
    print(f"aim, the window {state} within 2x the bare window's USS: {ratio:.2f}x "
          f"({'met' if ratio <= 2 else 'not met'}; the dirty part alone {dirty:.2f}x)")

# Where the window's USS goes, mapping by mapping, beside the bare window's.
for state in ("idle", "recording"):
    subject, floor = pick("tessvane", state), pick("bare", state)
    names = {n for r in subject + floor for n in r["parts"]}
    def part(items, n):
        return statistics.median(sum(r["parts"].get(n, (0, 0))) for r in items)
    def dirty(items, n):
        return statistics.median(r["parts"].get(n, (0, 0))[1] for r in items)
    table = sorted(names, key=lambda n: -(part(subject, n) - part(floor, n)))
    print(f"\nthe window {state}, private KiB by mapping (median), beside the bare window")
    print(f"{'mapping':52} {'window':>7} {'dirty':>6} {'bare':>6} {'beyond':>7}")
    shown = 0
    rest = [0, 0, 0]
    for n in table:
        w, b = part(subject, n), part(floor, n)
        if shown < 30 and abs(w - b) >= 16:
            print(f"{n[:52]:52} {w:7.0f} {dirty(subject, n):6.0f} {b:6.0f} {w - b:+7.0f}")
            shown += 1
        else:
            rest = [rest[0] + w, rest[1] + dirty(subject, n), rest[2] + b]
    print(f"{'the rest':52} {rest[0]:7.0f} {rest[1]:6.0f} {rest[2]:6.0f} {rest[0] - rest[2]:+7.0f}")
EOF

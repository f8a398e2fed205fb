#!/usr/bin/env bash
# The window's own memory (USS: Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) and PSS,
# idle and while it records, against a bare Qt window of the same size and font started beside it
# in the same run; and what the bare window pays for the main window's Chinese texts and for Qt
# Charts. Medians of the rounds, each round with fresh processes on a private Xvfb, under
# `ulimit -Sn 1024`; CPU and wall time of each process are printed beside its memory.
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
# Qt window. Other Qt programs on the machine that map the same libraries and font take pages out
# of USS: the run says how many there were, and (as root) also gives the figure as if the two were
# the only Qt programs running, from the page frames of /proc/PID/pagemap and their mapping counts
# in /proc/kpagecount. Private_Dirty depends on neither.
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

# Peers that the bare window becomes through LD_PRELOAD, each state beside the bare window:
# "texts", the main window's captions and list texts drawn in labels (qt_text_probe.cpp), what
# its Chinese text costs without its controls; and, as the project no longer links Qt Charts,
# "charts loaded", the library linked and loaded (as the window program was while it drew its
# chart with it and the chart was closed), and "charts built", one chart made
# (qt_charts_probe.cpp).
title=$(sed -n 's/^TESSVANE_APP_TITLE:STRING=//p' "$build/CMakeCache.txt")
contact=$(sed -n 's/^TESSVANE_CONTACT:STRING=//p' "$build/CMakeCache.txt")
c++ -std=c++20 -O2 -fPIC -shared "$here/qt_text_probe.cpp" -I"$src" \
    -DTESSVANE_APP_TITLE="\"$title\"" -DTESSVANE_CONTACT="\"$contact\"" -o "$work/qt_text_probe.so" \
    $(pkg-config --cflags --libs Qt6Widgets) || fail "the text probe did not build"
probes=("texts:$work/qt_text_probe.so")
if pkg-config --exists Qt6Charts 2>/dev/null; then
    c++ -O2 -fPIC -shared "$here/qt_charts_probe.cpp" -o "$work/qt_charts_probe.so" \
        $(pkg-config --cflags --libs Qt6Charts Qt6Widgets) ||
        fail "the Qt Charts probe did not build"
    probes+=("charts loaded:$(pkg-config --variable=libdir Qt6Charts)/libQt6Charts.so.6"
        "charts built:$work/qt_charts_probe.so")
else
    echo "Qt Charts is not installed (qt6-charts-dev): its cost is not measured in this run"
fi

# Records one sample of process $2 as JSON, labelled $1 (what ran) and $3 (the state), $4 its
# start time and $5 its partner's pid: USS, its clean and dirty parts, PSS, the CPU time and wall
# time since it started, its threads, how many other processes map Qt Widgets, its private pages
# by mapping, and the pages it would hold if it and its partner were the only Qt programs running
# (by page frame, which /proc/PID/pagemap and /proc/kpagecount show to root only).
sample() {
    /usr/bin/python3 - "$1" "$2" "$3" "$4" "$5" >>"$samples" <<'EOF'
import json, os, re, struct, sys, time
label, pid, state, started, partner = sys.argv[1], int(sys.argv[2]), sys.argv[3], \
    float(sys.argv[4]), int(sys.argv[5])
def kib(text, key):
    return int(re.search(rf"^{key}:\s+(\d+) kB", text, re.M).group(1))
# Anonymous mappings are told apart by their shape: glibc's malloc arenas are 64 MiB-aligned
# regions of at most 64 MiB, thread stacks 8 MiB regions.
def part_of(lo, hi, path):
    if path.startswith("/usr/share/fonts"):
        return "fonts: " + os.path.basename(path)
    if "fontconfig" in path and path.endswith("cache-8"):
        return "fonts: fontconfig caches"
    if "/qt6/plugins/" in path:
        return "Qt plugins: " + path.split("/qt6/plugins/")[1]
    if path.startswith("/"):
        return "file: " + re.sub(r"\.so[.0-9]*$", ".so", os.path.basename(path))
    if path:
        return path
    if lo % (64 << 20) == 0 and hi - lo <= 64 << 20:
        return "[malloc arenas of threads]"
    if hi - lo in (8 << 20, (8 << 20) - 4096):
        return "[thread stacks]"
    return "[other anonymous]"
def mappings(p):
    for line in open(f"/proc/{p}/maps"):
        head = line.split()
        lo, hi = (int(x, 16) for x in head[0].split("-"))
        yield lo, hi, head[1], head[5] if len(head) > 5 else ""
# The page frames of p's private mappings (not shared memory or devices), by part; of its files
# only for another process, as no other process shares this one's anonymous pages.
def frames(p, files_only=False):
    found = {}
    with open(f"/proc/{p}/pagemap", "rb") as pagemap:
        for lo, hi, perms, path in mappings(p):
            if perms[3] != "p" or path.startswith(("/dev/", "/SYSV", "/memfd:")) or path == "[vvar]":
                continue
            if files_only and not path.startswith("/"):
                continue
            for start in range(lo, hi, 1 << 30):
                pagemap.seek(start // 4096 * 8)
                data = pagemap.read((min(hi, start + (1 << 30)) - start) // 4096 * 8)
                for (entry,) in struct.iter_unpack("Q", data):
                    if entry >> 63 and entry & ((1 << 55) - 1):
                        found[entry & ((1 << 55) - 1)] = part_of(lo, hi, path)
    return found
rollup = open(f"/proc/{pid}/smaps_rollup").read()
clean, dirty = kib(rollup, "Private_Clean"), kib(rollup, "Private_Dirty")
parts = {}
name = None
for line in open(f"/proc/{pid}/smaps"):
    head = line.split()
    if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
        lo, hi = (int(x, 16) for x in head[0].split("-"))
        name = part_of(lo, hi, head[5] if len(head) > 5 else "")
    elif head[0] in ("Private_Clean:", "Private_Dirty:"):
        c, d = parts.get(name, (0, 0))
        parts[name] = (c + int(head[1]), d) if head[0] == "Private_Clean:" else (c, d + int(head[1]))
stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
tick = os.sysconf("SC_CLK_TCK")
others = []
processes = 0
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    processes += 1
    if int(entry) in (pid, partner):
        continue
    try:
        if "libQt6Widgets" in open(f"/proc/{entry}/maps").read():
            others.append(int(entry))
    except OSError:
        pass
# A page of this process counts as its own when the partner does not map it and every other
# process that maps it is one of the other Qt programs: the kernel's count of its mappings, less
# this process's and theirs, is nothing.
mine, theirs = frames(pid), frames(partner, files_only=True)
alone, alone_parts = None, {}
if mine:
    by_qt = {}
    for other in others:
        try:
            for frame in frames(other, files_only=True):
                by_qt[frame] = by_qt.get(frame, 0) + 1
        except OSError:
            pass
    alone = 0
    with open("/proc/kpagecount", "rb") as counts:
        for frame, where in mine.items():
            if frame in theirs:
                continue
            counts.seek(frame * 8)
            (mapped,) = struct.unpack("Q", counts.read(8))
            if mapped <= 1 + by_qt.get(frame, 0):
                alone += 4
                alone_parts[where] = alone_parts.get(where, 0) + 4
print(json.dumps({
    "label": label, "state": state, "uss": clean + dirty, "clean": clean, "dirty": dirty,
    "pss": kib(rollup, "Pss"), "cpu": (int(stat[11]) + int(stat[12])) / tick,
    "wall": time.time() - started, "threads": len(os.listdir(f"/proc/{pid}/task")),
    "others": len(others), "processes": processes, "parts": parts, "alone": alone,
    "alone_parts": alone_parts}))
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
    sample bare "$bare_pid" idle "$bare_started" "$app_pid"
    sample tessvane "$app_pid" idle "$app_started" "$bare_pid"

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
    sample bare "$bare_pid" recording "$bare_started" "$app_pid"
    sample tessvane "$app_pid" recording "$app_started" "$bare_pid"
    stop "$app_pid" "$bare_pid"
    rm -rf "$work/state"

    for probe in "${probes[@]}"; do
        state=${probe%%:*}
        start_bare
        LD_PRELOAD=${probe#*:} "$bare" --idle >>"$work/bare.log" 2>&1 &
        probe_pid=$!
        pids+=("$probe_pid")
        probe_started=$(now)
        wait_window "$probe_pid" "the bare Qt window with $state"
        sleep "$settle"
        case $state in
            charts*) grep -q libQt6Charts "/proc/$probe_pid/maps" || fail "Qt Charts was not loaded" ;;
            texts) grep -q wqy "/proc/$probe_pid/maps" || fail "the texts were not drawn" ;;
        esac
        sample bare "$bare_pid" "$state" "$bare_started" "$probe_pid"
        sample "bare + $state" "$probe_pid" "$state" "$probe_started" "$bare_pid"
        stop "$probe_pid" "$bare_pid"
    done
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
# Page frames are shown to root only; without them the figures as if alone are left out.
framed = all(r["alone"] is not None for r in rows)
print(f"\nmedians of {sys.argv[2]} rounds; USS = Private_Clean + Private_Dirty, each process measured "
      "beside the bare Qt window of the same round (the floor); 'alone' = the pages it would hold "
      "if the two were the only Qt programs running (its private pages the other does not map)")
print(f"{'':32} {'USS':>9} {'clean':>9} {'dirty':>9} {'PSS':>9} {'alone':>9} {'CPU s':>6} "
      f"{'wall s':>6} {'threads':>7}  {'floor USS':>9} {'ratio':>6} {'alone':>6}")
aims = []
for state, label in (("idle", "tessvane"), ("recording", "tessvane"), ("texts", "bare + texts"),
                     ("charts loaded", "bare + charts loaded"),
                     ("charts built", "bare + charts built")):
    subject, floor = pick(label, state), pick("bare", state)
    if not subject:
        continue
    ratio = med(subject, "uss") / med(floor, "uss")
    alone = med(subject, "alone") / med(floor, "alone") if framed else None
    for who, items in (("bare Qt window", floor), (label, subject)):
        tail = ""
        if items is subject:
            tail = f"  {mb(med(floor, 'uss'))} {ratio:5.2f}x" + (f" {alone:5.2f}x" if framed else "")
        print(f"{state + ': ' + who:32} {mb(med(items, 'uss'))} {mb(med(items, 'clean'))} "
              f"{mb(med(items, 'dirty'))} {mb(med(items, 'pss'))} "
              f"{mb(med(items, 'alone')) if framed else '':>9} {med(items, 'cpu'):6.2f} "
              f"{med(items, 'wall'):6.1f} {med(items, 'threads'):7.0f}{tail}")
    if label == "tessvane":
        aims.append((state, ratio, alone, med(subject, "dirty") / med(floor, "dirty")))
    else:
        print(f"{'':32} {state} cost the bare window "
              f"{mb(med(subject, 'uss') - med(floor, 'uss'))} of USS, "
              f"{mb(med(subject, 'dirty') - med(floor, 'dirty'))} of it dirty"
              + (f"; alone {mb(med(subject, 'alone') - med(floor, 'alone'))}" if framed else ""))
others = [r["others"] for r in rows]
print(f"other processes mapping Qt Widgets while sampling: {min(others)} to {max(others)} "
      "(besides the pair; the clean pages they share with it are not in its USS)")
listed = [r["processes"] for r in rows if r["label"] == "tessvane"]
print(f"processes on the machine, which the window lists: {min(listed)} to {max(listed)}")
for state, ratio, alone, dirty in aims:
    print(f"aim, the window {state} within 2x the bare window's USS: {ratio:.2f}x "
          f"({'met' if ratio <= 2 else 'not met'}); the dirty part alone {dirty:.2f}x"
          + (f"; as if the two ran alone {alone:.2f}x ({'met' if alone <= 2 else 'not met'})"
             if framed else "; run as root for the figure as if the two ran alone"))

# Where the window's USS goes, mapping by mapping, beside the bare window's.
for state in ("idle", "recording"):
    subject, floor = pick("tessvane", state), pick("bare", state)
    names = {n for r in subject + floor for n in list(r["parts"]) + list(r["alone_parts"])}
    def part(items, n):
        return statistics.median(sum(r["parts"].get(n, (0, 0))) for r in items)
    def dirty(items, n):
        return statistics.median(r["parts"].get(n, (0, 0))[1] for r in items)
    def alone(items, n):
        return statistics.median(r["alone_parts"].get(n, 0) for r in items)
    weight = lambda n: max(part(subject, n) - part(floor, n), alone(subject, n) - alone(floor, n))
    print(f"\nthe window {state}: private KiB by mapping (medians) beside the bare window's; "
          "'alone': as if the two were the only Qt programs")
    print(f"{'mapping':46} {'window':>7} {'dirty':>6} {'bare':>6} {'beyond':>7} "
          f"{'alone':>7} {'bare':>6} {'beyond':>7}")
    shown = 0
    rest = [0] * 6
    for n in sorted(names, key=lambda n: -weight(n)):
        row = [part(subject, n), dirty(subject, n), part(floor, n), alone(subject, n),
               alone(floor, n)]
        if shown < 30 and abs(weight(n)) >= 16:
            print(f"{n[:46]:46} {row[0]:7.0f} {row[1]:6.0f} {row[2]:6.0f} {row[0] - row[2]:+7.0f} "
                  f"{row[3]:7.0f} {row[4]:6.0f} {row[3] - row[4]:+7.0f}")
            shown += 1
        else:
            rest = [a + b for a, b in zip(rest, row + [0])]
    print(f"{'the rest':46} {rest[0]:7.0f} {rest[1]:6.0f} {rest[2]:6.0f} {rest[0] - rest[2]:+7.0f} "
          f"{rest[3]:7.0f} {rest[4]:6.0f} {rest[3] - rest[4]:+7.0f}")
EOF

#!/usr/bin/env bash
# The window's own memory while its live chart follows a running recording: tessvane on a private
# Xvfb records two children of a name of their own at 1 s, "图表" opens the chart on them, and
# tessvane-record records the window itself (the name `tessvane`: memory, peak and threads at
# 1 s) for the given time; then `tessvane-record --analyze` gives its verdict on that record. The
# floor is a second window in the same run that records the same children with no chart open.
# The aim is 平稳 (steady) for the window with the chart; both windows' RSS at the start and at
# the end and both verdicts are printed. Exits 1 when the chart's window's verdict is any other.
#
# Usage: run_live_chart_memory.sh [build folder] [seconds]
#   build folder: where tessvane, tessvane-record and tests/tvspinner are (default build-Q-bench,
#   a Release build); seconds: how long the window is recorded (default 600).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(readlink -f "${1:-$here/../build-Q-bench}")
seconds=${2:-600}
app=$build/tessvane
recorder=$build/tessvane-record
spinner=$build/tests/tvspinner
for f in "$app" "$recorder" "$spinner"; do
    [ -x "$f" ] || { echo "no $f: build the Release tree first" >&2; exit 2; }
done
ulimit -Sn 1024

source "$here/../tests/fixtures/x11_session.sh"
start_display

child=$(unique_child_name)
start_child "$child" 3
start_child "$child" 2

LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$work/state" "$app" \
    >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
find_main_window

choose_process "$child"
set_interval 1
choose_record_file "$work/children.csv"
press_start
sleep 2.5
click_twips $((120 + 1920)) $((120 + 2160)) 615 375 # "图表"
chart=
for _ in $(seq 50); do
    chart=$(xdotool search --onlyvisible --pid "$app_pid" --name '资源图表' 2>/dev/null | grep -vx "$wid" | head -n 1 || true)
    [ -n "$chart" ] && break
    sleep 0.2
done
[ -n "$chart" ] || fail "\"图表\" opened no chart window"
caption=$(xdotool getwindowname "$chart")
[ "$caption" = "资源图表 - $child（正在记录）" ] || fail "the chart's caption: $caption"
echo "chart open on the live recording: $caption"

# The floor, in the same run: a second window that records the same children without a chart.
chart_pid=$app_pid
LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$work/floor-state" "$app" \
    >"$work/floor.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
floor_pid=$app_pid
find_main_window
choose_process "$child"
set_interval 1
choose_record_file "$work/floor.csv"
press_start
app_pid=$chart_pid

rss() { awk '/^VmRSS/ {print $2 " KiB"}' "/proc/$1/status"; }
echo "RSS at the start: with the chart $(rss "$chart_pid"), without (the floor) $(rss "$floor_pid")"
"$recorder" -m rss -m peak -m threads -i 1s -d "${seconds}s" -o "$work/self.csv" tessvane \
    >"$work/self.log" 2>&1 || fail "tessvane-record: $(cat "$work/self.log")"
echo "RSS at the end:   with the chart $(rss "$chart_pid"), without (the floor) $(rss "$floor_pid")"
kill -0 "$chart_pid" 2>/dev/null || fail "the window ended while it was recorded"
kill -0 "$floor_pid" 2>/dev/null || fail "the floor's window ended while it was recorded"
# The chart still follows the recording: the children's record is still growing.
[ "$(xdotool getwindowname "$chart")" = "$caption" ] || fail "the chart stopped following"

# The record is kept where KEEP_RECORD names a folder, to be looked at.
[ -n "${KEEP_RECORD:-}" ] && cp "$work"/self.* "$KEEP_RECORD"/
echo "--- the window, recorded for ${seconds} s with its live chart open:"
"$recorder" --analyze "$work/self.csv" --summary-json "$work/self.json" | tee "$work/self.txt"
# Other programs named tessvane (another test's window) may have been recorded too: the verdict
# is this window's, by its pid.
/usr/bin/python3 - "$work/self.json" "$chart_pid" "$floor_pid" <<'EOF'
import json, sys
summary = json.load(open(sys.argv[1]))
verdicts = {}
for who, pid in (("with the chart", sys.argv[2]), ("the floor, no chart", sys.argv[3])):
    for l in (l for l in summary if l["pid"] == int(pid)):
        print(f'{who:20} {l["metric"]["alias"]:8} first {l["first"]:.1f} last {l["last"]:.1f} '
              f'{l["unit"]}, slope {l["slope_per_hour"]:+.2f}/h: {l["verdict"]["label"]}')
        if l["metric"]["alias"] == "rss":
            verdicts[who] = l["verdict"]["label"]
print("memory with the chart:", verdicts.get("with the chart", "not recorded"),
      "| the floor:", verdicts.get("the floor, no chart", "not recorded"))
sys.exit(0 if verdicts.get("with the chart") == "平稳" else 1)
EOF

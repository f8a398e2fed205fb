#!/usr/bin/env bash
# The window's own memory while its live chart follows a running recording: tessvane on a private
# Xvfb records two children of a name of their own at 1 s, "图表" opens the chart on them, and
# tessvane-record records the window itself (the name `tessvane`: memory, peak and threads at
# 1 s) for the given time; then `tessvane-record --analyze` gives its verdict on that record. The
# aim is 平稳 (steady) for the window's memory; its RSS at the start and at the end is printed
# beside it. Exits 1 when the verdict is any other.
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

rss() { awk '/^VmRSS/ {print $2 " KiB"}' "/proc/$app_pid/status"; }
import -window "$chart" "$work/chart-start.png"
echo "window RSS at the start: $(rss)"
"$recorder" -m rss -m peak -m threads -i 1s -d "${seconds}s" -o "$work/self.csv" tessvane \
    >"$work/self.log" 2>&1 || fail "tessvane-record: $(cat "$work/self.log")"
echo "window RSS at the end:   $(rss)"
kill -0 "$app_pid" 2>/dev/null || fail "the window ended while it was recorded"
# The chart followed the rows all along: its time axis moved on.
import -window "$chart" "$work/chart-end.png"
! cmp -s "$work/chart-start.png" "$work/chart-end.png" || fail "the chart did not follow the rows"
# The chart still follows the recording: the children's record is still growing.
[ "$(xdotool getwindowname "$chart")" = "$caption" ] || fail "the chart stopped following"

# The record is kept where KEEP_RECORD names a folder, to be looked at.
[ -n "${KEEP_RECORD:-}" ] && cp "$work"/self.* "$KEEP_RECORD"/
echo "--- the window, recorded for ${seconds} s with its live chart open:"
"$recorder" --analyze "$work/self.csv" --summary-json "$work/self.json" | tee "$work/self.txt"
# Other programs named tessvane (another test's window) may have been recorded too: the verdict
# is this window's, by its pid.
/usr/bin/python3 - "$work/self.json" "$app_pid" <<'EOF'
import json, sys
lines = [l for l in json.load(open(sys.argv[1])) if l["pid"] == int(sys.argv[2])]
for l in lines:
    print(f'{l["metric"]["alias"]:8} first {l["first"]:.1f} last {l["last"]:.1f} {l["unit"]}, '
          f'slope {l["slope_per_hour"]:+.2f}/h: {l["verdict"]["label"]}')
memory = [l["verdict"]["label"] for l in lines if l["metric"]["alias"] == "rss"]
print("the window's memory:", " ".join(memory) or "not recorded")
sys.exit(0 if memory == ["平稳"] else 1)
EOF

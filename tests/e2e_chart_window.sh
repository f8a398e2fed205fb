#!/usr/bin/env bash
# The chart window in a real X window, as a user opens it: while a recording of two running
# children goes on, "图表" opens "资源图表", which draws their memory lines and grows them with
# every row, resizes with its frame, and leaves the recording to save as before.
# Usage: e2e_chart_window.sh <tessvane> <tvspinner> [screenshot.png]
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
shot=${3:-}

source "$(dirname "$0")/fixtures/x11_session.sh"

start_display
# The desktop entry's chart action, run as a launcher runs it with no file given (its %f
# expands to nothing): the chart window opens with its open dialog, and stays when the dialog is
# cancelled.
entry=$(dirname "$0")/../data/io.tessvane.Tessvane.desktop
action=$(sed -n '/^\[Desktop Action chart\]/,/^\[Desktop Entry\]/s/^Exec=//p' "$entry")
[ -n "$action" ] || fail "the desktop entry has no chart action"
read -r -a argv <<<"${action//%f/}"
[ "${argv[0]}" = tessvane ] || fail "the chart action runs ${argv[0]}"
LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$work/state" \
    "$app" "${argv[@]:1}" >"$work/action.log" 2>&1 &
action_pid=$!
pids+=($action_pid)
dialog=
for _ in $(seq 50); do
    dialog=$(xdotool search --onlyvisible --pid "$action_pid" --name '打开记录' 2>/dev/null | head -n 1 || true)
    [ -n "$dialog" ] && break
    kill -0 "$action_pid" 2>/dev/null || fail "“$action” ended by itself: $(cat "$work/action.log")"
    sleep 0.2
done
[ -n "$dialog" ] || fail "“$action” showed no open dialog"
xdotool search --pid "$action_pid" --name '资源图表' >/dev/null || fail "no chart window behind the dialog"
xdotool key --window "$dialog" Escape
sleep 1
kill -0 "$action_pid" 2>/dev/null || fail "cancelling the dialog ended the chart window"
kill "$action_pid"
echo "ok: “$action” without a file opens the chart window with its open dialog"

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
out=$work/rec.csv
choose_record_file "$out"
press_start
sleep 2.5

click_twips $((120 + 1920)) $((120 + 2160)) 615 375  # "图表"
# xdotool's name search matches the main window too, so it is left out by id.
chart=
for _ in $(seq 50); do
    chart=$(xdotool search --onlyvisible --pid "$app_pid" --name '资源图表' 2>/dev/null | grep -vx "$wid" | head -n 1 || true)
    [ -n "$chart" ] && break
    sleep 0.2
done
[ -n "$chart" ] || fail "\"图表\" opened no chart window"
# The caption names what is charted and from where.
[ "$(xdotool getwindowname "$chart")" = "资源图表 - $child（正在记录）" ] ||
    fail "the chart's caption: $(xdotool getwindowname "$chart")"
# It opens beside the monitor window, not over it; on a screen too narrow for both, as far from
# it as the screen allows, against the screen's right edge; on any screen, inside it whole.
eval "$(xdotool getwindowgeometry --shell "$wid" | sed 's/^/main_/')"
eval "$(xdotool getwindowgeometry --shell "$chart" | sed 's/^/chart_/')"
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
[ "$chart_X" -ge 0 ] && [ "$chart_Y" -ge 0 ] &&
    [ $((chart_X + chart_WIDTH)) -le "$screen_width" ] &&
    [ $((chart_Y + chart_HEIGHT)) -le "$screen_height" ] ||
    fail "the chart hangs off the ${screen_width}x$screen_height screen:" \
        "${chart_WIDTH}x$chart_HEIGHT at $chart_X,$chart_Y"
if [ $((main_X + main_WIDTH + 8 + chart_WIDTH)) -le "$screen_width" ]; then
    [ "$chart_X" -ge $((main_X + main_WIDTH)) ] ||
        fail "the chart opened over the monitor window: $chart_X,$chart_Y against $main_X+$main_WIDTH"
else
    [ $((chart_X + chart_WIDTH)) -eq "$screen_width" ] ||
        fail "on a narrow screen the chart is not against its right edge: $chart_X+$chart_WIDTH of $screen_width"
fi
echo "ok: on a ${screen_width}x$screen_height screen the chart opens ${chart_WIDTH}x$chart_HEIGHT at $chart_X,$chart_Y"
# Out from under the monitor window where the screen has room below it, else above it.
if [ $((420 + chart_HEIGHT)) -le "$screen_height" ]; then
    xdotool windowmove --sync "$chart" 0 420
else
    xdotool windowraise "$chart"
fi
sleep 1
import -window "$chart" "$work/first.png"
read -r _ _ first < <(coloured_pixels "$work/first.png")
[ "$first" -ge 200 ] || fail "the chart shows $first coloured pixels: no lines of the recording"

xdotool windowsize --sync "$chart" 900 340
sleep 2.5
eval "$(xdotool getwindowgeometry --shell "$chart")"
[ "$WIDTH" -eq 900 ] && [ "$HEIGHT" -eq 340 ] || fail "the chart window did not resize: ${WIDTH}x$HEIGHT"
import -window "$chart" "$work/later.png"
[ -n "$shot" ] && import -window root "$shot" 2>/dev/null || true
read -r _ _ later < <(coloured_pixels "$work/later.png")
[ "$later" -ge 200 ] || fail "after a resize the chart shows $later coloured pixels"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"

# On a small screen the chart lies over the monitor window: the monitor window comes back on top.
xdotool windowraise "$wid"
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
sleep 0.5
press_save_and_stop
for _ in $(seq 30); do [ -f "$out" ] && break; sleep 0.1; done
[ -f "$out" ] || fail "no record file"
python3 - "$out" "$child" <<'PY'
import sys
rows = open(sys.argv[1], "rb").read().split(b"\r")[:-1]
assert rows[0] == f"时间,{sys.argv[2]}(内存使用),".encode(), rows[0]
assert len(rows) >= 6, f"expected at least 5 data rows, got {len(rows) - 1}"
assert all(len(r.split(b",")) == 4 for r in rows[1:]), rows
print(f"ok: the chart opened while recording ({len(rows) - 1} rows saved)")
PY

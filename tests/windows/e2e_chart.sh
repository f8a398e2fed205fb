#!/usr/bin/env bash
# tessvane.exe under Wine in a real X window: record a process this script started, press "图表",
# and find the chart window following the recording, its lines drawn. The screen is kept as a
# picture for the one who looks at it. Runs in test-windows.sh's prefix and on its display.
# Arguments: tessvane.exe tvspinner.exe
set -euo pipefail
exe=$1
spinner=$2
wine=/usr/lib/wine/wine64
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display" >&2; exit 1; }
shot=${TMPDIR:-/tmp}/tessvane-win32-chart.png

work=$(mktemp -d)
pids=()
# A recording cut short leaves its journal, which the next program in the prefix would offer
# back: the journals this run made go with it.
journals="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Local/tessvane"
mkdir -p "$journals"
ls "$journals" >"$work/journals-before"
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ls "$journals" 2>/dev/null | grep -vxF -f "$work/journals-before" |
        while read -r made; do rm -f "$journals/$made"; done || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    import -window root "${TMPDIR:-/tmp}/tessvane-win32-chart-failure.png" 2>/dev/null || true
    exit 1
}

# The visible window whose name is exactly $1; xdotool's --name does not match CJK text here.
window_named() {
    local w
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# A name no other process has, so that one key selects it in the list.
cp "$spinner" "$work/zqchart.exe"
"$wine" "$work/zqchart.exe" 2 8192 >"$work/spin.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q ready "$work/spin.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/spin.out" || fail "the child did not start"

# In a Chinese locale, where Wine falls back on a font with CJK glyphs for the system's dialog
# font (without it the screenshot shows boxes for every Chinese character).
LANG=zh_CN.UTF-8 "$wine" "$exe" >/dev/null 2>&1 &
pids+=($!)
wid=$(timeout 60 xdotool search --sync --onlyvisible --name Tessvane | head -n 1 || true)
[ -n "$wid" ] || fail "no window"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"

# Clicks the point given in twips on the client area (96 dpi: 15 twips a pixel).
at() {
    xdotool mousemove $((X + $1 / 15)) $((Y + $2 / 15)) click 1
    sleep 0.5
}

at 840 1500 # lstProcess
xdotool key z
sleep 0.3
at 2347 907 # "-->"
at 5827 497 # txtInt
xdotool key ctrl+a type 1
at 6487 3547 # "保存文件": a record file first, or "开始记录" stays disabled
sleep 3
out=$work/chart.csv
xdotool type --delay 20 "Z:${out//\//\\}"
xdotool key Return
sleep 3
at 1327 4687 # "开始记录": a second click finds it disabled once the first was taken
at 1327 4687
sleep 2.5
at 2347 2467 # "图表"

title="资源图表 - zqchart.exe（正在记录）"
chart=
for _ in $(seq 50); do
    chart=$(window_named "$title" || true)
    [ -n "$chart" ] && break
    sleep 0.2
done
[ -n "$chart" ] || fail "no window named $title"
# Two rows more, drawn as they come.
sleep 2.5
xdotool mousemove 0 0
sleep 0.5
import -window root "$shot" || fail "no screenshot"
eval "$(xdotool getwindowgeometry --shell "$chart")"
[ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 400 ] || fail "the chart is ${WIDTH}x$HEIGHT"

# The memory line of the one instance, in the first line's colour (#1f77b4), is in the window,
# and the read-out's box (its frame #909090) only while the pointer is over the plot.
picture() {
    import -window "$chart" -depth 8 "ppm:$work/chart.ppm" || fail "no picture of the chart"
}
has() {
    LC_ALL=C grep -qaP "$1" "$work/chart.ppm"
}
picture
has '\x1f\x77\xb4' || fail "the line is not drawn (see $shot)"
has '\x90\x90\x90' && fail "a read-out with the pointer away (see $shot)"
xdotool mousemove $((X + WIDTH / 4)) $((Y + HEIGHT / 2))
sleep 0.3
xdotool mousemove $((X + WIDTH / 4 + 5)) $((Y + HEIGHT / 2))
sleep 1
import -window root "${shot%.png}-read-out.png" || true
picture
has '\x90\x90\x90' || fail "no read-out under the pointer (see ${shot%.png}-read-out.png)"

# The chart is moved off the monitor window, and the recording is saved and stopped, so that no
# journal is left to be offered back to the next program in this prefix.
xdotool windowmove "$chart" 520 0
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
at 3487 4687 # "保存并停止"
at 3487 4687
sleep 1
tr '\r' '\n' <"$out" | head -n 1 | LC_ALL=C grep -q '^[^,]*,zqchart\.exe([^,]*),$' || fail "no record saved"
echo "ok: the chart followed the recording; the screen is in $shot"

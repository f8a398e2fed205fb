#!/usr/bin/env bash
# tessvane.exe under Wine in a real X window, driven as a user drives it: pick a process this
# script started, set 1 s, choose the record file through the real Save dialog, record, save
# and stop (Tab and Enter from the interval box), and read the file. Runs in test-windows.sh's
# prefix and on its display.
# Arguments: tessvane.exe tvspinner.exe
set -euo pipefail
exe=$1
spinner=$2
wine=/usr/lib/wine/wine64
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    # What the screen showed, for the one who reads the failure.
    import -window root "${TMPDIR:-/tmp}/tessvane-win32-e2e-failure.png" 2>/dev/null || true
    exit 1
}

# A name no other process has, so that one key selects it in the list.
cp "$spinner" "$work/zqspin.exe"
"$wine" "$work/zqspin.exe" 3 4096 >"$work/spin.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q ready "$work/spin.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/spin.out" || fail "the child did not start"

"$wine" "$exe" >/dev/null 2>&1 &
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
at 6487 3547 # "保存文件": the Save dialog opens with the focus on its file name
sleep 3
out=$work/out.csv
xdotool type --delay 20 "Z:${out//\//\\}"
xdotool key Return
sleep 3
# A click that comes while the dialog's window goes may be lost; a second one finds the button
# disabled once the first was taken, so it changes nothing.
at 1327 4687 # "开始记录"
at 1327 4687
sleep 3.7
# "保存并停止" from the keyboard: from the interval box, Tab passes the disabled "开始记录" to
# "保存并停止", and Enter presses the button that has the focus.
at 5827 497 # txtInt
xdotool key Tab
sleep 0.3
xdotool key Return
sleep 1

[ -f "$out" ] || fail "no record file"
# Rows end with a CR alone; the header's Chinese is in the ANSI code page Wine chose.
tr '\r' '\n' <"$out" >"$work/rows"
[ "$(tr -cd '\n' <"$out" | wc -c)" -eq 0 ] || fail "a line feed in the record"
head -n 1 "$work/rows" | grep -q '^[^,]*,zqspin\.exe([^,]*),$' || fail "header: $(head -n 1 "$work/rows")"
rows=$(tail -n +2 "$work/rows" | grep -c '^[0-9]*,[0-9.]*,$' || true)
[ "$rows" -ge 3 ] || fail "$rows rows: $(tail -n +2 "$work/rows" | tr '\n' ' ')"
first=$(sed -n 2p "$work/rows")
[ "${first%%,*}" = 1 ] || fail "the first row is at ${first%%,*} s"
echo "ok: $rows rows"

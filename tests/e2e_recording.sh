#!/usr/bin/env bash
# Drives the real program in a real X window, as a user would: chooses the name of three running
# children with Enter on "-->", ticks the thread count, chooses the file in the save dialog,
# records at a 1 s interval, saves and stops, and checks the file's bytes against /proc; then
# opens the About dialog, closes it with Esc and with Enter, and starts the system-information
# program from it.
# Usage: e2e_recording.sh <tessvane> <tvspinner> [screenshot.png]
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
shot=${3:-}

source "$(dirname "$0")/fixtures/x11_session.sh"

start_display
# Three children of one name, each with its own thread count. The name is this run's own, so
# that no other program's processes share it.
child=$(unique_child_name)
for t in 3 5 2; do start_child "$child" "$t"; done

# A system-information program of the test's own, found first on the program's PATH.
mkdir "$work/bin"
printf '#!/bin/sh\necho "$@" >"%s/sysinfo.started"\n' "$work" >"$work/bin/hardinfo2"
chmod +x "$work/bin/hardinfo2"

PATH="$work/bin:$PATH" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
find_main_window

# The name is chosen once; its query gives one group of cells per running child. Enter on "-->"
# moves it.
choose_process "$child"

# Tick the thread count: the third item of the metric list.
click_twips $((4560 + 120)) $((120 + 1200)) 2295 200
key Home Down Down space

set_interval 1
out=$work/rec.csv
choose_record_file "$out"
press_start
sleep 3.6
# The children's figures as /proc has them now, in pid order.
expected=$work/expected
for p in $(pgrep -f "^$work/$child" | sort -n); do
    awk '/^VmRSS:/{r=$2} /^Threads:/{t=$2} END{print r, t}' "/proc/$p/status"
done >"$expected"
[ -n "$shot" ] && import -window root "$shot" 2>/dev/null || true
press_save_and_stop
sleep 0.5
[ -f "$out" ] || fail "no record file"

# The About dialog: Esc closes it, Enter on its first button closes it, and "&系统..." starts
# the system-information program.
# The program's visible windows other than the main one: the About dialog when it is open.
# (xdotool's name search also matches the main window here, so it is left out by id.)
dialogs() { xdotool search --onlyvisible --pid "$app_pid" --name '关于' 2>/dev/null | grep -vx "$wid" || true; }
about_open() {
    for _ in $(seq 50); do
        local w
        w=$(dialogs | head -n 1)
        if [ -n "$w" ]; then
            sleep 0.3
            echo "$w"
            return 0
        fi
        sleep 0.1
    done
}
about_gone() {
    for _ in $(seq 50); do
        [ -z "$(dialogs)" ] && return 0
        sleep 0.1
    done
    return 1
}
click_twips 5160 4440 1215 495  # "关于"
[ -n "$(about_open)" ] || fail "the About dialog did not open"
key Escape
about_gone || fail "Esc did not close the About dialog"
click_twips 5160 4440 1215 495
[ -n "$(about_open)" ] || fail "the About dialog did not open again"
key Return
about_gone || fail "Enter did not close the About dialog"
click_twips 5160 4440 1215 495
about=$(about_open)
[ -n "$about" ] || fail "the About dialog did not open a third time"
eval "$(xdotool getwindowgeometry --shell "$about")"
xdotool mousemove --sync $((X + (3000 + 620) / 15)) $((Y + (2160 + 170) / 15)) click 1
for _ in $(seq 50); do [ -f "$work/sysinfo.started" ] && break; sleep 0.1; done
[ -f "$work/sysinfo.started" ] || fail "the system-information program was not started"
key Escape
about_gone || fail "Esc did not close the About dialog after starting the program"

python3 - "$out" "$expected" "$child" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
expected = [tuple(map(int, l.split())) for l in open(sys.argv[2])]
child = sys.argv[3]
assert b"\n" not in data, "rows must end with CR alone"
assert data.endswith(b"\r"), "the last row ends with CR"
rows = data.split(b"\r")[:-1]
head = f"时间,{child}(内存使用),{child}(线程计数),"
assert rows[0] == head.encode("utf-8"), rows[0]
assert len(rows) >= 3, f"expected at least 2 data rows, got {len(rows) - 1}"
assert len(expected) == 3, expected
for i, row in enumerate(rows[1:], start=1):
    cells = row.split(b",")
    assert cells[-1] == b"", "every cell ends with a comma"
    cells = cells[:-1]
    assert int(cells[0]) == i, f"row {i} time {cells[0]}"
    assert len(cells) == 1 + 2 * 3, cells
    for k, (rss_kb, threads) in enumerate(expected):
        mem, thr = float(cells[1 + 2 * k]), int(cells[2 + 2 * k])
        assert thr == threads, f"row {i} child {k}: {thr} threads, /proc says {threads}"
        assert abs(mem - rss_kb) <= 0.2 * rss_kb, f"row {i} child {k}: {mem} KiB, /proc {rss_kb}"
print(f"ok: {len(rows) - 1} rows")
PY

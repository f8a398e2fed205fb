#!/usr/bin/env bash
# Under a limit of 32 open files, soft and hard, the program still lists, opens its save dialog,
# records and saves: the files the process query keeps open never crowd out the rest.
# Usage: e2e_low_file_limit.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")

source "$(dirname "$0")/fixtures/x11_session.sh"

start_display
child=$(unique_child_name)
start_child "$child" 3
start_child "$child" 2

(ulimit -n 32 && exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$app") >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
find_main_window
[ "$(awk '/^Max open files/{print $4}' "/proc/$app_pid/limits")" = 32 ] || fail "the limit did not hold"

choose_process "$child"
set_interval 1
out=$work/rec.csv
choose_record_file "$out"
press_start
sleep 3.6
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while recording"
press_save_and_stop
for _ in $(seq 30); do [ -f "$out" ] && break; sleep 0.1; done
[ -f "$out" ] || fail "no record file"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"

python3 - "$out" "$child" <<'PY'
import sys
rows = open(sys.argv[1], "rb").read().split(b"\r")[:-1]
child = sys.argv[2]
assert rows[0] == f"时间,{child}(内存使用),".encode(), rows[0]
assert len(rows) >= 3, f"expected at least 2 data rows, got {len(rows) - 1}"
for i, row in enumerate(rows[1:], start=1):
    cells = row.split(b",")[:-1]
    assert int(cells[0]) == i and len(cells) == 3, row
print(f"ok: {len(rows) - 1} rows under a limit of 32 open files")
PY

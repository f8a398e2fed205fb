#!/usr/bin/env bash
# A recording survives its program: killed with SIGKILL mid-recording, the program started again
# offers the record back and Enter writes it to the chosen file, byte for byte what was recorded;
# SIGTERM while that offer stands ends the program and keeps the journal; and SIGTERM during a
# recording saves it and ends the program with status 0.
# Usage: e2e_crash_recovery.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
source "$(dirname "$0")/fixtures/x11_session.sh"

start_display
child=$(unique_child_name)
start_child "$child" 3
start_child "$child" 2
export XDG_STATE_HOME=$work/state
journals=$XDG_STATE_HOME/tessvane

start_app() {
    LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
}

# Records the child's memory at 1 s into $1 for $2 seconds.
record_for() {
    find_main_window
    choose_process "$child"
    set_interval 1
    choose_record_file "$1"
    press_start
    sleep "$2"
}

# SIGTERM ($1 says when) must end the program within 10 s with status 0.
terminate_app() {
    kill -TERM "$app_pid"
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then fail "SIGTERM $1 left the program running"; fi
    local status=0
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || fail "SIGTERM $1 ended the program with status $status"
}

check_record() {
    python3 - "$1" "$child" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
child, least = sys.argv[2], int(sys.argv[3])
assert b"\n" not in data and data.endswith(b"\r"), data[:80]
rows = data.split(b"\r")[:-1]
assert rows[0] == f"时间,{child}(内存使用),".encode(), rows[0]
assert len(rows) - 1 >= least, f"{len(rows) - 1} rows, wanted {least}"
for i, row in enumerate(rows[1:], start=1):
    cells = row.split(b",")
    assert cells[-1] == b"" and int(cells[0]) == i and len(cells) == 4, row
print(f"ok: {sys.argv[1]}: {len(rows) - 1} rows")
PY
}

# 1. SIGKILL in the middle of a recording.
start_app
crashed=$work/crashed.csv
record_for "$crashed" 3.5
journal=$(ls "$journals"/*.journal 2>/dev/null | head -n 1)
[ -n "$journal" ] || fail "no journal while recording"
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null || true
[ ! -e "$crashed" ] || fail "the record file exists before any save"
# The record's bytes, without the lines that name the instances of its rows.
tail -c +$(($(head -n 1 "$journal" | wc -c) + 1)) "$journal" |
    perl -0pe 's/(?<=\r)#=[^\n]*\n//g' >"$work/journaled"

# A request to end the program while its recovery prompt is open ends it, the journal kept.
start_app
prompt=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tessvane资源$' | head -n 1 || true)
[ -n "$prompt" ] || fail "no recovery prompt"
terminate_app "during the recovery prompt"
[ -n "$(ls "$journals"/*.journal 2>/dev/null)" ] || fail "SIGTERM during the prompt lost the journal"
[ ! -e "$crashed" ] || fail "SIGTERM during the prompt wrote the record"

start_app
prompt=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tessvane资源$' | head -n 1 || true)
[ -n "$prompt" ] || fail "no recovery prompt"
xdotool windowactivate --sync "$prompt" 2>/dev/null || true
sleep 0.5
# xdotool's name patterns do not match Chinese reliably, so the names are compared here.
for w in $(xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null); do
    [ "$(xdotool getwindowname "$w")" != "Tessvane资源情况" ] ||
        fail "the main window took input before the prompt was answered"
done
key Return
for _ in $(seq 50); do [ -f "$crashed" ] && break; sleep 0.1; done
[ -f "$crashed" ] || fail "Enter at the prompt wrote no record file"
# The save is confirmed in a box of its own, which Enter closes.
confirmation=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tessvane资源$' | head -n 1 || true)
[ -n "$confirmation" ] || fail "the recovery's save was not confirmed"
xdotool windowactivate --sync "$confirmation" 2>/dev/null || true
sleep 0.3
key Return
cmp -s "$crashed" "$work/journaled" || fail "the recovered file differs from what was journaled"
check_record "$crashed" 3
[ -z "$(ls "$journals"/*.journal 2>/dev/null)" ] || fail "the journal outlived its recovery"

# 2. SIGTERM in the middle of a recording, in the same program started again.
terminated=$work/terminated.csv
record_for "$terminated" 2.5
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"
[ -f "$terminated" ] || fail "SIGTERM saved no record"
check_record "$terminated" 2
[ -z "$(ls "$journals"/*.journal 2>/dev/null)" ] || fail "a journal outlived the saved record"

# 3. Started by a program that blocks SIGTERM (its mask is inherited): a recording is still saved
# on SIGTERM.
blocked=$work/blocked.csv
LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb /usr/bin/python3 -c '
import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT, signal.SIGHUP})
os.execv(sys.argv[1], sys.argv[1:])' "$app" >>"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
record_for "$blocked" 1.5
terminate_app "blocked by the program that started it"
check_record "$blocked" 1
echo "ok: requests to end are taken from the start"

#!/usr/bin/env bash
# The recorder without a display, with real children: --samples gives rows equal to /proc's
# thread counts; SIGINT (twice), SIGTERM and SIGHUP in the middle of a recording save it and end
# with status 0; stopped and continued, it makes up no periods with a burst; after kill -9,
# --recover lists the record and --recover --save writes it back byte for byte what was
# journaled.
# Usage: e2e_record_cli.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
source "$(dirname "$0")/fixtures/x11_session.sh"
source "$(dirname "$0")/fixtures/record_cli.sh"

child=$(unique_child_name)
other=$(unique_child_name)x
start_child "$child" 3
start_child "$child" 2
start_child "$other" 4

# 1. Three rows of thread counts, equal to /proc's, in the query's order (by pid).
"$recorder" --list >"$work/list"
[ "$(grep -cx "$child" "$work/list")" = 2 ] || fail "--list does not show both children"
out=$work/threads.csv
"$recorder" --samples 3 -i 1s -m threads -o "$out" "$child" "$other" "$child" 2>"$work/err" ||
    fail "status $? for --samples 3"
! grep -q $'\r' "$work/err" || fail "a status line went to standard error that is no terminal"
grep -q "已保存 3 行到“$out”" "$work/err" || fail "no saved line: $(cat "$work/err")"
[ "$(grep -c " pid .* 线程计数：" "$work/err")" = 3 ] || fail "not one summary line per instance"
check_record "$out" "$child(线程计数),$other(线程计数),$child(线程计数)" 3 exact
threads() {
    for pid in $(pgrep -x "$1" | sort -n); do awk '/^Threads:/{printf "%s,", $2}' "/proc/$pid/status"; done
}
expected="$(threads "$child")$(threads "$other")$(threads "$child")"
[ "$expected" = "3,2,4,3,2," ] || fail "the children hold $expected threads"
for i in 1 2 3; do
    row=$(tr '\r' '\n' <"$out" | sed -n "$((i + 1))p")
    [ "$row" = "$i,$expected" ] || fail "row $i is '$row', /proc says '$i,$expected'"
done
echo "ok: 3 rows equal to /proc's thread counts"

# 2. A termination request in the middle of a recording saves it; a second Ctrl-C while saving
# changes nothing.
for signal in INT TERM HUP; do
    out=$work/$signal.csv
    "$recorder" -i 1 -o "$out" "$child" 2>"$work/$signal.err" &
    rec_pid=$!
    pids+=($rec_pid)
    sleep 2.5
    kill -"$signal" "$rec_pid"
    [ "$signal" != INT ] || kill -INT "$rec_pid" 2>/dev/null || true
    status=0
    wait "$rec_pid" || status=$?
    [ "$status" -eq 0 ] || fail "SIG$signal ended the recorder with status $status: $(cat "$work/$signal.err")"
    check_record "$out" "$child(内存使用)" 2
    grep -q "已保存" "$work/$signal.err" || fail "SIG$signal: no saved line"
    [ "$(journal_count)" = 0 ] || fail "SIG$signal left a journal"
done

# 3. Stopped (SIGSTOP, as Ctrl-Z does) for six periods, the recorder goes on a period at a time:
# no burst of rows read at one moment makes up for the periods it could not run.
out=$work/stopped.csv
began=$(date +%s.%N)
"$recorder" -i 1 -n 12 -o "$out" "$child" 2>/dev/null &
rec_pid=$!
pids+=($rec_pid)
sleep 3.5
kill -STOP "$rec_pid"
sleep 6
kill -CONT "$rec_pid"
wait "$rec_pid" || fail "the recorder stopped and continued ended with status $?"
python3 - "$began" <<'PY' || fail "the periods it was stopped for came as a burst of rows"
import sys, time
took = time.time() - float(sys.argv[1])
print(f"12 rows with 6 s stopped took {took:.1f} s")
sys.exit(0 if took >= 15 else 1)
PY
check_record "$out" "$child(内存使用)" 12 exact

# 4. kill -9: the journal holds the rows; --recover lists it, --recover --save writes it back.
out=$work/killed.csv
"$recorder" -i 1 -m rss,threads -o "$out" "$child" 2>/dev/null &
rec_pid=$!
pids+=($rec_pid)
sleep 3.5
kill -KILL "$rec_pid"
wait "$rec_pid" 2>/dev/null || true
[ ! -e "$out" ] || fail "a record file exists before any save"
journal=$(find "$journals" -name '*.journal' | head -n 1)
[ -n "$journal" ] || fail "no journal after kill -9"
# The record's bytes, without the lines that name the instances of its rows.
tail -c +$(($(head -n 1 "$journal" | wc -c) + 1)) "$journal" |
    perl -0pe 's/(?<=\r)#=[^\n]*\n//g' >"$work/journaled"
"$recorder" --recover >"$work/recover.out" 2>"$work/recover.err" || fail "--recover failed"
grep -Eq "^[0-9T:+-]+  [0-9]+ 行  $out\$" "$work/recover.out" || fail "--recover lists: $(cat "$work/recover.out")"
[ ! -e "$out" ] || fail "--recover without --save wrote the record"
"$recorder" --recover --save >/dev/null 2>"$work/recover.err" || fail "--recover --save failed: $(cat "$work/recover.err")"
cmp -s "$out" "$work/journaled" || fail "the recovered record differs from what was journaled"
check_record "$out" "$child(内存使用),$child(线程计数)" 3
[ "$(journal_count)" = 0 ] || fail "the journal outlived its recovery"
echo "ok: recovered after kill -9"

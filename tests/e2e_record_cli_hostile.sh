#!/usr/bin/env bash
# The recorder where saving is hard: an unprivileged user's output folder that is closed at the
# start (a bad argument, status 2, nothing begun) or during the recording (status 1, the message
# says where the journal is, and --recover --save brings the rows back once it is open again);
# a full disk (status 1, never "saved"); and a limit of 32 open files with 40 instances, which it
# still records and saves.
# Usage: e2e_record_cli_hostile.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
source "$(dirname "$0")/fixtures/x11_session.sh"
source "$(dirname "$0")/fixtures/record_cli.sh"

child=$(unique_child_name)
start_child "$child" 3

# 1. A folder the user may not write to. Root may write anywhere, so the recorder runs as nobody.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$work"
    home=$work/nobody
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_STATE_HOME="$home/state")
    mkdir -p "$home/out"
    chown -R 65534:65534 "$home"

    "${as_nobody[@]}" "$recorder" -n 1 -o "$work/r.csv" "$child" 2>"$work/closed.err" && status=0 || status=$?
    [ "$status" -eq 2 ] || fail "a closed output folder at the start gave status $status"
    grep -q "不能在文件夹“$work”中写入文件" "$work/closed.err" || fail "no message: $(cat "$work/closed.err")"
    [ ! -e "$home/state" ] || fail "a refused line began a journal"

    out=$home/out/r.csv
    "${as_nobody[@]}" "$recorder" -i 1 -o "$out" "$child" 2>"$work/nobody.err" &
    rec_pid=$!
    pids+=($rec_pid)
    sleep 2.5
    chmod 555 "$home/out"
    kill -TERM "$rec_pid"
    status=0
    wait "$rec_pid" || status=$?
    [ "$status" -eq 1 ] || fail "a save into a closed folder gave status $status: $(cat "$work/nobody.err")"
    journal=$(find "$home/state" -name '*.journal' | head -n 1)
    [ -n "$journal" ] || fail "the failed save left no journal"
    grep -q "无法保存记录文件“$out”" "$work/nobody.err" || fail "no failure message: $(cat "$work/nobody.err")"
    grep -q "行保留在恢复文件“$journal”中" "$work/nobody.err" || fail "the message does not say where the journal is"
    ! grep -q "已保存" "$work/nobody.err" || fail "a failed save was reported as saved"
    [ ! -e "$out" ] || fail "a record file appeared in the closed folder"
    chmod 755 "$home/out"
    "${as_nobody[@]}" "$recorder" --recover --save >/dev/null 2>"$work/nobody.recover" ||
        fail "--recover --save failed: $(cat "$work/nobody.recover")"
    check_record "$out" "$child(内存使用)" 2
    echo "ok: a folder closed to the user"
else
    echo "skip: a closed folder needs root and setpriv to run as nobody"
fi

# 2. A full disk: a 64 KiB tmpfs, filled up.
disk=$work/disk
mkdir "$disk"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
    trap 'umount -l "$disk" 2>/dev/null || true; cleanup' EXIT
    dd if=/dev/zero of="$disk/filler" bs=4k 2>/dev/null || true
    out=$disk/r.csv
    "$recorder" -n 2 -i 1 -m rss,peak,threads -o "$out" "$child" 2>"$work/full.err" && status=0 || status=$?
    [ "$status" -eq 1 ] || fail "a save on a full disk gave status $status: $(cat "$work/full.err")"
    grep -q "无法保存记录文件“$out”" "$work/full.err" || fail "no failure message: $(cat "$work/full.err")"
    ! grep -q "已保存" "$work/full.err" || fail "a save on a full disk was reported as saved"
    [ ! -s "$out" ] || fail "a part of the record was left on the full disk"
    [ "$(journal_count)" = 1 ] || fail "the failed save did not keep its journal"
    rm -f "$journals"/*.journal
    echo "ok: a full disk"
else
    echo "skip: a full disk needs root to mount a small tmpfs"
fi

# 3. A limit of 32 open files, soft and hard, and more instances than that.
many=$(unique_child_name)m
start_children "$many" 1 64 40
out=$work/limited.csv
(ulimit -n 32 && exec "$recorder" -n 3 -i 1 -m threads -o "$out" "$many") 2>"$work/limited.err" ||
    fail "under ulimit -n 32: status $?: $(cat "$work/limited.err")"
check_record "$out" "$many(线程计数)" 3 exact
python3 - "$out" <<'PY'
import sys
rows = open(sys.argv[1], "rb").read().split(b"\r")[1:-1]
for row in rows:
    cells = row.split(b",")[1:-1]
    assert cells == [b"1"] * 40, row
print(f"ok: 40 instances in every row under a limit of 32 open files")
PY

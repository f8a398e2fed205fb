#!/usr/bin/env bash
# The table beside a record where the recorder meets trouble, with real children:
#  1. kill -9 while instances end and begin, then --recover --save: the record is what was
#     journaled, the table puts every figure under its own pid, /proc's thread counts, empty cells
#     where an instance was not running; a journal of the earlier version comes back without one;
#  2. a full disk: room for the record but not for the table (record saved, no table, no hidden
#     file, status 1), and no room for the record (nothing written, the journal kept);
#  3. a record written to a pipe or to /dev/null gets no table;
#  4. a folder the user may not write to, whose record file is the user's: the record is written in
#     place, the table cannot be created (status 1);
#  5. a table path that leads to the record (a symbolic link, dangling or not, or a hard link) is
#     refused before recording (status 2) and the record stays as it was;
#  6. instances of a name that come and go every second: one column group per instance, filled only
#     in its rows, read by Python's csv module and by pandas;
#  7. a limit of 12 open files: a live save and a recovery write a whole table or say why not.
# Usage: e2e_table_hostile.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
source "$(dirname "$0")/fixtures/x11_session.sh"
source "$(dirname "$0")/fixtures/record_cli.sh"

python=/usr/bin/python3
base=$(unique_child_name)
disk=$work/disk
churn_log=$work/churn.log
finish() {
    mountpoint -q "$disk" 2>/dev/null && { umount "$disk" 2>/dev/null || umount -l "$disk"; }
    if [ -f "$churn_log" ]; then
        for p in $(awk '$1 == "start" {print $2}' "$churn_log"); do kill "$p" 2>/dev/null || true; done
    fi
    cleanup
}
trap finish EXIT

journal_file() { find "$journals" -name '*.journal' 2>/dev/null | head -n 1; }
# The data rows the journal holds so far (its CRs, less the header row's).
journal_rows() {
    local j
    j=$(journal_file)
    [ -n "$j" ] || { echo 0; return; }
    echo $(($(tr -cd '\r' <"$j" | wc -c) - 1))
}
wait_rows() {
    for _ in $(seq 200); do
        [ "$(journal_rows)" -ge "$1" ] && return
        sleep 0.1
    done
    fail "the journal did not reach $1 rows"
}
threads_of() { awk '/^Threads:/{print $2}' "/proc/$1/status"; }
# No hidden file of a save left in the folder $1.
no_save_leftovers() {
    local left
    left=$(find "$1" -maxdepth 1 -name '.*.tvsave-*')
    [ -z "$left" ] || fail "a save left $left"
}
table_message() {
    grep -qF "无法写入表格文件“$2”：" "$1" || fail "no table message for $2: $(cat "$1")"
    grep -qxF "记录文件已保存，其中的数值没有按实例分列。" "$1" || fail "the message does not say the record is saved: $(cat "$1")"
}
# Runs the recorder; sets `status`.
record() {
    status=0
    "$recorder" "$@" || status=$?
}

# The record and table checks. `journal-record JOURNAL OUT` writes a journal's record (its layout
# lines left out, up to its last whole row). `table TABLE RECORD JOURNAL|- [key=value...]` checks
# the table against the record's rows and the instances the journal names for each of them (rows
# past the journal keep its last instances; without a journal, the `pids` file's, by pid, in every
# row): the byte-order mark, CR LF, its header cell for cell, every cell, the clock. Options:
# pids=FILE ("name pid" lines: exactly these instances), threads=FILE ("pid threads": every
# thread cell of that pid), ended=PID / began=PID (running at the first row and not at the last,
# or the other way round), lives=FILE ("pid seconds": in at least one row and no more than the
# seconds it lived, and one), pandas=1.
cat >"$work/tables.py" <<'PY'
import csv, datetime, io, math, re, sys

BOM = b"\xef\xbb\xbf"
LABELS = {"内存使用": " (KiB)", "内存高峰": " (KiB)", "线程计数": ""}

def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)

def read_record(path):
    data = open(path, "rb").read()
    if b"\n" in data or not data.endswith(b"\r"):
        fail(f"{path} is no record: {data[:80]!r}")
    lines = data.split(b"\r")[:-1]
    head = lines[0].decode().split(",")
    if head[0] != "时间" or head[-1] != "":
        fail(f"{path}: header {lines[0]!r}")
    names = []
    for cell in head[1:-1]:
        m = re.fullmatch(r"(.+)\((内存使用|内存高峰|线程计数)\)", cell)
        if not m:
            fail(f"{path}: header cell {cell!r}")
        name, label = m.groups()
        if names and names[-1][0] == name and label not in names[-1][1]:
            names[-1][1].append(label)
        else:
            names.append((name, [label]))
    if len({n for n, _ in names}) != len(names):
        fail(f"{path}: a name chosen twice is not what these checks read")
    rows = []
    for line in lines[1:]:
        cells = line.decode().split(",")
        if cells[-1] != "":
            fail(f"{path}: row {line!r}")
        rows.append((int(cells[0]), cells[1:-1]))
    return names, rows

def read_journal(path):
    data = open(path, "rb").read()
    end = data.index(b"\n")
    fields = data[:end].decode().split(" ")
    if fields[0] != "tessvane-journal":
        fail(f"{path} is no journal")
    started = datetime.datetime.strptime(fields[4], "%Y-%m-%dT%H:%M:%S%z")
    at = end + 1
    header = data[at:at + int(fields[6])]
    at += len(header)
    record, layouts, layout = [header], [], None
    while at < len(data):
        if data.startswith(b"#=", at):
            end = data.find(b"\n", at)
            if end < 0:
                break
            layout = [[tuple(int(x) for x in inst.split(":")) for inst in part.split(",") if inst]
                      for part in data[at + 2:end].decode().split(";")]
            at = end + 1
            continue
        end = data.find(b"\r", at)
        if end < 0 or data.startswith(b"#stopped\n", at):
            break
        if layout is None:
            fail(f"{path}: a row before any layout line")
        record.append(data[at:end + 1])
        layouts.append(layout)
        at = end + 1
    return started, b"".join(record), layouts

def heading(name, pid, serial, label):
    number = f"{pid}" if serial == 1 else f"{pid} #{serial}"
    return f"{name} [{number}] {label}{LABELS[label]}"

def check_table(table, record, journal, options):
    names, rows = read_record(record)
    pid_lines = [l.split() for l in open(options["pids"])] if "pids" in options else []
    if journal != "-":
        started, _, layouts = read_journal(journal)
        if not layouts:
            fail("the journal holds no row")
    else:
        started = None
        layouts = [[sorted((int(p), 0) for n, p in pid_lines if n == name) for name, _ in names]]
    # The expected table, built from the record's rows split by their instances.
    serials, per_pid, order, expected = {}, {}, [[] for _ in names], []
    for i, (elapsed, values) in enumerate(rows):
        layout = layouts[min(i, len(layouts) - 1)]
        if len(layout) != len(names):
            fail(f"row {elapsed}: {len(layout)} names in the layout, {len(names)} in the record")
        at, cells = 0, {}
        for k, (name, labels) in enumerate(names):
            for pid, start in layout[k]:
                key = (k, pid, start)
                if key not in serials:
                    per_pid[(k, pid)] = per_pid.get((k, pid), 0) + 1
                    serials[key] = per_pid[(k, pid)]
                    order[k].append(key)
                for label in labels:
                    cells[heading(name, pid, serials[key], label)] = values[at]
                    at += 1
        if at != len(values):
            fail(f"row {elapsed}: {len(values)} cells for {at} figures")
        expected.append((elapsed, cells))
    headings = ["经过秒数", "时刻"] + [heading(names[k][0], pid, serials[(k, pid, start)], label)
                                  for k in range(len(names)) for (_, pid, start) in order[k]
                                  for label in names[k][1]]

    data = open(table, "rb").read()
    if not data.startswith(BOM):
        fail(f"{table} has no byte-order mark: {data[:20]!r}")
    text = data[len(BOM):].decode("utf-8")
    if not text.endswith("\r\n") or not text.count("\r") == text.count("\n") == text.count("\r\n"):
        fail(f"{table}: rows not ended by CR LF")
    lines = list(csv.reader(io.StringIO(text, newline="")))
    if lines[0] != headings:
        fail(f"{table} header:\n  {lines[0]}\nexpected\n  {headings}")
    if len(lines) - 1 != len(rows):
        fail(f"{table}: {len(lines) - 1} rows, the record has {len(rows)}")
    first_clock = None
    for line, (elapsed, cells) in zip(lines[1:], expected):
        if len(line) != len(headings):
            fail(f"{table}: row {line[:2]} has {len(line)} cells of {len(headings)}")
        if line[0] != str(elapsed):
            fail(f"{table}: elapsed {line[0]}, the record's row says {elapsed}")
        clock = datetime.datetime.strptime(line[1], "%Y-%m-%dT%H:%M:%S%z")
        if started is not None and clock != started + datetime.timedelta(seconds=elapsed):
            fail(f"{table}: row {elapsed} at {line[1]}, Start was {started}")
        first_clock = first_clock or (clock, elapsed)
        if (clock - first_clock[0]).total_seconds() != elapsed - first_clock[1]:
            fail(f"{table}: clock {line[1]} does not follow the elapsed seconds")
        for column, cell in zip(headings[2:], line[2:]):
            if cell != cells.get(column, ""):
                fail(f"{table}: row {elapsed}, {column}: {cell!r}, expected {cells.get(column, '')!r}")

    # Each instance's group: all its cells or none in a row, and its rows one run.
    groups = {}
    for j, column in enumerate(headings[2:], start=2):
        m = re.fullmatch(r"(.+) \[(\d+)(?: #(\d+))?\] (\S+)(?: \(KiB\))?", column)
        groups.setdefault((m.group(1), int(m.group(2)), m.group(3)), []).append((j, m.group(4)))
    present = {}
    for key, columns in groups.items():
        filled = [[line[j] != "" for j, _ in columns] for line in lines[1:]]
        if any(any(f) != all(f) for f in filled):
            fail(f"{table}: {key} has a row with some of its cells empty")
        at = [i for i, f in enumerate(filled) if all(f)]
        if not at or at != list(range(at[0], at[-1] + 1)):
            fail(f"{table}: {key} is filled in rows {at}, not in one run")
        present[key[1]] = at
        for j, label in columns:
            values = [lines[1 + i][j] for i in at]
            if label == "线程计数" and "threads" in options:
                want = {int(p): t for p, t in (l.split() for l in open(options["threads"]))}
                if key[1] in want and set(values) != {want[key[1]]}:
                    fail(f"{table}: {key} threads {values}, /proc said {want[key[1]]}")
    if pid_lines and {(n, int(p)) for n, p in pid_lines} != {(n, p) for n, p, _ in groups}:
        fail(f"{table}: instances {sorted(groups)}, expected {sorted(pid_lines)}")
    last = len(lines) - 2
    if "ended" in options:
        at = present.get(int(options["ended"]), [])
        if not at or at[0] != 0 or at[-1] == last:
            fail(f"{table}: the instance that ended is filled in rows {at} of 0..{last}")
    if "began" in options:
        at = present.get(int(options["began"]), [])
        if not at or at[0] == 0 or at[-1] != last:
            fail(f"{table}: the instance that began is filled in rows {at} of 0..{last}")
    if "lives" in options:
        for pid, seconds in (l.split() for l in open(options["lives"])):
            at = present.get(int(pid), [])
            if not 1 <= len(at) <= math.ceil(float(seconds)) + 1:
                fail(f"{table}: pid {pid}, alive {seconds} s, is filled in {len(at)} rows")
    if options.get("pandas") == "1":
        import pandas
        frame = pandas.read_csv(table)
        if list(frame.columns) != headings or len(frame) != len(rows):
            fail(f"pandas reads {list(frame.columns)[:3]}... and {len(frame)} rows")
        for j, column in enumerate(headings[2:], start=2):
            for i, line in enumerate(lines[1:]):
                value = frame[column].iloc[i]
                if (line[j] == "") != bool(pandas.isna(value)) or (line[j] and value != int(line[j])):
                    fail(f"pandas reads {value!r} at row {i + 1}, {column}; the table holds {line[j]!r}")
    empty = sum(c == "" for line in lines[1:] for c in line)
    print(f"ok: {table}: {len(rows)} rows, {len(groups)} instances, {empty} empty cells")

if sys.argv[1] == "journal-record":
    _, record, _ = read_journal(sys.argv[2])
    open(sys.argv[3], "wb").write(record)
else:
    check_table(sys.argv[2], sys.argv[3], sys.argv[4], dict(a.split("=", 1) for a in sys.argv[5:]))
PY
tables() { "$python" "$work/tables.py" "$@"; }

# 1. kill -9 while one instance ends and another begins, then --recover --save.
a=${base}a
b=${base}b
dir=$work/killed
mkdir "$dir"
start_child "$a" 3
start_child "$a" 2
ends=${pids[-1]}
start_child "$b" 4
start_child "$b" 6
for p in "${pids[@]:$((${#pids[@]} - 4))}"; do
    echo "$(cat "/proc/$p/comm") $p" >>"$dir/pids"
    echo "$p $(threads_of "$p")" >>"$dir/threads"
done
out=$dir/rec.csv
"$recorder" -i 1 -m rss,peak,threads -o "$out" "$a" "$b" 2>"$dir/rec.err" &
rec_pid=$!
pids+=($rec_pid)
wait_rows 2
kill -KILL "$ends"
wait "$ends" 2>/dev/null || true
start_child "$a" 5
begins=${pids[-1]}
echo "$a $begins" >>"$dir/pids"
echo "$begins $(threads_of "$begins")" >>"$dir/threads"
wait_rows $(($(journal_rows) + 2))
kill -KILL "$rec_pid"
wait "$rec_pid" 2>/dev/null || true
journal=$(journal_file)
[ -n "$journal" ] || fail "no journal after kill -9"
[ ! -e "$out" ] && [ ! -e "$dir/rec.instances.csv" ] || fail "kill -9 left a record or a table"
cp "$journal" "$dir/journal"
tables journal-record "$journal" "$dir/journaled"
record --recover --save >/dev/null 2>"$dir/recover.err"
[ "$status" -eq 0 ] || fail "--recover --save: status $status: $(cat "$dir/recover.err")"
cmp -s "$out" "$dir/journaled" || fail "the recovered record differs from what was journaled"
grep -qF "各实例分列的表格：“$dir/rec.instances.csv”" "$dir/recover.err" ||
    fail "the recovery does not name the table: $(cat "$dir/recover.err")"
tables table "$dir/rec.instances.csv" "$out" "$dir/journal" pids="$dir/pids" \
    threads="$dir/threads" ended="$ends" began="$begins" pandas=1
[ "$(journal_count)" = 0 ] || fail "the journal outlived its recovery"
no_save_leftovers "$dir"
echo "ok: kill -9 and --recover --save: the record and its table"

# The same journal as the earlier version wrote it: no layout lines, so no table.
"$python" - "$dir/journal" "$journals/earlier.journal" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
line, rest = data.split(b"\n", 1)
fields = line.split(b" ")
fields[1] = b"2"
fields[2] = fields[2].replace(b"/rec.csv", b"/earlier.csv")
open(sys.argv[2], "wb").write(b" ".join(fields) + b"\n" + re.sub(rb"(?<=\r)#=[^\n]*\n", b"", rest))
PY
record --recover --save >/dev/null 2>"$dir/earlier.err"
[ "$status" -eq 0 ] || fail "--recover --save of an earlier journal: status $status: $(cat "$dir/earlier.err")"
cmp -s "$dir/earlier.csv" "$dir/journaled" || fail "the earlier journal's record differs from what was journaled"
[ ! -e "$dir/earlier.instances.csv" ] || fail "a table was made without the instances of the rows"
grep -qF "这个恢复文件由较早的版本写下，不知道每组数值属于哪个实例，所以没有写表格文件。" "$dir/earlier.err" ||
    fail "no word on the missing table: $(cat "$dir/earlier.err")"
[ "$(journal_count)" = 0 ] || fail "the earlier journal outlived its recovery"
echo "ok: a journal of the earlier version comes back without a table"

# 2. A full disk. Sixty instances make a table of several pages whose record fits in one.
c=${base}c
start_children "$c" 1 64 60
for p in "${pids[@]:$((${#pids[@]} - 60))}"; do echo "$c $p" >>"$work/full.pids"; done
mkdir "$work/trial"
record -n 1 -i 1 -m rss,peak,threads -o "$work/trial/r.csv" "$c" 2>"$work/trial.err"
[ "$status" -eq 0 ] || fail "the measuring run: status $status: $(cat "$work/trial.err")"
tables table "$work/trial/r.instances.csv" "$work/trial/r.csv" - pids="$work/full.pids"
record_bytes=$(stat -c %s "$work/trial/r.csv")
table_bytes=$(stat -c %s "$work/trial/r.instances.csv")
[ "$record_bytes" -le 3584 ] && [ "$table_bytes" -ge 4608 ] ||
    fail "a record of $record_bytes bytes and a table of $table_bytes do not make the case"
mkdir "$disk"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
    free_pages() { "$python" -c 'import os, sys; s = os.statvfs(sys.argv[1]); print(s.f_bavail * s.f_frsize // 4096)' "$disk"; }
    # Fills the disk so that $1 pages of 4 KiB stay free.
    leave_free() {
        rm -f "$disk/filler"
        dd if=/dev/zero of="$disk/filler" bs=4096 count=$(($(free_pages) - $1)) 2>/dev/null
        [ "$(free_pages)" = "$1" ] || fail "the disk kept $(free_pages) pages free, not $1"
    }
    out=$disk/r.csv
    # Two pages: the record takes one, the table finds one where it needs two or more.
    leave_free 2
    record -n 1 -i 1 -m rss,peak,threads -o "$out" "$c" 2>"$work/full.err"
    [ "$status" -eq 1 ] || fail "a table on a full disk gave status $status: $(cat "$work/full.err")"
    grep -qF "已保存 1 行到“$out”" "$work/full.err" || fail "the record was not saved: $(cat "$work/full.err")"
    table_message "$work/full.err" "$disk/r.instances.csv"
    check_record "$out" "$c(内存使用),$c(内存高峰),$c(线程计数)" 1 exact
    [ "$(tr '\r' '\n' <"$out" | sed -n 2p | tr ',' '\n' | grep -c .)" = 181 ] ||
        fail "the saved record does not hold 60 instances"
    [ ! -e "$disk/r.instances.csv" ] || fail "a table was left on the full disk"
    no_save_leftovers "$disk"
    [ "$(free_pages)" = 1 ] || fail "the failed table still holds space: $(free_pages) pages free"
    [ "$(journal_count)" = 0 ] || fail "the saved record kept its journal"
    echo "ok: a disk with room for the record alone"

    rm "$out"
    leave_free 0
    record -n 1 -i 1 -m rss,peak,threads -o "$out" "$c" 2>"$work/full0.err"
    [ "$status" -eq 1 ] || fail "a record on a full disk gave status $status: $(cat "$work/full0.err")"
    grep -qF "无法保存记录文件“$out”" "$work/full0.err" || fail "no failure message: $(cat "$work/full0.err")"
    ! grep -qE "已保存|无法写入表格文件" "$work/full0.err" || fail "a failed record was told saved or tabled"
    [ "$(ls -A "$disk")" = filler ] || fail "a full disk was left with $(ls -A "$disk")"
    [ "$(journal_count)" = 1 ] || fail "the failed save did not keep its journal"
    cp "$(journal_file)" "$work/full.journal"
    rm "$disk/filler"
    record --recover --save >/dev/null 2>"$work/full.recover"
    [ "$status" -eq 0 ] || fail "--recover --save once there is room: status $status: $(cat "$work/full.recover")"
    tables table "$disk/r.instances.csv" "$out" "$work/full.journal" pids="$work/full.pids"
    [ "$(journal_count)" = 0 ] || fail "the journal outlived its recovery"
    umount "$disk"
    echo "ok: a disk with no room for the record, then room for both"
else
    echo "skip: a full disk needs root to mount a small tmpfs"
fi

# 3. A pipe with a reader, and /dev/null: the record goes through, no table anywhere.
mkdir "$work/pipe"
mkfifo "$work/pipe/fifo"
cat "$work/pipe/fifo" >"$work/pipe.out" &
reader=$!
pids+=($reader)
record -n 2 -i 1 -m rss,threads -o "$work/pipe/fifo" "$a" 2>"$work/pipe.err"
[ "$status" -eq 0 ] || fail "a record into a pipe: status $status: $(cat "$work/pipe.err")"
wait "$reader"
check_record "$work/pipe.out" "$a(内存使用),$a(线程计数)" 2 exact
record -n 1 -i 1 -o /dev/null "$a" 2>"$work/null.err"
[ "$status" -eq 0 ] || fail "a record into /dev/null: status $status: $(cat "$work/null.err")"
made=$(find "$work/pipe" /dev -maxdepth 1 -name '*.instances.csv')
[ -z "$made" ] || fail "a streamed record made $made"
! grep -qE "各实例分列的表格|无法写入表格文件" "$work/pipe.err" "$work/null.err" ||
    fail "a streamed record spoke of a table"
echo "ok: a pipe and /dev/null get no table"

# 4. The user's record file in a folder the user may not write to.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$work"
    home=$work/nobody
    mkdir -p "$home/state" "$work/closed"
    chown -R 65534:65534 "$home"
    out=$work/closed/r.csv
    # Longer than the new record: what is written in place must not keep its tail.
    head -c 10000 /dev/zero | tr '\0' x >"$out"
    chown 65534:65534 "$out"
    inode=$(stat -c %i "$out")
    status=0
    setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_STATE_HOME="$home/state" \
        "$recorder" -n 2 -i 1 -m rss,threads -o "$out" "$a" 2>"$work/closed.err" || status=$?
    [ "$status" -eq 1 ] || fail "a table in a closed folder gave status $status: $(cat "$work/closed.err")"
    table_message "$work/closed.err" "$work/closed/r.instances.csv"
    check_record "$out" "$a(内存使用),$a(线程计数)" 2 exact
    [ "$(stat -c %i:%U "$out")" = "$inode:nobody" ] || fail "the record was not written in place"
    [ ! -e "$work/closed/r.instances.csv" ] || fail "a table appeared in the closed folder"
    [ -z "$(find "$home/state" -name '*.journal')" ] || fail "the saved record kept its journal"
    echo "ok: a closed folder: the record in place, the table told"
else
    echo "skip: a closed folder needs root and setpriv to run as nobody"
fi

# 5. A table path that is the record: a symbolic link to it, one whose target does not exist yet,
# and a hard link. The line is refused before anything is recorded; record and link stay as they
# were.
for how in symbolic dangling hard; do
    dir=$work/link-$how
    mkdir "$dir"
    out=$dir/r.csv
    table=$dir/r.instances.csv
    earlier=$(printf '时间,%s(内存使用),\r1,1,\r' "$a")
    [ "$how" = dangling ] || printf '%s' "$earlier" >"$out"
    if [ "$how" = hard ]; then ln "$out" "$table"; else ln -s r.csv "$table"; fi
    journals_before=$(journal_count)
    record -n 2 -i 1 -m rss,threads -o "$out" "$a" 2>"$dir/err"
    [ "$status" -eq 2 ] || fail "$how link: status $status: $(cat "$dir/err")"
    grep -qF "旁的表格文件“$table”就是记录文件本身" "$dir/err" ||
        fail "$how link: no refusal: $(cat "$dir/err")"
    [ "$(journal_count)" = "$journals_before" ] || fail "$how link: a refused line began a journal"
    if [ "$how" = dangling ]; then
        [ ! -e "$out" ] || fail "dangling link: a record was written"
    else
        [ "$(cat "$out")" = "$earlier" ] || fail "$how link: the record was changed"
    fi
    if [ "$how" = hard ]; then
        [ "$(stat -c %i "$out")" = "$(stat -c %i "$table")" ] || fail "the hard link was broken"
    else
        [ "$(readlink "$table")" = r.csv ] || fail "$how link: the link was replaced"
    fi
    no_save_leftovers "$dir"
done
echo "ok: a table path that leads to the record is refused"

# 6. Instances that come and go every second, beside one that stays, for ten seconds.
d=${base}d
start_child "$d" 3
stays=${pids[-1]}
echo "$d $stays" >"$work/churn.pids"
echo "$stays 3" >"$work/churn.threads"
# Starts $2 children of $1 a second apart and ends each three seconds after its start.
churn() {
    local name=$1 count=$2 live=() p
    for t in $(seq $((count + 3))); do
        if [ "$t" -le "$count" ]; then
            "$work/$name" 1 256 >/dev/null &
            live+=($!)
            echo "start $! $(date +%s.%N)" >>"$churn_log"
        fi
        if [ "$t" -gt 3 ]; then
            p=${live[0]}
            live=("${live[@]:1}")
            kill "$p"
            wait "$p" 2>/dev/null || true
            echo "end $p $(date +%s.%N)" >>"$churn_log"
        fi
        sleep 1
    done
}
[ -e "$work/$d" ] || ln -s "$spinner" "$work/$d"
dir=$work/churn
mkdir "$dir"
out=$dir/r.csv
"$recorder" -i 1 -m rss,peak,threads -o "$out" "$d" 2>"$dir/err" &
rec_pid=$!
pids+=($rec_pid)
wait_rows 1
churn "$d" 7 &
churner=$!
pids+=($churner)
wait "$churner"
# Two rows after the last one ended, the journal names every instance there was.
wait_rows $(($(journal_rows) + 2))
cp "$(journal_file)" "$dir/journal"
kill -TERM "$rec_pid"
status=0
wait "$rec_pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM during churn: status $status: $(cat "$dir/err")"
awk '$1 == "start" {print n, $2} ' n="$d" "$churn_log" >>"$work/churn.pids"
awk '$1 == "start" {print $2, 1}' "$churn_log" >>"$work/churn.threads"
awk '$1 == "start" {s[$2] = $3} $1 == "end" {print $2, $3 - s[$2]}' "$churn_log" >"$work/churn.lives"
[ "$(wc -l <"$work/churn.lives")" = 7 ] || fail "the churn did not end its children"
pandas=0
if "$python" -c 'import pandas' 2>/dev/null; then pandas=1; else echo "skip: pandas is not installed"; fi
tables table "$dir/r.instances.csv" "$out" "$dir/journal" pids="$work/churn.pids" \
    threads="$work/churn.threads" lives="$work/churn.lives" pandas=$pandas
echo "ok: instances that come and go"

# 7. A limit of 12 open files, soft and hard: a whole table, or a word why not. The live save
# records one instance and metric: the summary's trends then start no threads, whose first
# virtual calls the sanitized build checks through a pipe of two more files each (with many at
# once the check itself runs out of files and reports a false fault). A recovery computes no
# trends, so it brings back twenty instances with three metrics.
e=${base}e
start_child "$e" 2
echo "$e ${pids[-1]}" >"$work/limit.pids"
# The outcome of a save under the limit: status $1, its messages $2, the record $3, the journal
# the rows were in $4 (or "-").
limited_outcome() {
    local status=$1 err=$2 out=$3 journal=$4 table=${3%.csv}.instances.csv
    if [ "$status" -eq 0 ] && [ -e "$table" ]; then
        ! grep -q "无法写入表格文件" "$err" || fail "a table written and told not"
        tables table "$table" "$out" "$journal" pids="$work/limit.pids"
    elif [ "$status" -eq 1 ] && grep -qF "无法写入表格文件“$table”：" "$err"; then
        table_message "$err" "$table"
        [ -f "$out" ] && [ ! -e "$table" ] || fail "a failed table left $(ls -A "$(dirname "$out")")"
        echo "ok: under the limit the table was refused: $(grep -F 无法写入表格文件 "$err")"
    elif [ "$status" -eq 1 ] && grep -qF "无法保存记录文件“$out”" "$err"; then
        [ ! -e "$out" ] && [ ! -e "$table" ] || fail "a failed record left $(ls -A "$(dirname "$out")")"
        [ "$(journal_count)" = 1 ] || fail "a failed record under the limit lost its journal"
        rm -f "$journals"/*.journal
        echo "ok: under the limit the record was refused: $(grep -F 无法保存记录文件 "$err")"
    else
        fail "under a limit of 12 files: status $status, table $(ls "$table" 2>&1): $(cat "$err")"
    fi
    no_save_leftovers "$(dirname "$out")"
}
dir=$work/limit
mkdir "$dir"
status=0
(ulimit -n 12 && exec "$recorder" -n 2 -i 1 -m rss -o "$dir/live.csv" "$e") \
    2>"$dir/live.err" || status=$?
limited_outcome "$status" "$dir/live.err" "$dir/live.csv" -
f=${base}f
start_children "$f" 1 64 20
pgrep -x "$f" | sed "s/^/$f /" >"$work/limit.pids"
"$recorder" -i 1 -m rss,peak,threads -o "$dir/recovered.csv" "$f" 2>/dev/null &
rec_pid=$!
pids+=($rec_pid)
wait_rows 2
kill -KILL "$rec_pid"
wait "$rec_pid" 2>/dev/null || true
cp "$(journal_file)" "$dir/journal"
status=0
(ulimit -n 12 && exec "$recorder" --recover --save) >/dev/null 2>"$dir/recover.err" || status=$?
limited_outcome "$status" "$dir/recover.err" "$dir/recovered.csv" "$dir/journal"
echo "ok: a limit of 12 open files"

#!/usr/bin/env bash
# The table beside a saved record, from the real window: twenty children of one name, each with
# its own thread count, and one whose memory climbs, recorded at 1 s with all three metrics. One
# of the twenty is killed and another of that name started while it records. "保存并停止" writes
# the record, as before, and beside it the table, which is checked against /proc (a column per
# instance and metric, its threads, KiB, the clock, the empty cells of an instance not running),
# against the record's own rows, and as pandas and LibreOffice Calc read it.
# Usage: e2e_instance_table.sh <tessvane> <tvspinner> [screenshot.png]
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
shot=${3:-}

source "$(dirname "$0")/fixtures/x11_session.sh"

# Both readers belong to the set-up (scripts/setup.sh); without them this test fails.
/usr/bin/python3 -c 'import pandas' 2>/dev/null ||
    fail "pandas is missing for /usr/bin/python3: install python3-pandas (scripts/setup.sh)"
command -v soffice >/dev/null ||
    fail "LibreOffice is missing: install libreoffice-calc-nogui (scripts/setup.sh)"

now() { date +%s.%N; }

# "pid threads rss-KiB hwm-KiB" of every running process named $1, as /proc has them now.
proc_figures() {
    local p
    for p in $(pgrep -x "$1" | sort -n); do
        awk -v pid="$p" '/^Threads:/{t=$2} /^VmRSS:/{r=$2} /^VmHWM:/{h=$2} END{print pid, t, r, h}' \
            "/proc/$p/status"
    done
}

# From "-->", where choose_process leaves the focus: types $1 into the process list and moves
# it to the watch list with "-->".
choose_another_process() {
    key Tab Tab
    xdotool type --delay 20 "$1"
    sleep 0.6
    key shift+Tab shift+Tab Return
}

start_display
# Readable names, this run's own: "worker" and "leaky" with the digits of unique_child_name
# (fifteen bytes at most, what comm holds).
suffix=$(unique_child_name)
suffix=${suffix#tv}
worker=worker$suffix
leaky=leaky$suffix

# Twenty workers of 1 to 20 threads; each is ready once its threads run.
for t in $(seq 20); do start_child "$worker" "$t"; done
[ "$(pgrep -xc "$worker")" -eq 20 ] || fail "not 20 workers running"
# The leaky child: two threads, and 2 MiB more touched every second.
ln -s "$spinner" "$work/$leaky"
"$work/$leaky" 2 4096 2048 >"$work/leaky.out" &
pids+=("$!")
for _ in $(seq 100); do grep -q ready "$work/leaky.out" && break; sleep 0.05; done
grep -q ready "$work/leaky.out" || fail "the leaky child is not ready"

# The figures of every instance as the test reads them, each line headed by the name.
figures=$work/figures
{ proc_figures "$worker" | sed "s/^/$worker /"; proc_figures "$leaky" | sed "s/^/$leaky /"; } \
    >"$figures"

# The clock column must show this zone's offset, not UTC's.
TZ=Asia/Shanghai LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
find_main_window

choose_process "$worker"
choose_another_process "$leaky"

# All three metrics: "内存使用" is ticked already; tick "内存高峰" and "线程计数".
click_twips $((4560 + 120)) $((120 + 1200)) 2295 200
key Home Down space Down space

set_interval 1
out=$work/rec.csv
table=$work/rec.instances.csv
choose_record_file "$out"
started_before=$(now)
press_start
started_after=$(now)
sleep 3.6

import -window root "$work/recording.png" 2>/dev/null || fail "no screenshot"
[ -n "$shot" ] && cp "$work/recording.png" "$shot"

# The worker of 7 threads ends; after a row or so a new worker of 21 threads begins.
gone=$(awk '$3 == 7 {print $2}' "$figures")
[ -n "$gone" ] || fail "no worker of 7 threads"
killed_before=$(now)
kill -KILL "$gone"
wait "$gone" 2>/dev/null || true
killed_after=$(now)
sleep 1.5
late_before=$(now)
start_child "$worker" 21
late_after=$(now)
late=$(proc_figures "$worker" | awk '$2 == 21 {print $1}')
[ -n "$late" ] || fail "the late worker does not run"
proc_figures "$worker" | awk -v pid="$late" -v name="$worker" '$1 == pid {print name, $0}' >>"$figures"
sleep 4.6

# The memory of every instance still running, read again just before the save.
{ proc_figures "$worker" | sed "s/^/$worker /"; proc_figures "$leaky" | sed "s/^/$leaky /"; } \
    >"$work/figures.end"
press_save_and_stop
for _ in $(seq 100); do [ -s "$out" ] && [ -s "$table" ] && break; sleep 0.1; done
[ -f "$out" ] || fail "no record file"
[ -s "$table" ] || fail "no table beside the record"

cat >"$work/times" <<EOF
started $started_before $started_after
killed $killed_before $killed_after
late $late_before $late_after
EOF

# The table's bytes and cells, against /proc, the record and pandas.
/usr/bin/python3 - "$table" "$out" "$figures" "$work/figures.end" "$work/times" \
    "$worker" "$leaky" "$gone" "$late" <<'PY'
import csv, io, re, sys
from collections import Counter
from datetime import datetime, timedelta

import pandas

table_path, record_path, figures_path, end_path, times_path = sys.argv[1:6]
worker, leaky, gone, late = sys.argv[6], sys.argv[7], int(sys.argv[8]), int(sys.argv[9])
METRICS = ("内存使用 (KiB)", "内存高峰 (KiB)", "线程计数")

def read_figures(path):
    out = {}
    for line in open(path):
        name, pid, threads, rss, hwm = line.split()
        out[int(pid)] = (name, int(threads), int(rss), int(hwm))
    return out

figures = read_figures(figures_path)
at_end = read_figures(end_path)
times = {l.split()[0]: tuple(map(float, l.split()[1:])) for l in open(times_path)}

workers = sorted(p for p, f in figures.items() if f[0] == worker and p != late)
leakies = [p for p, f in figures.items() if f[0] == leaky]
assert len(workers) == 20 and gone in workers and len(leakies) == 1, (workers, leakies)
for pid, (name, threads, _, _) in at_end.items():
    assert figures[pid][1] == threads, f"{name} [{pid}]: threads moved from {figures[pid][1]} to {threads}"

# Bytes: the mark, CR LF after every row and nowhere else, no cell after the last.
data = open(table_path, "rb").read()
assert data.startswith(b"\xef\xbb\xbf"), data[:16]
text = data[3:].decode("utf-8")
assert text.endswith("\r\n"), repr(text[-40:])
lines = text[:-2].split("\r\n")
assert all("\r" not in l and "\n" not in l for l in lines), "a CR or LF inside a row"
assert not any(l.endswith(",") for l in lines), "a row ends with a comma"
rows = list(csv.reader(io.StringIO(text, newline="")))
head, body = rows[0], rows[1:]

# One column per instance and metric: the twenty workers in the order of their pids (all found
# in the first row), the late one after them, then the leaky child.
instances = [(worker, p) for p in workers] + [(worker, late), (leaky, leakies[0])]
expected_head = ["经过秒数", "时刻"] + [f"{n} [{p}] {m}" for n, p in instances for m in METRICS]
assert head == expected_head, "\n".join(f"{a!r} / {b!r}" for a, b in zip(head, expected_head)
                                        if a != b) or (len(head), len(expected_head))
assert len(body) >= 8, f"only {len(body)} rows"
assert all(len(r) == len(head) for r in body), [len(r) for r in body]
assert [int(r[0]) for r in body] == list(range(1, len(body) + 1)), [r[0] for r in body]

# The clock: ISO 8601 with this zone's offset, Start's time plus the elapsed seconds.
starts = set()
for r in body:
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00", r[1]), r[1]
    starts.add(datetime.fromisoformat(r[1]) - timedelta(seconds=int(r[0])))
assert len(starts) == 1, f"the clock is not Start plus the elapsed seconds: {sorted(starts)}"
start = starts.pop().timestamp()
before, after = times["started"]
# (Start's time is whole seconds, read with time(), which the kernel answers from its coarse
# clock, up to a tick (some milliseconds) behind the one date reads; the window may take a
# moment to handle the click.)
assert int(before - 0.05) <= start <= int(after) + 2, f"Start at {start}, the click between {before} and {after}"

def cells(r, k):
    return r[2 + 3 * k:5 + 3 * k]

# Whether each instance runs in each row, and where it must (or must not) by the times the
# test ended and started its children (a row is sampled at its clock time, within a second).
def sampled(e):
    return start + e

running = {}
for k, (name, pid) in enumerate(instances):
    present = []
    for r in body:
        c = cells(r, k)
        assert c == ["", "", ""] or all(re.fullmatch(r"[0-9]+", x) for x in c), (name, pid, r[0], c)
        present.append(c[0] != "")
    running[pid] = present

for pid in workers + leakies:
    if pid != gone:
        assert all(running[pid]), f"[{pid}] has empty cells while it ran: {running[pid]}"
ended = running[gone]
assert ended[0] and not ended[-1] and ended == sorted(ended, reverse=True), f"killed one: {ended}"
begun = running[late]
assert not begun[0] and begun[-1] and begun == sorted(begun), f"late one: {begun}"
k0, k1 = times["killed"]
l0, l1 = times["late"]
for e, (was, new) in enumerate(zip(ended, begun), start=1):
    if sampled(e) + 1.5 < k0: assert was, f"the killed worker is missing at {e} s"
    if sampled(e) - 0.5 > k1: assert not was, f"the killed worker is still there at {e} s"
    if sampled(e) + 1.5 < l0: assert not new, f"the late worker is there at {e} s, before it started"
    if sampled(e) - 0.5 > l1: assert new, f"the late worker is missing at {e} s"

# Threads as /proc has them; memory in KiB near /proc's, the peak never below the memory in use.
for k, (name, pid) in enumerate(instances):
    _, threads, rss, hwm = at_end.get(pid, figures[pid])
    for r in body:
        c = cells(r, k)
        if not c[0]:
            continue
        mem, peak, thr = map(int, c)
        assert thr == threads, f"{name} [{pid}] at {r[0]} s: {thr} threads, /proc says {threads}"
        assert peak >= mem, f"{name} [{pid}] at {r[0]} s: peak {peak} below {mem}"
        if name == worker:
            assert abs(mem - rss) <= 0.2 * rss, f"[{pid}] at {r[0]} s: {mem} KiB, /proc {rss}"
            assert abs(peak - hwm) <= 0.2 * hwm, f"[{pid}] at {r[0]} s: peak {peak} KiB, /proc {hwm}"
k = len(instances) - 1
mem = [int(cells(r, k)[0]) for r in body]
peak = [int(cells(r, k)[1]) for r in body]
assert mem == sorted(mem) and peak == sorted(peak), (mem, peak)
rate = (mem[-1] - mem[0]) / (len(mem) - 1)
assert 1024 <= rate <= 3072, f"the leaky child grows {rate:.0f} KiB a second, it touches 2048: {mem}"
assert mem[-1] <= at_end[leakies[0]][2] * 1.2 + 4096, (mem[-1], at_end[leakies[0]])

# The record file as before: its header, CR alone after each row, and the same figures, each
# row holding the groups of the instances that ran.
record = open(record_path, "rb").read()
assert not record.startswith(b"\xef\xbb\xbf") and b"\n" not in record and record.endswith(b"\r")
rrows = record.decode("utf-8").split("\r")[:-1]
rhead = "时间," + "".join(f"{n}({m}),"
                            for n in (worker, leaky) for m in ("内存使用", "内存高峰", "线程计数"))
assert rrows[0] == rhead, rrows[0]
assert len(rrows) - 1 == len(body), (len(rrows) - 1, len(body))
for rrow, r in zip(rrows[1:], body):
    rc = rrow.split(",")
    assert rc[-1] == "" and rc[0] == r[0], (rrow, r[0])
    groups = [tuple(rc[i:i + 3]) for i in range(1, len(rc) - 1, 3)]
    table_groups = [tuple(cells(r, k)) for k in range(len(instances)) if cells(r, k)[0]]
    assert groups[-1] == table_groups[-1], (r[0], groups[-1], table_groups[-1])
    assert Counter(groups[:-1]) == Counter(table_groups[:-1]), (r[0], rrow)

# pandas, with no options: the header as it stands, a plain index, NaN exactly where a cell is
# empty, and integer columns where an instance ran throughout.
df = pandas.read_csv(table_path)
assert list(df.columns) == head, list(df.columns)[:4]
assert isinstance(df.index, pandas.RangeIndex) and len(df) == len(body), df.index
assert df["经过秒数"].tolist() == list(range(1, len(body) + 1))
assert df["时刻"].tolist() == [r[1] for r in body]
for k, (name, pid) in enumerate(instances):
    for j, m in enumerate(METRICS):
        column = df[f"{name} [{pid}] {m}"]
        raw = [cells(r, k)[j] for r in body]
        assert column.isna().tolist() == [x == "" for x in raw], (name, pid, m, column.tolist())
        assert [int(v) for v in column.dropna()] == [int(x) for x in raw if x], (name, pid, m)
        if all(running[pid]):
            assert str(column.dtype) == "int64", (name, pid, m, column.dtype)
        if m == "线程计数":
            assert (column.dropna() == figures[pid][1]).all(), (name, pid, column.tolist())
print(f"ok: {len(body)} rows of {len(instances)} instances, the record's figures, pandas")
PY

# LibreOffice Calc, headless, with a profile of its own. Its CSV import reads the system's
# character set when not told otherwise, so the import options name UTF-8 (76) as a user picks
# it in the import dialog; the export writes UTF-8 with "," and '"'.
mkdir "$work/calc"
timeout 120 soffice -env:UserInstallation="file://$work/lo" --headless \
    --infilter="CSV:44,34,76,1" \
    --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir "$work/calc" "$table" \
    >"$work/soffice.log" 2>&1 || fail "soffice failed: $(cat "$work/soffice.log")"
calc=$work/calc/$(basename "$table")
[ -s "$calc" ] || fail "soffice wrote no CSV: $(cat "$work/soffice.log")"

/usr/bin/python3 - "$table" "$calc" <<'PY'
import csv, sys
table = list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))
calc = list(csv.reader(open(sys.argv[2], encoding="utf-8", newline="")))
assert calc[0] == table[0], f"Calc's first row: {calc[0][:3]}, the header: {table[0][:3]}"
assert len(calc) == len(table), (len(calc), len(table))
for i, (c, t) in enumerate(zip(calc, table)):
    assert len(c) == len(t), f"row {i}: Calc has {len(c)} cells, the table {len(t)}"
    wrong = [(h, a, b) for h, a, b in zip(table[0], c, t) if a != b]
    assert not wrong, f"row {i}: (heading, Calc, table) {wrong[:3]}"
print(f"ok: Calc reads {len(calc) - 1} rows, every figure under its heading")
PY

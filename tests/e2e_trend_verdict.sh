#!/usr/bin/env bash
# The recorder's verdict on real children: one leaks 1 MiB a second, one holds still. Five
# minutes of rows at 1 s (growth is called growing once it went on that long) flag the leaking
# one's memory as "持续增长" and nothing else; --summary-json writes the
# same verdicts as valid JSON; --fail-on-growth ends with status 3 and the record saved, and the
# same recording without it ends with 0.
# Usage: e2e_trend_verdict.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
source "$(dirname "$0")/fixtures/x11_session.sh"
source "$(dirname "$0")/fixtures/record_cli.sh"

leaking=$(unique_child_name)g
steady=$(unique_child_name)s
for name in "$leaking" "$steady"; do ln -s "$spinner" "$work/$name"; done
"$work/$leaking" 1 4096 1024 >"$work/leaking.out" &
pids+=($!)
"$work/$steady" 2 4096 >"$work/steady.out" &
pids+=($!)
for _ in $(seq 100); do
    grep -q ready "$work/leaking.out" && grep -q ready "$work/steady.out" && break
    sleep 0.05
done
grep -q ready "$work/leaking.out" && grep -q ready "$work/steady.out" || fail "children not ready"

# Both recordings at once, so that they see the same five minutes.
cd "$work"
rows=302
"$recorder" -i 1s -n "$rows" -m rss -m threads --fail-on-growth --summary-json flagged.json \
    -o flagged.csv "$leaking" "$steady" 2>flagged.err &
flagged_pid=$!
pids+=($flagged_pid)
"$recorder" -i 1s -n "$rows" -m rss --summary-json plain.json -o plain.csv "$leaking" "$steady" \
    2>plain.err &
plain_pid=$!
pids+=($plain_pid)
status=0
wait "$flagged_pid" || status=$?
[ "$status" -eq 3 ] || fail "--fail-on-growth ended with status $status: $(cat flagged.err)"
status=0
wait "$plain_pid" || status=$?
[ "$status" -eq 0 ] || fail "without --fail-on-growth the status is $status: $(cat plain.err)"

check_record flagged.csv "$leaking(内存使用),$leaking(线程计数),$steady(内存使用),$steady(线程计数)" "$rows" exact
check_record plain.csv "$leaking(内存使用),$steady(内存使用)" "$rows" exact

# The lines on standard error: the leaking memory alone keeps growing.
grep -q "^$leaking pid [0-9]*.* 内存使用：.*，斜率 +[0-9.]* MiB/h（95% 区间 .*）持续增长\$" flagged.err ||
    fail "the leaking child's memory is not flagged: $(cat flagged.err)"
grep -q "^$steady pid [0-9]*.* 内存使用：.*平稳\$" flagged.err ||
    fail "the steady child's memory is not called steady: $(cat flagged.err)"
[ "$(grep -c '持续增长$' flagged.err)" = 1 ] || fail "more than one line flagged: $(cat flagged.err)"
[ "$(grep -c '持续增长$' plain.err)" = 1 ] || fail "the plain run flags otherwise: $(cat plain.err)"

python3 - "$leaking" "$steady" "$rows" <<'PY'
import json, sys
leaking, steady, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
for path, metrics in (("flagged.json", {"rss", "threads"}), ("plain.json", {"rss"})):
    entries = json.load(open(path, encoding="utf-8"))
    seen = {(e["name"], e["metric"]["alias"]): e for e in entries}
    assert set(seen) == {(n, m) for n in (leaking, steady) for m in metrics}, (path, sorted(seen))
    for (name, metric), e in seen.items():
        assert e["rows"] == rows, (path, name, metric, e["rows"])
        growing = name == leaking and metric == "rss"
        assert e["verdict"]["code"] == ("growing" if growing else "steady"), (path, e)
        if growing:
            # 1 MiB a second is 3600 MiB an hour; the rows come on a shared machine's timer.
            assert 2400 < e["slope_per_hour"] < 4800, (path, e)
            assert 0 < e["interval_low_per_hour"] <= e["slope_per_hour"] <= e["interval_high_per_hour"], e
            assert e["last"] - e["first"] > 15, (path, e)
        else:
            assert e["slope_per_hour"] == 0 and e["min"] == e["max"], (path, e)
print("ok: the JSON summaries flag the leaking child's memory alone")
PY
echo "ok: --fail-on-growth ends with 3, the record saved; without it 0"

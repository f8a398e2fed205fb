#!/usr/bin/env bash
# The corpus evaluator fails, and says which, when the labels name a series or a table that the
# corpus does not hold, while it still judges the series it does hold.
#   trend_corpus_lacking.sh TREND_CORPUS LABELS
set -uo pipefail
evaluator=$1
labels=$2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$evaluator" "$labels" >"$out" 2>"$err"
status=$?
failed=0
expect() {
    if ! grep -qF -- "$2" "$1"; then
        echo "expected in $(basename "$1"): $2" >&2
        failed=1
    fi
}
if [ "$status" -ne 1 ]; then
    echo "exit status $status, expected 1" >&2
    failed=1
fi
expect "$err" "labels.csv:3: tv-idle [1] rss is not in ../trend_corpus/corpus.instances.csv"
expect "$err" "no-such.instances.csv"
# The series that is there is judged at every stopping point.
expect "$out" "3 labelled series"
expect "$out" "tv-idle ["
if [ "$failed" -ne 0 ]; then
    echo "--- stdout" >&2; cat "$out" >&2
    echo "--- stderr" >&2; cat "$err" >&2
fi
exit "$failed"

#!/usr/bin/env bash
# scripts/run.sh as a user runs it from a checkout: it sets up, configures, builds both programs
# (the window and tessvane-record beside it) and starts the window. The set-up and CMake are
# stand-ins that log what they are asked and make the targets asked for, so that the script's own
# steps are tested without installing packages or building the tree again.
# Usage: e2e_run_script.sh (further arguments are ignored)
set -euo pipefail
source_tree=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/run-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_tree/scripts/run.sh" "$work/tree/scripts/"
cat >"$work/tree/scripts/setup.sh" <<'SH'
#!/usr/bin/env bash
echo setup >>"$LOG"
SH
# cmake --build DIR --target T...: each target becomes DIR/T, a program that says it started.
cat >"$work/bin/cmake" <<'SH'
#!/usr/bin/env bash
echo "cmake $*" >>"$LOG"
[ "$1" = --build ] || exit 0
dir=$2
shift 2
[ "${1:-}" = --target ] || { echo "no --target" >&2; exit 1; }
shift
mkdir -p "$dir"
for target in "$@"; do
    printf '#!/bin/sh\necho "started %s $*" >>"$LOG"\n' "$target" >"$dir/$target"
    chmod +x "$dir/$target"
done
SH
chmod +x "$work/tree/scripts/setup.sh" "$work/tree/scripts/run.sh" "$work/bin/cmake"

export LOG=$work/log
cd /
PATH=$work/bin:$PATH "$work/tree/scripts/run.sh" || fail "run.sh: status $?, $(cat "$LOG")"
log=$(cat "$LOG")
for program in tessvane tessvane-record; do
    [ -x "$work/tree/build/$program" ] || fail "run.sh did not build $program: $log"
done
[ "$(head -n 1 "$LOG")" = setup ] || fail "run.sh did not set up first: $log"
[ "$(tail -n 1 "$LOG")" = "started tessvane " ] || fail "run.sh did not start the window: $log"
echo "ok: run.sh sets up, builds tessvane and tessvane-record, and starts tessvane"

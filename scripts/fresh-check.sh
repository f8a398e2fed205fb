#!/usr/bin/env bash
# The rehearsal of CI to run before stopping: clones HEAD (what is committed, nothing else) into a
# temporary folder, with ../shared beside it as CI has, and runs .ci/run there with an empty home
# and the environment cut to what CI gives; then tells how long each phase took. The log is kept
# in this checkout as fresh-check.log (not in /tmp, where a test run beside it would count it).
# Usage: scripts/fresh-check.sh [--cores N]   (N processors only, as on a smaller CI machine)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

cores=
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=${2:?--cores needs a number}; shift 2 ;;
        *) echo "usage: scripts/fresh-check.sh [--cores N]" >&2; exit 2 ;;
    esac
done
pin=()
if [ -n "$cores" ]; then
    [[ $cores =~ ^[1-9][0-9]*$ ]] || { echo "--cores takes a number, not $cores" >&2; exit 2; }
    pin=(taskset -c "0-$((cores - 1))")
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-fresh.XXXXXX")
# A checkout others may enter, as CI's is: some tests run the programs as another user.
chmod 0755 "$root"
log=$source/fresh-check.log
trap 'rm -rf "$root"' EXIT
git clone --quiet --no-hardlinks "$source" "$root/main"
[ -d "$source/../shared" ] && ln -s "$(cd "$source/../shared" && pwd -P)" "$root/shared"
mkdir -m 0700 "$root/home"

echo "fresh-check: $(git -C "$root/main" log --oneline -1) in $root/main, log in $log"
start=$SECONDS
status=0
(cd "$root/main" && env -i HOME="$root/home" USER="$(id -un)" LOGNAME="$(id -un)" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin SHELL=/bin/bash \
    LANG=C.UTF-8 "${pin[@]}" bash .ci/run) >"$log" 2>&1 || status=$?

echo "fresh-check: phases (seconds):"
sed -n 's/^== phase \(.*\): \([0-9]*\) s$/  \1 \2/p' "$log"
echo "  all $((SECONDS - start))"
if [ "$status" -ne 0 ]; then
    echo "fresh-check: FAILED with status $status; the end of $log:" >&2
    tail -n 60 "$log" >&2
    exit "$status"
fi
echo "fresh-check: passed"

# Sourced by the scripts that build and test: a temporary folder of the run's own, TMPDIR for all
# it starts, removed at the end; a listing of the real home and /tmp taken first, and checked at
# the end for anything the run left there; the time each phase took.

run_phases=()
run_started=$SECONDS
# What the scripts started that must go before the check: each a command, run in order.
run_cleanups=()

# Runs `phase NAME COMMAND...` and notes how long it took.
phase() {
    local name=$1 start=$SECONDS
    shift
    echo "== phase $name"
    "$@"
    run_phases+=("$name $((SECONDS - start))")
    echo "== phase $name: $((SECONDS - start)) s"
}

run_folders_end() {
    local status=$?
    set +e
    local c
    for c in "${run_cleanups[@]}"; do "$c"; done
    # The run's own folder is held until it is removed, after the check. A run inside another
    # (test-windows.sh from test.sh) leaves the check to the outer one, which sees all.
    if [ "$status" -eq 0 ] && [ "$run_nested" -eq 0 ]; then
        TESSVANE_REAL_HOME=$run_home bash "$run_source/tests/fixtures/leftovers.sh" check \
            "$run_tmp/listing" || status=1
    fi
    rm -rf "$run_tmp"
    local p
    for p in "${run_phases[@]}"; do echo "phase time: ${p% *} ${p##* } s"; done
    echo "phase time: all $((SECONDS - run_started)) s"
    exit "$status"
}

run_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
run_nested=0
[ -n "${TESSVANE_IN_RUN:-}" ] && run_nested=1
export TESSVANE_IN_RUN=1
run_home=$HOME
# Under /tmp itself, whatever TMPDIR says: users other than the caller must reach what the tests
# put there, as they reach /tmp; the pid says the run is still going.
run_tmp=$(mktemp -d /tmp/tessvane-run.XXXXXX)
chmod 0755 "$run_tmp"
echo $$ >"$run_tmp/pid"
TESSVANE_REAL_HOME=$run_home bash "$run_source/tests/fixtures/leftovers.sh" list \
    >"$run_tmp/listing"
export TMPDIR=$run_tmp
trap run_folders_end EXIT

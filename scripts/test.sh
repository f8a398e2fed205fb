#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors,
# and runs every test; then cross-builds for Windows and runs the Windows tests under Wine. The
# tests run side by side (as many as there are processors, at least two), each with folders of
# its own, and the Windows build is made beside the Linux tests; at the end the real home and /tmp
# are checked for anything they left, and the time of each phase is told. Arguments go to both
# ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/run_folders.sh

jobs=$(nproc)
[ "$jobs" -ge 2 ] || jobs=2
phase setup scripts/setup.sh
phase linux-build bash -c 'cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTESSVANE_SANITIZE=ON -DTESSVANE_WERROR=ON && cmake --build build-asan'
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# Most of the Linux tests wait on the clock (a five-minute recording among them): the Windows
# build is made meanwhile, beneath them, at the lowest priority.
windows_log=$TMPDIR/windows-build.log
# A session of its own, so that a failure here ends the compilers with it.
TESSVANE_WINDOWS_BUILD_ONLY=1 setsid nice -n 19 bash scripts/test-windows.sh >"$windows_log" 2>&1 &
windows_build=$!
end_windows_build() {
    kill -- "-$windows_build" 2>/dev/null || return 0
    wait "$windows_build" 2>/dev/null
}
run_cleanups+=(end_windows_build)
phase linux-tests ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"
windows_built=0
wait "$windows_build" || windows_built=$?
cat "$windows_log"
[ "$windows_built" -eq 0 ] || { echo "FAIL: the Windows build, status $windows_built" >&2; exit 1; }
TESSVANE_TEST_JOBS=$jobs phase windows bash scripts/test-windows.sh "$@"

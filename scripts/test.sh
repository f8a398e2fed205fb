#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors,
# and runs every test; then cross-builds for Windows and runs the Windows tests under Wine. The
# tests run side by side (as many as there are processors, at least two), each with folders of
# its own; at the end the real home and /tmp are checked for anything they left, and the time of
# each phase is told. Arguments go to both ctest runs.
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
phase linux-tests ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"
TESSVANE_TEST_JOBS=$jobs phase windows bash scripts/test-windows.sh "$@"

#!/usr/bin/env bash
# Cross-builds the core, tessvane-record and their tests for 64-bit Windows with mingw-w64, and
# runs the tests under Wine in a fresh prefix, side by side ($TESSVANE_TEST_JOBS at once, else
# as many as there are processors, at least two; those that share the display take turns).
# Installs what is missing (Debian 12, apt-get as root or through sudo). Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/run_folders.sh
source scripts/wine_prefix.sh

phase windows-setup scripts/setup.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine64 \
    googletest libcli11-dev xvfb x11-utils xdotool fonts-wqy-microhei

build=${TESSVANE_WINDOWS_BUILD:-build-win}
phase windows-build bash -c "cmake -S . -B '$build' -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
    -DTESSVANE_WITH_QT=OFF -DTESSVANE_WERROR=ON && cmake --build '$build'"

# With TESSVANE_WINDOWS_BUILD_ONLY=1 it stops here: scripts/test.sh builds meanwhile.
[ "${TESSVANE_WINDOWS_BUILD_ONLY:-0}" = 1 ] && exit 0

# A prefix of its own, made before the tests so that its first start's noise and seconds fall
# on no test, and a server kept up meanwhile so that each program starts in milliseconds. The
# Win32 windows' tests create real windows, which Wine's user32 puts on an X display: always one
# of their own, of a stated size, not whatever the caller's display is.
wine_prefix_begin 1024x768
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
# Its streams go elsewhere, or it would hold this script's pipe open after the script ends.
"$server" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1
# Wine's desktop process ends with the last window and starts again, for seconds, with the
# next: a window kept open meanwhile keeps it up for the windows' tests.
"$wine" notepad </dev/null >/dev/null 2>&1 &

# Now and then Wine fails to start a program at all (no output, a status of its own); a test
# that fails so is run once more rather than failing the suite on Wine's account.
jobs=${TESSVANE_TEST_JOBS:-$(nproc)}
[ "$jobs" -ge 2 ] || jobs=2
phase windows-tests ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 \
    -j "$jobs" "$@"

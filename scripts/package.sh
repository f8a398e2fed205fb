#!/usr/bin/env bash
# Builds the packages into dist/: the Debian package (a Release build without tests or
# benchmarks, installed under /usr by CPack, its Depends computed from the shared libraries), and
# for 64-bit Windows an installer (NSIS) and a zip of the same files, from a Release cross build
# with mingw-w64. The Windows package holds tessvane-record.exe and, where the build made it,
# tessvane.exe. TESSVANE_PACKAGE_BUILD and TESSVANE_PACKAGE_WINDOWS_BUILD name the build folders
# (default build-package and build-package-win).
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package.sh: $*" >&2; exit 1; }
scripts/setup.sh
build=${TESSVANE_PACKAGE_BUILD:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVANE_TESTS=OFF \
    -DTESSVANE_BENCH=OFF
cmake --build "$build"
mkdir -p dist
# A package of another version left there would be taken for this one.
rm -f dist/tessvane_*.deb dist/tessvane-*-win64-setup.exe dist/tessvane-*-win64.zip
(cd "$build" && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb

# The Windows package has the Debian package's version, which CPack took from the project.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"

scripts/setup.sh cmake ninja-build g++-mingw-w64-x86-64-posix libcli11-dev nsis
winbuild=${TESSVANE_PACKAGE_WINDOWS_BUILD:-build-package-win}
cmake -S . -B "$winbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTESSVANE_WITH_QT=OFF -DTESSVANE_TESTS=OFF -DTESSVANE_BENCH=OFF
cmake --build "$winbuild"
title=$(sed -n 's/^TESSVANE_APP_TITLE:STRING=//p' "$winbuild/CMakeCache.txt")
[ -n "$title" ] || fail "no TESSVANE_APP_TITLE in $winbuild/CMakeCache.txt"

# Which programs go in is decided by what the build made: the recorder always, the window
# program where this source tree builds it for Windows. The last package's copies go first.
rm -rf "$winbuild/package"
record=$winbuild/tessvane-record.exe
[ -f "$record" ] || fail "the Windows build made no $record"
mapfile -t windowed < <(find "$winbuild" -name tessvane.exe -not -path '*/CMakeFiles/*')
[ "${#windowed[@]}" -le 1 ] || fail "several tessvane.exe in $winbuild: ${windowed[*]}"

name=tessvane-$version-win64
stage=$winbuild/package/$name
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/tessvane-record.exe" "$record"
nsis_defines=()
if [ "${#windowed[@]}" -eq 1 ]; then
    x86_64-w64-mingw32-strip -o "$stage/tessvane.exe" "${windowed[0]}"
    nsis_defines+=(-DWINDOW_PROGRAM)
fi
# Lines end in CR LF, as Notepad before Windows 10 needs; LICENSE.txt opens with a double-click.
sed 's/$/\r/' README.md >"$stage/README.md"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"

# A warning (a file or a define gone missing, say) fails the build as an error does.
nsis_log=$(makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DAPP_TITLE="$title" \
    -DSTAGE="$PWD/$stage" -DOUTFILE="$PWD/dist/$name-setup.exe" "${nsis_defines[@]}" \
    data/windows/tessvane.nsi 2>&1) || fail "makensis on data/windows/tessvane.nsi: $nsis_log"
cmake -E chdir "$winbuild/package" cmake -E tar cf "$PWD/dist/$name.zip" --format=zip "$name"
ls "dist/$name-setup.exe" "dist/$name.zip"

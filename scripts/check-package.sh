#!/usr/bin/env bash
# Builds the packages. The Debian package: checked with lintian, its file list and Depends,
# installed with apt-get and its programs run once. It installs into the system, so it is meant
# for a throw-away machine such as CI's; run as root. The Windows installer: installed silently
# in a fresh Wine prefix, its files, Start-menu entry and uninstall key checked, its programs run
# from where it put them, then uninstalled silently, leaving nothing; and the zip unpacked and
# its recorder run. Like the tests, it keeps to a home, TMPDIR, prefix and display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/run_folders.sh
source scripts/wine_prefix.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

phase package-build bash -c 'bash scripts/package.sh >/dev/null'
check_started=$SECONDS
bash scripts/setup.sh lintian
deb=$(ls dist/tessvane_*_amd64.deb | head -n 1)
[ -f "$deb" ] || fail "no package in dist/"
# Debian's own checks: any error or warning fails (notes and pedantic hints do not).
lintian --fail-on error,warning "$deb" || fail "lintian: $deb"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/tessvane ./usr/bin/tessvane-record \
    ./usr/share/applications/io.tessvane.Tessvane.desktop \
    ./usr/share/icons/hicolor/scalable/apps/io.tessvane.Tessvane.svg \
    ./usr/share/metainfo/io.tessvane.Tessvane.metainfo.xml ./usr/share/doc/tessvane/copyright \
    ./usr/share/doc/tessvane/changelog.gz ./usr/share/man/man1/tessvane.1.gz \
    ./usr/share/man/zh_CN/man1/tessvane-record.1.gz; do
    grep -qx "$f" <<<"$files" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in fonts-wqy-microhei qt6-translations-l10n libqt6widgets6 libc6; do
    grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
# The chart paints itself: Qt Charts is no longer loaded, and no longer installed with it.
! grep -q libqt6charts6 <<<"$depends" || fail "Depends still names libqt6charts6: $depends"
for field in Package Version Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# The same version installed before would be kept as it is: this build's files go in again.
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --reinstall "./$deb" >/dev/null
built=$(mktemp -d "$TMPDIR/deb.XXXXXX")
dpkg-deb -x "$deb" "$built"
for f in usr/bin/tessvane usr/bin/tessvane-record; do
    cmp -s "$built/$f" "/$f" || fail "the installed /$f is not the one in $deb"
done
/usr/bin/tessvane --version | grep -q 2004 || fail "installed tessvane --version"
/usr/bin/tessvane-record --help | grep -q -- '--interval' || fail "installed tessvane-record --help"
# Read whole: a reader that stops at its first line would end the list with SIGPIPE.
listed=$(/usr/bin/tessvane-record --list) || fail "installed tessvane-record --list exited with status $?"
[ -n "$listed" ] || fail "installed tessvane-record --list listed nothing"
echo "ok: $deb installed; Depends: $depends"

bash scripts/setup.sh wine64 xvfb x11-utils
version=$(dpkg-deb -f "$deb" Version)
setup=dist/tessvane-$version-win64-setup.exe
zip=dist/tessvane-$version-win64.zip
[ -f "$setup" ] || fail "no Windows installer $setup of the Debian package's version"
[ -f "$zip" ] || fail "no Windows zip $zip of the Debian package's version"
# The title the Windows build was configured with names the program in the system's list.
winbuild=${TESSVANE_PACKAGE_WINDOWS_BUILD:-build-package-win}
[ -f "$winbuild/CMakeCache.txt" ] || fail "no Windows build in $winbuild"
title=$(sed -n 's/^TESSVANE_APP_TITLE:STRING=//p' "$winbuild/CMakeCache.txt")
[ -n "$title" ] || fail "no TESSVANE_APP_TITLE in $winbuild/CMakeCache.txt"

unpacked=$(mktemp -d "$TMPDIR/package-zip.XXXXXX")
window_pid=
end_window() {
    if [ -n "$window_pid" ]; then
        kill -9 "$window_pid" 2>/dev/null || true
        wait "$window_pid" 2>/dev/null || true
    fi
}
run_cleanups+=(end_window)
# The window program needs a display from the prefix's first start on: the desktop process that
# wineboot starts serves every later window, and one started without a display has none.
wine_prefix_begin 1280x1024
# No menu entries on this machine for what is installed into the prefix.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
# Wine programs by their absolute paths, each bounded in time so that a hang fails the check.
run() { timeout 60 "$wine" "$@"; }

# The zip says which programs the build made; the installer must put the same ones in place.
top=tessvane-$version-win64
cmake -E chdir "$unpacked" cmake -E tar xf "$PWD/$zip" || fail "$zip cannot be unpacked"
programs=(tessvane-record.exe)
[ -f "$unpacked/$top/tessvane.exe" ] && programs+=(tessvane.exe)
zipped=$(cd "$unpacked" && find . -mindepth 1 | sort)
wanted=$(printf './%s\n' "$top" "$top/README.md" "$top/LICENSE.txt" "${programs[@]/#/$top/}" | sort)
[ "$zipped" = "$wanted" ] || fail "$zip holds $(tr '\n' ' ' <<<"$zipped"), not $(tr '\n' ' ' <<<"$wanted")"

[ "${#programs[@]}" -eq 2 ] && bash scripts/setup.sh xdotool
"$server" -p </dev/null >/dev/null 2>&1
run wineboot -i >/dev/null 2>&1 || fail "a Wine prefix could not be made in $WINEPREFIX"

run "$PWD/$setup" /S || fail "the silent install ($setup /S) exited with status $?"
folder="$WINEPREFIX/drive_c/Program Files/Tessvane"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tessvane"
for f in "${programs[@]}" README.md LICENSE.txt uninstall.exe; do
    [ -f "$folder/$f" ] || fail "the installer put no $f into C:\\Program Files\\Tessvane"
done
[ -e "$folder/tessvane.exe" ] && [ "${#programs[@]}" -eq 1 ] &&
    fail "the installer put tessvane.exe in place, but the zip has none"
for f in "${programs[@]}"; do
    cmp -s "$folder/$f" "$unpacked/$top/$f" || fail "the installed $f is not the zip's"
done
# A shortcut keeps its target as ANSI text and its arguments as UTF-16.
lnk=$menu/tessvane-record.lnk
[ -f "$lnk" ] || fail "no Start-menu entry $lnk"
grep -qxF 'C:\windows\system32\cmd.exe' <<<"$(strings "$lnk")" || fail "$lnk does not start cmd.exe"
grep -qF '"C:\Program Files\Tessvane\tessvane-record.exe" --help' <<<"$(strings -el "$lnk")" ||
    fail "$lnk does not run the installed tessvane-record.exe --help"
if [ "${#programs[@]}" -eq 2 ]; then
    lnk=$menu/$title.lnk
    [ -f "$lnk" ] || fail "no Start-menu entry $lnk"
    grep -qxF 'C:\Program Files\Tessvane\tessvane.exe' <<<"$(strings "$lnk")" ||
        fail "$lnk does not start the installed tessvane.exe"
fi

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessvane'
values=$(run reg query "$key" 2>/dev/null | tr -d '\r') || fail "no uninstall key $key"
expect_value() {
    grep -qxF "    $1    $2    $3" <<<"$values" || fail "$key: $1 is not $2 \"$3\": $values"
}
expect_value DisplayVersion REG_SZ "$version"
expect_value InstallLocation REG_SZ 'C:\Program Files\Tessvane'
expect_value UninstallString REG_SZ '"C:\Program Files\Tessvane\uninstall.exe"'
expect_value QuietUninstallString REG_SZ '"C:\Program Files\Tessvane\uninstall.exe" /S'
# reg query writes in the OEM code page, which has no Chinese here; reg export writes UTF-16.
run reg export "$key" 'C:\uninstall-key.reg' >/dev/null 2>&1 || fail "reg export $key failed"
exported=$(iconv -f UTF-16 -t UTF-8 "$WINEPREFIX/drive_c/uninstall-key.reg" | tr -d '\r') ||
    fail "the export of $key is not UTF-16"
grep -qxF "\"DisplayName\"=\"$title\"" <<<"$exported" || fail "$key: DisplayName is not \"$title\""
rm "$WINEPREFIX/drive_c/uninstall-key.reg"

out=$(run "$folder/tessvane-record.exe" --version 2>&1) ||
    fail "installed tessvane-record.exe --version exited with status $?: $out"
grep -q "$version" <<<"$out" || fail "installed tessvane-record.exe --version: $out"
out=$(run "$folder/tessvane-record.exe" --help 2>&1) ||
    fail "installed tessvane-record.exe --help exited with status $?: $out"
grep -q -- '--interval' <<<"$out" || fail "installed tessvane-record.exe --help: $out"
out=$(run "$folder/tessvane-record.exe" --list 2>&1) ||
    fail "installed tessvane-record.exe --list exited with status $?: $out"
grep -qi 'explorer\|services' <<<"$out" || fail "installed tessvane-record.exe --list: $out"

# The window program, where packaged: it passes by answering --version or, if it takes no such
# option, by showing a window of its own; the window is then closed by ending the program.
window_result=
if [ "${#programs[@]}" -eq 2 ]; then
    "$wine" "$folder/tessvane.exe" --version >"$unpacked/window.out" 2>&1 &
    window_pid=$!
    for _ in $(seq 60); do
        kill -0 "$window_pid" 2>/dev/null || break
        if xdotool search --onlyvisible --pid "$window_pid" >/dev/null 2>&1; then
            window_result="showed a window"
            break
        fi
        sleep 0.25
    done
    if [ -n "$window_result" ]; then
        kill "$window_pid"
        wait "$window_pid" 2>/dev/null || true
    elif kill -0 "$window_pid" 2>/dev/null; then
        fail "installed tessvane.exe --version neither answered nor showed a window in 15 s"
    else
        wait "$window_pid" ||
            fail "installed tessvane.exe --version exited with status $?:" \
                "$(cat "$unpacked/window.out")"
        grep -q "$version" "$unpacked/window.out" ||
            fail "installed tessvane.exe --version neither showed a window nor told the version" \
                "$version: $(cat "$unpacked/window.out")"
        window_result="answered --version"
    fi
    window_pid=
    window_result=", tessvane.exe $window_result"
fi

# The uninstaller runs from a copy of itself in the temporary folder, so it returns at once: what
# it removes is waited for.
run "$folder/uninstall.exe" /S ||
    fail "the silent uninstall (uninstall.exe /S) exited with status $?"
for _ in $(seq 120); do
    [ -e "$folder" ] || [ -e "$menu" ] || break
    sleep 0.25
done
[ ! -e "$folder" ] || fail "the uninstaller left $folder: $(ls -A "$folder")"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder $menu"
run reg query "$key" >/dev/null 2>&1 && fail "the uninstaller left the key $key"
left=$(find "$WINEPREFIX/drive_c" -iname '*tessvane*')
[ -z "$left" ] || fail "the uninstaller left $left"

out=$(run "$unpacked/$top/tessvane-record.exe" --version 2>&1) ||
    fail "tessvane-record.exe --version from the zip exited with status $?: $out"
grep -q "$version" <<<"$out" || fail "tessvane-record.exe --version from the zip: $out"
echo "ok: $setup installed, run (${programs[*]}$window_result) and uninstalled under Wine;" \
    "$zip unpacked and run"
run_phases+=("package-checks $((SECONDS - check_started))")

#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a desktop user and an administrator
# get: the desktop entry and the AppStream metadata validate, the icon is where the id says, and
# the installed programs answer --version and --help without a display.
# Usage: install_tree.sh <build-dir>
set -euo pipefail
build=$(readlink -f "$1")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 ||
    { cat "$stage.log" >&2; rm -f "$stage.log"; fail "cmake --install failed"; }
rm -f "$stage.log"
id=io.tessvane.Tessvane
root=$stage/usr
for f in bin/tessvane bin/tessvane-record share/applications/$id.desktop \
    share/icons/hicolor/scalable/apps/$id.svg share/metainfo/$id.metainfo.xml \
    share/man/man1/tessvane.1.gz share/man/man1/tessvane-record.1.gz \
    share/man/zh_CN/man1/tessvane.1.gz share/man/zh_CN/man1/tessvane-record.1.gz \
    share/doc/tessvane/copyright share/doc/tessvane/changelog.gz; do
    [ -e "$root/$f" ] || fail "not installed: $f"
done
# Its hints (such as two main categories, which put the entry in the menu twice) exit 0.
validation=$(desktop-file-validate "$root/share/applications/$id.desktop" 2>&1) ||
    fail "desktop entry: $validation"
[ -z "$validation" ] || fail "desktop entry: $validation"
for page in man1/tessvane man1/tessvane-record zh_CN/man1/tessvane zh_CN/man1/tessvane-record; do
    program=${page##*/}
    zcat "$root/share/man/$page.1.gz" | grep -q "^\.TH ${program^^}" ||
        fail "$page.1.gz is not the manual page of $program"
done
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" >/dev/null ||
    fail "AppStream metadata"
grep -qx 'Exec=tessvane' "$root/share/applications/$id.desktop" || fail "Exec line"
! grep -q '^MimeType=' "$root/share/applications/$id.desktop" || fail "claims file types"

out=$(env -u DISPLAY QT_QPA_PLATFORM= "$root/bin/tessvane" --version) || fail "tessvane --version"
echo "$out" | grep -q '2004' || fail "tessvane --version printed: $out"
env -u DISPLAY "$root/bin/tessvane" --help | grep -q -- '--chart' || fail "tessvane --help"
status=0
env -u DISPLAY "$root/bin/tessvane" --no-such-option 2>"$stage/err" || status=$?
[ "$status" -eq 2 ] || fail "an unknown option exits $status, not 2"
[ -s "$stage/err" ] || fail "an unknown option says nothing"
"$root/bin/tessvane-record" --help | grep -q -- '--interval' || fail "tessvane-record --help"
echo "ok: installed tree under $stage"

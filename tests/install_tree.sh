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
# The help is Chinese throughout, and tells what a user needs beyond the window: the recorder
# without a display, the exit statuses, where journals are kept.
help=$(env -u DISPLAY XDG_STATE_HOME=/srv/state LANG=C.UTF-8 "$root/bin/tessvane" --help) ||
    fail "tessvane --help"
for part in 用法 --chart --export tessvane-record 退出状态 '  2  ' /srv/state/tessvane 恢复文件; do
    grep -qF -- "$part" <<<"$help" || fail "tessvane --help does not say “$part”: $help"
done
! grep -qiE 'usage|options|displays|help on|version information' <<<"$help" ||
    fail "English in tessvane --help: $help"
# Every wrong argument: status 2, a Chinese reason, no English from a parser.
while IFS= read -r args; do
    read -r -a argv <<<"$args"
    status=0
    env -u DISPLAY LANG=C.UTF-8 "$root/bin/tessvane" "${argv[@]}" >/dev/null 2>"$stage/err" || status=$?
    [ "$status" -eq 2 ] || fail "tessvane $args exits $status, not 2"
    grep -qF 命令行参数有误 "$stage/err" || fail "tessvane $args says: $(cat "$stage/err")"
    # The argument quoted back is the user's own text.
    ! sed 's/“[^”]*”//g' "$stage/err" | grep -qiE 'unknown|missing|option|value' ||
        fail "English for tessvane $args: $(cat "$stage/err")"
done <<'ARGS'
--no-such-option
-x
--chart a.csv --export
--export x.png
--chart a.csv b.csv
--chart a.csv --chart b.csv
ARGS
"$root/bin/tessvane-record" --help | grep -q -- '--interval' || fail "tessvane-record --help"
echo "ok: installed tree under $stage"

#!/usr/bin/env bash
# tessvane where there is no display (a server reached by ssh, a CI job): an export draws its
# picture offscreen by itself, and the window says in Chinese that it cannot open, with status 1,
# where Qt would abort with English words. Qt's English note of an unset XDG_RUNTIME_DIR shows in
# neither case.
# Usage: e2e_no_display.sh <tessvane> [ignored]
set -euo pipefail
app=$(readlink -f "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/no-display.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
printf '时间,a.exe(内存使用),a.exe(线程计数),\r1,3000,7,\r2,3100,8,\r' >"$work/k.csv"

# Runs the program without any display, with the rest as its environment's additions and its
# arguments after "--"; sets rc and err.
bare() {
    local extra=()
    while [ "$1" != -- ]; do
        extra+=("$1")
        shift
    done
    shift
    rc=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR LANG=C.UTF-8 \
        LC_ALL=C.UTF-8 "${extra[@]}" timeout 60 "$app" "$@" >"$work/out" 2>"$work/err" </dev/null ||
        rc=$?
    err=$(cat "$work/err")
}

for picture in k.png k.svg; do
    bare -- --chart "$work/k.csv" --export "$work/$picture"
    [ "$rc" -eq 0 ] || fail "export to $picture without a display: status $rc, $err"
    [ -s "$work/$picture" ] || fail "export to $picture without a display wrote nothing"
    [ -z "$err" ] || fail "export to $picture without a display said: $err"
done
[ "$(head -c 8 "$work/k.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "the picture is no PNG"
echo "ok: an export without a display draws offscreen and says nothing"

# The window: without any display, with a platform named that cannot start, with a display
# named that is not there. Each is told in Chinese alone, without Qt's lines.
for case in "--" "-- --chart $work/k.csv" "QT_QPA_PLATFORM=xcb --" "DISPLAY=:4711 --"; do
    read -r -a words <<<"$case"
    bare "${words[@]}"
    [ "$rc" -eq 1 ] || fail "the window without a display ($case): status $rc, $err"
    grep -qF "无法打开窗口：没有可用的图形显示" <<<"$err" && grep -qF tessvane-record <<<"$err" ||
        fail "the window without a display ($case) said: $err"
    ! grep -qE 'qt\.|Qt|XDG_RUNTIME_DIR|Aborted' <<<"$err" ||
        fail "the window without a display ($case) let Qt's words through: $err"
done
echo "ok: the window without a display: status 1, $(head -n 1 "$work/err")"

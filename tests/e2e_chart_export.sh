#!/usr/bin/env bash
# "tessvane --chart FILE --export IMAGE.png" as a user runs it: a small record becomes a real PNG
# whose lines are there (coloured pixels, none for a record without rows), one set of title,
# panels and list per name, stacked; --name, --metric and --size choose what is drawn, a name
# ending in .svg gives SVG; and every way it can fail on a user's machine (no such file, not a
# record, a file the user may not read, a folder the user may not write, a full disk, a size or a
# name it cannot draw) says why in Chinese, leaves no picture and exits non-zero.
# Usage: e2e_chart_export.sh <tessvane> <tvspinner>
set -euo pipefail
app=$(readlink -f "$1")

source "$(dirname "$0")/fixtures/x11_session.sh"
full=$work/full
trap 'mountpoint -q "$full" && umount "$full"; cleanup' EXIT
chmod 755 "$work"

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8

# Two names, one instance of each: a climbing memory line and a thread line for each.
python3 - "$work/small.csv" "$work/header.csv" <<'PY'
import sys
head = "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r"
rows = "".join(f"{t},{3000 + 40 * t},{7 + t % 3},{2000 + 9 * t},3,\r"
               for t in range(1, 301))
open(sys.argv[1], "wb").write((head + rows).encode())
open(sys.argv[2], "wb").write(head.encode())
PY

# Runs the export as $1 (root or nobody) with the rest as arguments; sets rc and err.
run_as() {
    local who=$1
    shift
    rc=0
    if [ "$who" = nobody ] && [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$app" "$@" \
            >"$work/out" 2>"$work/err" || rc=$?
    else
        "$app" "$@" >"$work/out" 2>"$work/err" || rc=$?
    fi
    err=$(cat "$work/err")
}

run_as root --chart "$work/small.csv" --export "$work/small.png"
[ "$rc" -eq 0 ] || fail "export of a small record: status $rc, $err"
[ "$(head -c 8 "$work/small.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "the picture is no PNG"
read -r width height lines < <(coloured_pixels "$work/small.png")
[ "$width" -ge 800 ] && [ "$height" -ge 400 ] || fail "picture of ${width}x$height"
[ "$lines" -ge 2000 ] || fail "only $lines coloured pixels: the lines are missing"

# Every name by default, one set of 1200x700 each, one below the other.
[ "$width" -eq 1200 ] && [ "$height" -eq 1400 ] || fail "two names by default: ${width}x$height"

# The size of one name's set; a second name doubles the height.
run_as root --chart "$work/small.csv" --export "$work/one.png" --name a.exe --size 800x500
[ "$rc" -eq 0 ] || fail "export of one name: status $rc, $err"
read -r one_width one_height _ < <(coloured_pixels "$work/one.png")
run_as root --chart "$work/small.csv" --export "$work/two.png" --name b.exe --name=a.exe \
    --size=800x500
[ "$rc" -eq 0 ] || fail "export of two names: status $rc, $err"
read -r two_width two_height _ < <(coloured_pixels "$work/two.png")
[ "$one_width" -ge 800 ] && [ "$one_height" -eq 500 ] || fail "one set: ${one_width}x$one_height"
[ "$two_width" -ge 800 ] && [ "$two_height" -eq $((2 * one_height)) ] ||
    fail "two sets: ${two_width}x$two_height, one is ${one_width}x$one_height"
echo "ok: --size 800x500 gives ${one_width}x$one_height a name, ${two_width}x$two_height for two"

# The texts an SVG draws, run together in the order drawn, after checking that it parses.
svg_texts() {
    /usr/bin/python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print("".join("".join(e.itertext()) for e in root.iter("{http://www.w3.org/2000/svg}text")))
PY
}
run_as root --chart "$work/small.csv" --export "$work/both.SVG"
[ "$rc" -eq 0 ] || fail "export as SVG: status $rc, $err"
head -c 5 "$work/both.SVG" | grep -q '<?xml' || fail "the .SVG picture is no SVG"
texts=$(svg_texts "$work/both.SVG") || fail "the SVG does not parse"
for want in "a.exe（small.csv）" "b.exe（small.csv）" "a.exe #1" "b.exe #1" 内存使用 线程计数; do
    grep -qF "$want" <<<"$texts" || fail "the SVG lacks “$want”"
done
echo "ok: an SVG holds both names' titles and lines"

# --metric limits the lines to those of the metrics named, as tessvane-record names them.
run_as root --chart "$work/small.csv" --export "$work/threads.svg" --name a.exe --metric threads
[ "$rc" -eq 0 ] || fail "export of threads: status $rc, $err"
texts=$(svg_texts "$work/threads.svg")
grep -qF "线程计数" <<<"$texts" && ! grep -qF "内存使用" <<<"$texts" && ! grep -qF "b.exe" <<<"$texts" ||
    fail "--metric threads --name a.exe drew: $texts"
echo "ok: --metric threads --name a.exe draws a.exe's thread line alone"

# A size it cannot draw, a metric or a name the record does not have: the reason, status 1, no
# picture.
for size in 800 100x500 800x10001 0x0 -800x500 800x500x2 800X; do
    run_as root --chart "$work/small.csv" --export "$work/bad.png" --size "$size"
    [ "$rc" -eq 1 ] && grep -qF -- "--size：图片尺寸“$size”" <<<"$err" &&
        grep -qF "200 到 10000" <<<"$err" || fail "--size “$size”: status $rc, $err"
    [ ! -e "$work/bad.png" ] || fail "--size “$size” left a picture"
done
echo "ok: a size out of bounds or not WxH: status 1, $err"
run_as root --chart "$work/small.csv" --export "$work/bad.png" --name a.exe --name c.exe
[ "$rc" -eq 1 ] && grep -qF "没有进程名“c.exe”" <<<"$err" && grep -qF "“a.exe”、“b.exe”" <<<"$err" ||
    fail "--name c.exe: status $rc, $err"
[ ! -e "$work/bad.png" ] || fail "an unknown name left a picture"
echo "ok: an unknown name: status 1, $err"
run_as root --chart "$work/small.csv" --export "$work/bad.png" --metric cpu
[ "$rc" -eq 1 ] && grep -qF "未知的监视指标“cpu”" <<<"$err" || fail "--metric cpu: status $rc, $err"
[ ! -e "$work/bad.png" ] || fail "an unknown metric left a picture"
# Without --export they say nothing of a picture: a wrong argument.
for option in --name=a.exe --metric=rss --size=800x500; do
    run_as root --chart "$work/small.csv" "$option"
    [ "$rc" -eq 2 ] && grep -qF "只能与 --export 一起使用" <<<"$err" || fail "$option alone: status $rc, $err"
done
echo "ok: --name, --metric and --size without --export are wrong arguments"

run_as root --chart "$work/header.csv" --export "$work/header.png"
[ "$rc" -eq 0 ] || fail "export of a record without rows: status $rc, $err"
read -r _ _ empty < <(coloured_pixels "$work/header.png")
[ "$empty" -lt 300 ] || fail "$empty coloured pixels without a single row"
echo "ok: $lines coloured pixels with lines, $empty without"

# Each failure: a status other than 0, the reason on standard error, no picture.
expect_failure() {
    local what=$1 reason=$2 picture=$3
    [ "$rc" -ne 0 ] || fail "$what: reported success"
    grep -qF "$reason" <<<"$err" || fail "$what: no “$reason” in: $err"
    [ ! -e "$picture" ] || fail "$what: a picture was left"
    echo "ok: $what: status $rc, $(grep -F "$reason" <<<"$err" | head -n 1)"
}

run_as root --chart "$work/missing.csv" --export "$work/p1.png"
expect_failure "a missing record" "文件不存在" "$work/p1.png"

printf 'not,a,record\n' >"$work/other.csv"
run_as root --chart "$work/other.csv" --export "$work/p2.png"
expect_failure "a file of another kind" "不是记录文件" "$work/p2.png"

head -c 5000 /dev/urandom >"$work/noise.csv"
run_as root --chart "$work/noise.csv" --export "$work/p3.png"
expect_failure "random bytes" "无法打开记录文件" "$work/p3.png"

run_as root --chart "$work/small.csv" --export "$work/no/such/folder/p4.png"
expect_failure "a folder that does not exist" "文件夹不存在" "$work/no/such/folder/p4.png"

if [ "$(id -u)" -eq 0 ]; then
    # As an unprivileged user: a record only root may read, and a folder only root may write.
    cp "$work/small.csv" "$work/private.csv"
    chmod 600 "$work/private.csv"
    mkdir -m 755 "$work/closed"
    mkdir -m 777 "$work/open"
    run_as nobody --chart "$work/private.csv" --export "$work/open/p5.png"
    expect_failure "a record the user may not read" "没有访问权限" "$work/open/p5.png"
    run_as nobody --chart "$work/small.csv" --export "$work/closed/p6.png"
    expect_failure "a folder the user may not write" "没有访问权限" "$work/closed/p6.png"
    run_as nobody --chart "$work/small.csv" --export "$work/closed/p6.svg"
    expect_failure "an SVG in a folder the user may not write" "没有访问权限" "$work/closed/p6.svg"

    # A disk with 4 KiB left, far less than the picture.
    mkdir "$full"
    mount -t tmpfs -o size=64k tmpfs "$full"
    dd if=/dev/zero of="$full/filler" bs=4k count=15 status=none 2>/dev/null || true
    run_as root --chart "$work/small.csv" --export "$full/p7.png"
    expect_failure "a full disk" "磁盘空间不足" "$full/p7.png"
    run_as root --chart "$work/small.csv" --export "$full/p7.svg"
    expect_failure "an SVG on a full disk" "磁盘空间不足" "$full/p7.svg"
    [ "$(ls -A "$full")" = filler ] || fail "the full disk holds: $(ls -A "$full")"
else
    echo "skipped: the unreadable record, the closed folder and the full disk need root"
fi

# A picture never takes the record's place, however the record is named: itself, a link to it, a
# link whose target is relative to its own folder, a hard link, another spelling, a folder link
# on the way, a name relative to the working folder. Each is refused as a wrong argument (2), and
# the record stays as it was.
cp "$work/small.csv" "$work/small.keep"
mkdir "$work/sub"
ln -s small.csv "$work/link.png"
ln -s ../small.csv "$work/sub/relative.png"
ln "$work/small.csv" "$work/hard.png"
ln -s .. "$work/sub/up"
cd "$work"
for target in "$work/small.csv" "$work/link.png" "$work/sub/relative.png" "$work/hard.png" \
    "$work/./sub/../small.csv" "$work//small.csv" "$work/sub/up/small.csv" small.csv; do
    run_as root --chart "$work/small.csv" --export "$target"
    [ "$rc" -eq 2 ] || fail "export to the record as $target: status $rc, $err"
    grep -qF "不能用图片覆盖记录" <<<"$err" || fail "export to the record as $target: $err"
    cmp -s "$work/small.csv" "$work/small.keep" || fail "export to $target changed the record"
done
cd - >/dev/null
echo "ok: a picture that would be the record is refused, 8 ways of naming it"

# Nor the table beside the record, which the chart reads too: by its name (before it exists as
# well), a link to it, a hard link, a folder link on the way, a name relative to the working
# folder, and the table of a record named .CSV.
printf 'table of small.csv\n' >"$work/small.instances.csv"
cp "$work/small.instances.csv" "$work/table.keep"
ln -s small.instances.csv "$work/table-link.png"
ln "$work/small.instances.csv" "$work/table-hard.png"
cp "$work/small.csv" "$work/upper.CSV"
cd "$work"
for case in "small.csv $work/small.instances.csv" "small.csv $work/table-link.png" \
    "small.csv $work/table-hard.png" "small.csv $work/sub/up/small.instances.csv" \
    "small.csv small.instances.csv" "upper.CSV $work/upper.instances.csv"; do
    read -r record target <<<"$case"
    run_as root --chart "$work/$record" --export "$target"
    [ "$rc" -eq 2 ] && grep -qF "不能用图片覆盖记录的表格" <<<"$err" ||
        fail "export to the table of $record as $target: status $rc, $err"
    cmp -s "$work/small.instances.csv" "$work/table.keep" || fail "export to $target changed the table"
    [ ! -e "$work/upper.instances.csv" ] || fail "export to $target wrote the table of upper.CSV"
done
cd - >/dev/null
echo "ok: a picture that would be the record's table is refused, 6 ways of naming it"

# What is no regular file is not read: a pipe without a writer (which would wait for ever), and
# a device that never ends (which would fill memory).
mkfifo "$work/pipe.csv"
rc=0
timeout 20 "$app" --chart "$work/pipe.csv" --export "$work/p9.png" >"$work/out" 2>"$work/err" || rc=$?
err=$(cat "$work/err")
[ "$rc" -ne 124 ] || fail "--chart on a pipe waited for a writer"
expect_failure "a pipe" "不是普通文件" "$work/p9.png"
rc=0
# Under a memory limit where the program takes one (a sanitizer's shadow memory takes none), so
# that reading it would end in an abort rather than fill the machine.
limit=4000000
if grep -q __asan_init "$app"; then limit=unlimited; fi
(ulimit -v "$limit" && exec timeout 60 "$app" --chart /dev/zero --export "$work/p10.png") \
    >"$work/out" 2>"$work/err" || rc=$?
err=$(cat "$work/err")
expect_failure "/dev/zero" "不是普通文件" "$work/p10.png"

# Bounded reading: a sparse file of 2 GiB is refused by its size, a valid row followed by a
# sparse tail is a malformed record at the row the zeros begin.
truncate -s 2G "$work/sparse.csv"
run_as root --chart "$work/sparse.csv" --export "$work/p11.png"
expect_failure "a sparse file of 2 GiB" "超过能读的 256 MiB" "$work/p11.png"
cp "$work/small.csv" "$work/tail.csv"
truncate -s 64M "$work/tail.csv"
run_as root --chart "$work/tail.csv" --export "$work/p12.png"
expect_failure "a record with a sparse tail" "第 302 行" "$work/p12.png"

# Memory that runs out while reading is told, not an abort: a record of 16 million values in
# 200 MB, under a limit the program starts in. A sanitizer's shadow memory takes no such limit.
if ! grep -q __asan_init "$app"; then
    python3 - "$work/big.csv" <<'PY'
import sys
rows = "".join(f"{t},1048576,1048576,\r" for t in range(100000, 1100000))
open(sys.argv[1], "w").write("时间,a(内存使用),a(线程计数),\r" + rows * 8)
PY
    rc=0
    (ulimit -v 400000 && exec "$app" --chart "$work/big.csv" --export "$work/p13.png") \
        >"$work/out" 2>"$work/err" || rc=$?
    err=$(cat "$work/err")
    expect_failure "memory that runs out" "内存不足" "$work/p13.png"
    [ "$rc" -eq 1 ] || fail "memory that runs out: status $rc"
else
    echo "skipped: a memory limit under the address sanitizer"
fi

# An empty name is a wrong argument: no window, no file.
empty_name() {
    rc=0
    timeout 20 "$app" "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
    err=$(cat "$work/err")
    [ "$rc" -eq 2 ] && grep -qF "是空的" <<<"$err" || fail "an empty name in $*: status $rc, $err"
}
empty_name --chart "$work/small.csv" --export ''
empty_name --chart ''
empty_name --chart= --export "$work/p14.png"
empty_name --chart "$work/small.csv" --export "$work/p14.png" --name ''
empty_name --chart "$work/small.csv" --export "$work/p14.png" --metric=
empty_name --chart "$work/small.csv" --export "$work/p14.png" --size ''
echo "ok: an empty record, picture, --name, --metric or --size is a wrong argument"

# Without --export the window opens and stays until it is closed; a record it cannot read opens
# nothing.
"$app" --chart "$work/small.csv" >"$work/window.log" 2>&1 &
window_pid=$!
pids+=($window_pid)
sleep 2
kill -0 "$window_pid" 2>/dev/null || fail "--chart FILE ended by itself: $(cat "$work/window.log")"
kill "$window_pid"
run_as root --chart "$work/other.csv"
[ "$rc" -eq 1 ] && grep -qF "不是记录文件" <<<"$err" || fail "--chart of no record: status $rc, $err"
echo "ok: --chart FILE opens the window, and refuses a file that is no record"

run_as root --export "$work/p8.png"
[ "$rc" -ne 0 ] && grep -qF -- "--chart" <<<"$err" || fail "--export alone: status $rc, $err"
echo "ok: --export alone is refused"

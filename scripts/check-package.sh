#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, checks its file list and Depends, installs it
# with apt-get and runs the installed programs once. It installs into the system, so it is meant
# for a throw-away machine such as CI's; run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }

bash scripts/package.sh >/dev/null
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
for d in fonts-wqy-microhei qt6-translations-l10n libqt6widgets6 libqt6charts6 libc6; do
    grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
for field in Package Version Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "./$deb" >/dev/null
/usr/bin/tessvane --version | grep -q 2004 || fail "installed tessvane --version"
/usr/bin/tessvane-record --help | grep -q -- '--interval' || fail "installed tessvane-record --help"
/usr/bin/tessvane-record --list | grep -q . || fail "installed tessvane-record --list"
echo "ok: $deb installed; Depends: $depends"

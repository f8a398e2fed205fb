#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, when something is missing.
# With arguments, installs those packages instead (scripts/test-windows.sh names its own).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev qt6-translations-l10n libqt6opengl6-dev
    qt6-svg-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xdotool x11-utils imagemagick
    fonts-wqy-microhei locales procps util-linux
    python3 python3-psutil python3-pandas libreoffice-calc-nogui
    libcli11-dev sysstat time
    liburing-dev
    dpkg-dev desktop-file-utils appstream
)

if [ $# -gt 0 ]; then packages=("$@"); own_locales=0; else own_locales=1; fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Chinese locales the program is used and tested in (the Windows build's windows under
# Wine, the recorder's GBK names), made where this machine has not made them yet.
if [ "$own_locales" -eq 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    for made in zh_CN.UTF-8:zh_CN.utf8 zh_CN.GBK:zh_CN.gbk; do
        name=${made%%:*}
        locale -a 2>/dev/null | grep -qx "${made#*:}" && continue
        # localedef exits non-zero for mere warnings: the list says whether it was made.
        "${sudo[@]}" localedef -i zh_CN -f "${name#*.}" "$name" || true
        locale -a 2>/dev/null | grep -qx "${made#*:}" ||
            { echo "setup.sh: the locale $name could not be made" >&2; exit 1; }
    done
fi

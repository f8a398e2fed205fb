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

if [ $# -gt 0 ]; then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

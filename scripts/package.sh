#!/usr/bin/env bash
# Builds the Debian package into dist/: a Release build without tests or benchmarks, installed
# under /usr by CPack, its Depends computed from the shared libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVANE_TESTS=OFF \
    -DTESSVANE_BENCH=OFF
cmake --build build-package
mkdir -p dist
# A package of another version left there would be taken for this one.
rm -f dist/tessvane_*.deb
(cd build-package && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb

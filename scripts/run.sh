#!/usr/bin/env bash
# Sets up, builds and starts the tool. The recorder without a display is built beside it, so that
# tessvane-record is there when the window's help points to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target tessvane tessvane-record
exec build/tessvane

#!/usr/bin/env bash
# Times the process query against ps and Python psutil, on populations of about 300 and 2,000
# processes that the run starts and stops itself:
#
#     bench/run_proc_bench.sh [build-dir]
#
# It configures a Release build in build-dir (default: build-bench beside this folder's parent),
# builds proc_bench and tvspinner there, and runs bench/proc_peer.py with Debian's python3-psutil.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${1:-$src/build-bench}

if ! /usr/bin/python3 -c 'import psutil' 2>/dev/null; then
    echo "python3-psutil is missing: apt-get install -y python3-psutil" >&2
    exit 1
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target proc_bench tvspinner >/dev/null
exec /usr/bin/python3 "$here/proc_peer.py" --bench "$build/bench/proc_bench" \
    --spinner "$build/tests/tvspinner"

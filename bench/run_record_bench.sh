#!/usr/bin/env bash
# The recorder's own CPU time and peak resident memory while it records 20 instances at 1 s for
# 60 s, against pidstat and a psutil loop doing the same job in the same run, all under the usual
# soft open-file limit of 1,024. Prints one table with the ratios to the cheaper peer.
#
#     bench/run_record_bench.sh [build-dir] [--quick] [record_peer.py options]
#
#   --quick          10 s a tool instead of 60 (about half a minute in all)
#   build-dir        the Release build to use (default: build-record-bench beside bench/)
#   --seconds N, --instances N, --rounds N
#                    how long each tool records, how many children, how many turns
#
# It configures a Release build in build-dir, builds tessvane-record and tvspinner there, and
# runs bench/record_peer.py, which needs sysstat's pidstat and Debian's python3-psutil.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$src/build-record-bench
# A first argument that is no option is the build folder; the rest are record_peer.py's.
if (($#)) && [[ $1 != -* ]]; then
    build=$1
    shift
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessvane-record tvspinner >/dev/null
ulimit -Sn 1024
exec /usr/bin/python3 "$here/record_peer.py" --recorder "$build/tessvane-record" \
    --spinner "$build/tests/tvspinner" "$@"

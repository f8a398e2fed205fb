#!/usr/bin/env bash
# A recording tick's CPU time, wall time and pinned kernel memory, with the query's files kept
# open and not, against the floor of a tick that reads every name again and against ps and Python
# psutil, on populations of 300, 2,000 and 10,000 processes that the run starts and stops itself,
# each under the soft open-file limits 1,024 (the usual one) and the hard limit, set with
# `ulimit -Sn` for the benchmark process. Prints one table; the full run takes some minutes.
#
#     bench/run_proc_bench.sh [--quick] [build-dir] [proc_peer.py options]
#
#   --quick          300 and 2,000 processes, one round, shorter timings (about a minute)
#   build-dir        the Release build to use (default: build-bench beside this folder's parent)
#   --sizes 300,2000,10000   populations, user processes, comma-separated
#   --limits 1024,hard       soft open-file limits; 'hard' is the hard limit
#   --rounds N, --repeats N, --repetitions N, --min-time S
#                    rounds; peer runs and proc_bench repetitions per round; seconds each
#
# It configures a Release build in build-dir, builds proc_bench and tvspinner there, and runs
# bench/proc_peer.py with Debian's python3-psutil.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$src/build-bench
options=()
while (($#)); do
    case $1 in
        --quick) options+=("$1") ;;
        --sizes | --limits | --rounds | --repeats | --repetitions | --min-time)
            options+=("$1" "${2:?$1 needs a value}")
            shift
            ;;
        --*=*) options+=("$1") ;;
        -*)
            echo "unknown option $1" >&2
            exit 2
            ;;
        *) build=$1 ;;
    esac
    shift
done

if ! /usr/bin/python3 -c 'import psutil' 2>/dev/null; then
    echo "python3-psutil is missing: apt-get install -y python3-psutil" >&2
    exit 1
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target proc_bench tvspinner >/dev/null
exec /usr/bin/python3 "$here/proc_peer.py" --bench "$build/bench/proc_bench" \
    --spinner "$build/tests/tvspinner" "${options[@]}"

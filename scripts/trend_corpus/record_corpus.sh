#!/usr/bin/env bash
# Records the trend corpus: real servers under load and processes of known patterns, all at once,
# with tessvane-record at 1 s (memory, peak, threads), then stops everything it started.
#
#   scripts/trend_corpus/record_corpus.sh [SECONDS [OUTPUT_FOLDER]]
#
# SECONDS defaults to 600, OUTPUT_FOLDER to tests/fixtures/trend_corpus. The recorder is
# $TESSVANE_RECORD, or else build/tessvane-record, built as scripts/run.sh builds when missing.
# Writes corpus.csv, its table corpus.instances.csv and corpus.roles.txt (what each pid of the
# servers with several processes is). Run as root: the servers run as `nobody`, each only on
# 127.0.0.1, on a port of its own and with its data in a temporary folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
duration=${1:-600}
out=${2:-$root/tests/fixtures/trend_corpus}
python=/usr/bin/python3
patterns=$here/patterns.py

if ! [[ $duration =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS [OUTPUT_FOLDER]]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: run as root (the servers are started as nobody)" >&2
    exit 2
fi

"$root/scripts/setup.sh" redis-server redis-tools memcached nginx-light apache2-utils \
    postgresql sqlite3 python3 util-linux procps

recorder=${TESSVANE_RECORD:-$root/build/tessvane-record}
if [ ! -x "$recorder" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$root/build" --target tessvane-record
fi

pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
work=$(mktemp -d /tmp/trend-corpus.XXXXXX)
chmod 755 "$work"
pids=()
postmaster=""

cleanup() {
    local status=$?
    # A second signal (a group's, say) must not cut the clean-up short.
    trap - EXIT
    trap '' INT TERM
    # Clients first, so that the servers stop without anyone waiting on them.
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        [ "$pid" = "$postmaster" ] && continue
        kill "$pid" 2>/dev/null || true
    done
    # A fast shutdown: the postmaster ends its backends and checkpointer itself.
    if [ -n "$postmaster" ]; then kill -INT "$postmaster" 2>/dev/null || true; fi
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# setpriv execs the server itself, so that its pid is the one `start` keeps.
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

# Every server runs under a name of its own (comm is the name it was started by), so that the
# record tells the instances of one program apart and no other copy of it is recorded.
bin=$work/bin
mkdir -p "$bin"
for pair in redis-idle:redis-server redis-rewrite:redis-server redis-newkeys:redis-server \
    mc-steady:memcached mc-fill:memcached nginx-ab:nginx postgres-pgb:postgres \
    sqlite3-load:sqlite3; do
    target=$(command -v "${pair#*:}" || echo "$pgbin/${pair#*:}")
    ln -s "$target" "$bin/${pair%%:*}"
done

wait_for() {
    local what=$1
    shift
    for _ in $(seq 100); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "$0: $what did not start" >&2
    exit 1
}

start() {
    "$@" &
    pids+=($!)
}

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
for port in 16391 16392 16393 11311 11312 18091 15491; do
    port_free "$port" || { echo "$0: port $port is taken" >&2; exit 1; }
done

# redis: idle, written over the same 1000 keys, and given new keys without end.
for server in redis-idle:16391 redis-rewrite:16392 redis-newkeys:16393; do
    name=${server%%:*} port=${server#*:}
    mkdir -p "$work/$name" && chown nobody:nogroup "$work/$name"
    start "${nobody[@]}" "$bin/$name" --bind 127.0.0.1 --port "$port" --dir "$work/$name" \
        --save "" --appendonly no --daemonize no --logfile "$work/$name/log"
    wait_for "$name" redis-cli -p "$port" ping
done

# memcached: a steady set of 500 items read and written; one filling its 48 MB limit.
start "${nobody[@]}" "$bin/mc-steady" -l 127.0.0.1 -p 11311 -U 0 -m 64
start "${nobody[@]}" "$bin/mc-fill" -l 127.0.0.1 -p 11312 -U 0 -m 48
wait_for mc-steady bash -c 'exec 3<>/dev/tcp/127.0.0.1/11311'
wait_for mc-fill bash -c 'exec 3<>/dev/tcp/127.0.0.1/11312'

# nginx: a master and two workers serving a small file.
mkdir -p "$work/nginx/www" "$work/nginx/tmp"
head -c 4096 /dev/zero | tr '\0' 'x' >"$work/nginx/www/index.html"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    server { listen 127.0.0.1:18091; root $work/nginx/www; }
}
EOF
chown -R nobody:nogroup "$work/nginx"
start "${nobody[@]}" "$bin/nginx-ab" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf"
wait_for nginx-ab bash -c 'exec 3<>/dev/tcp/127.0.0.1/18091'

# postgres: a scale-3 pgbench database (40 MB, inside the 128 MB of shared buffers) read at
# 100 transactions a second by two clients.
mkdir -p "$work/pg/sock" && chown -R nobody:nogroup "$work/pg"
"${nobody[@]}" "$pgbin/initdb" -D "$work/pg/data" -U tv -A trust --no-sync >"$work/pg/initdb.log"
start "${nobody[@]}" "$bin/postgres-pgb" -D "$work/pg/data" -p 15491 -k "$work/pg/sock" \
    -c listen_addresses=127.0.0.1 -c fsync=off -c checkpoint_timeout=240s
postmaster=${pids[-1]}
wait_for postgres-pgb "$pgbin/pg_isready" -h 127.0.0.1 -p 15491 -U tv
"$pgbin/createdb" -h 127.0.0.1 -p 15491 -U tv tv
"$pgbin/pgbench" -i -q -s 3 -h 127.0.0.1 -p 15491 -U tv tv >"$work/pg/init.log" 2>&1

# The clients run past the end of the recording; the clean-up ends them.
load=$((duration + 120))
start "$pgbin/pgbench" -S -n -c 2 -j 1 -R 100 -T "$load" -h 127.0.0.1 -p 15491 -U tv tv \
    >"$work/pg/bench.log" 2>&1
# ab takes 32 bytes for each of its -n requests at once (touched only as they are made): 2e8 is
# room enough for a run of -t seconds and an allocation the kernel grants.
start ab -q -c 2 -t "$load" -n 200000000 http://127.0.0.1:18091/index.html >/dev/null 2>&1
start "$python" "$patterns" redis-rewrite 16392 200 >/dev/null
start "$python" "$patterns" redis-newkeys 16393 100 >/dev/null
start "$python" "$patterns" memcached-steady 11311 100 >/dev/null
start "$python" "$patterns" memcached-fill 11312 40 >/dev/null

# sqlite3: the shell, fed inserts and range queries through a pipe.
# The pipe is opened for both ends first: opening one end alone waits for the other.
mkfifo "$work/sqlite.fifo"
exec 3<>"$work/sqlite.fifo"
start "$python" "$patterns" sqlite-feed 50 >&3
# Not through start: a job's standard input is /dev/null unless its own command redirects it.
"$bin/sqlite3-load" "$work/load.sqlite" <&3 >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
sleep 3
# A server or client that has already ended would leave a quietly different corpus.
for pid in "${pids[@]}"; do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$0: $(ps -o args= -p "$pid" 2>/dev/null || echo "process $pid") ended early" >&2
        exit 1
    fi
done

names=(redis-idle redis-rewrite redis-newkeys mc-steady mc-fill nginx-ab postgres-pgb
    sqlite3-load)
while read -r pattern name; do
    start "$python" "$patterns" "$pattern"
    names+=("$name")
done < <("$python" "$patterns" --list)

mkdir -p "$out"
rm -f "$out/corpus.csv" "$out/corpus.instances.csv" "$out/corpus.roles.txt"
"$recorder" -m rss -m peak -m threads -i 1 -d "${duration}s" -o "$work/corpus.csv" \
    "${names[@]}" >"$work/recorder.log" 2>&1 &
recording=$!
pids+=("$recording")

# What each process of the servers with several is, a few seconds in.
sleep 5
{
    echo "# pid, then the process title the server gave it"
    for name in nginx-ab postgres-pgb; do
        for pid in $(pgrep -x "$name"); do
            echo "$name [$pid] $(tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's/ *$//')"
        done
    done
} >"$work/corpus.roles.txt"

if ! wait "$recording"; then
    cat "$work/recorder.log" >&2
    echo "$0: the recording failed" >&2
    exit 1
fi
cp "$work/corpus.csv" "$work/corpus.instances.csv" "$work/corpus.roles.txt" "$out/"
echo "wrote $out/corpus.instances.csv ($(($(wc -l <"$out/corpus.instances.csv") - 1)) rows)"

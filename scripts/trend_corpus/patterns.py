#!/usr/bin/python3
"""Processes whose memory or threads follow a known pattern, for the trend corpus.

    patterns.py PATTERN      runs one pattern until killed, under the process name the pattern
                             table gives (so a record's names tell the patterns apart)
    patterns.py --list       prints every pattern with its process name
    patterns.py redis-rewrite|redis-newkeys PORT RATE
    patterns.py memcached-steady|memcached-fill PORT RATE
    patterns.py sqlite-feed RATE
                             the clients that load the servers (sqlite-feed writes statements
                             for the sqlite3 shell to its standard output)

Memory is taken as private anonymous pages touched one by one, so the resident size follows the
pattern to the page, whatever the allocator would have kept.
"""

import math
import mmap
import os
import random
import socket
import sys
import threading
import time

KIB = 1024
MIB = 1024 * 1024
PAGE = mmap.PAGESIZE
TICK = 0.25


class Pages:
    """A reserved anonymous region whose first `size` bytes are kept resident."""

    def __init__(self, most):
        self.region = mmap.mmap(-1, most, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        self.touched = 0

    def grow_to(self, size):
        size = min(size, len(self.region))
        while self.touched < size:
            self.region[self.touched] = 1
            self.touched += PAGE

    def close(self):
        self.region.close()


def set_name(name):
    # comm holds 15 bytes; the pattern table keeps to that.
    with open("/proc/self/comm", "w") as comm:
        comm.write(name)


def run(at):
    """Calls at(seconds since start) every tick, forever."""
    start = time.monotonic()
    while True:
        at(time.monotonic() - start)
        time.sleep(TICK)


def idle():
    # 8 MiB taken and given back at start: the peak stays above the resident size.
    Pages(8 * MIB).grow_to(8 * MIB)
    run(lambda t: None)


def leak(bytes_per_second, base=0):
    base_pages = Pages(max(base, PAGE))
    base_pages.grow_to(base)
    pages = Pages(1024 * MIB)
    run(lambda t: pages.grow_to(int(bytes_per_second * t)))


def warmup():
    # A cache that warms up: 40 MiB approached with a time constant of 40 s.
    pages = Pages(40 * MIB)
    run(lambda t: pages.grow_to(int(40 * MIB * (1 - math.exp(-t / 40)))))


def step(at_second):
    pages = Pages(30 * MIB)
    run(lambda t: pages.grow_to(30 * MIB if t >= at_second else 0))


def stairs():
    # 8 MiB more every 90 s, the first at 45 s: 320 MiB/h in steps.
    pages = Pages(1024 * MIB)
    run(lambda t: pages.grow_to(8 * MIB * int((t + 45) // 90)))


def sawtooth(leak_per_second=0):
    # A collected heap: 50 MB taken over 60 s, then given back at once, again and again.
    most = 50 * 1000 * 1000
    cycle = {"n": -1, "pages": None}
    leaked = Pages(1024 * MIB)

    def at(t):
        n = int(t // 60)
        if n != cycle["n"]:
            if cycle["pages"] is not None:
                cycle["pages"].close()
            cycle["n"], cycle["pages"] = n, Pages(most)
        cycle["pages"].grow_to(int(most * (t - 60 * n) / 60))
        leaked.grow_to(int(leak_per_second * t))

    run(at)


def noisy():
    # Steady on average: 0 to 10 MiB taken, a new amount every 2 to 8 s, after 20 MiB taken and
    # given back at start (so the peak is flat from the first row on).
    Pages(20 * MIB).grow_to(20 * MIB)
    state = {"next": 0.0, "pages": None}
    rng = random.Random(7)

    def at(t):
        if t < state["next"]:
            return
        if state["pages"] is not None:
            state["pages"].close()
        size = rng.randrange(0, 10 * MIB)
        state["pages"] = Pages(max(size, PAGE))
        state["pages"].grow_to(size)
        state["next"] = t + rng.uniform(2, 8)

    run(at)


def threads():
    # One more thread every 20 s, each waiting for ever.
    forever = threading.Event()
    started = {"n": 0}

    def at(t):
        while started["n"] < int(t // 20):
            threading.Thread(target=forever.wait, daemon=True).start()
            started["n"] += 1

    run(at)


# name: (process name, what it runs)
PATTERNS = {
    "idle": ("tv-idle", idle),
    "warmup": ("tv-warmup", warmup),
    "leak-100k": ("tv-leak100k", lambda: leak(100 * KIB)),
    "leak-5k": ("tv-leak5k", lambda: leak(5 * KIB)),
    "leak-1k": ("tv-leak1k", lambda: leak(1 * KIB)),
    "big-leak": ("tv-big-leak", lambda: leak(18.6 * MIB / 3600, base=200 * 1000 * 1000)),
    "leak-4m": ("tv-leak4m", lambda: leak(4 * MIB / 3600)),
    "threads": ("tv-threads", threads),
    "sawtooth": ("tv-sawtooth", sawtooth),
    "saw-leak": ("tv-saw-leak", lambda: sawtooth(20 * KIB)),
    "step": ("tv-step", lambda: step(150)),
    "step-late": ("tv-step-late", lambda: step(420)),
    "stairs": ("tv-stairs", stairs),
    "noisy": ("tv-noisy", noisy),
}


def paced(rate, send):
    """Calls send(n) `rate` times a second, n counting from 0."""
    start = time.monotonic()
    n = 0
    while True:
        due = int((time.monotonic() - start) * rate)
        while n < due:
            send(n)
            n += 1
        time.sleep(0.02)


def resp(*words):
    out = b"*%d\r\n" % len(words)
    for w in words:
        out += b"$%d\r\n%s\r\n" % (len(w), w)
    return out


def drain(sock):
    # The replies are not read one by one: whatever came is dropped.
    sock.setblocking(False)
    try:
        while sock.recv(65536):
            pass
    except BlockingIOError:
        pass
    sock.setblocking(True)


def redis_client(kind, port, rate):
    sock = socket.create_connection(("127.0.0.1", port))
    value = b"v" * 100
    if kind == "redis-rewrite":
        # The keys exist before the recording begins; afterwards they are only written over.
        for i in range(1000):
            sock.sendall(resp(b"SET", b"key:%d" % i, value))
        time.sleep(1)
        drain(sock)
        print("ready", flush=True)

    def send(n):
        key = b"key:%d" % (n % 1000) if kind == "redis-rewrite" else b"new:%d" % n
        sock.sendall(resp(b"SET", key, value))
        if n % 50 == 0:
            drain(sock)

    paced(rate, send)


def memcached_client(kind, port, rate):
    sock = socket.create_connection(("127.0.0.1", port))
    value = b"m" * 4000

    def store(key):
        sock.sendall(b"set %s 0 0 %d noreply\r\n%s\r\n" % (key, len(value), value))

    if kind == "memcached-steady":
        for i in range(500):
            store(b"k%d" % i)
        print("ready", flush=True)

    def send(n):
        if kind == "memcached-steady":
            if n % 4 == 0:
                store(b"k%d" % (n % 500))
            else:
                sock.sendall(b"get k%d\r\n" % (n % 500))
        else:
            store(b"fill%d" % n)
        if n % 50 == 0:
            drain(sock)

    paced(rate, send)


def sqlite_feed(rate):
    out = sys.stdout
    out.write("PRAGMA journal_mode=WAL;\n")
    out.write("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT);\n")
    out.write("CREATE INDEX IF NOT EXISTS tk ON t(k);\n")
    out.flush()
    rng = random.Random(11)

    def send(n):
        k = rng.randrange(100000)
        out.write("INSERT INTO t(k, v) VALUES (%d, '%s');\n" % (k, "x" * rng.randrange(50, 400)))
        if n % 5 == 0:
            out.write("SELECT count(*), sum(length(v)) FROM t WHERE k BETWEEN %d AND %d;\n"
                      % (k, k + 2000))
        out.flush()

    paced(rate, send)


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for pattern, (name, _) in PATTERNS.items():
            print(pattern, name)
        return 0
    if len(argv) == 2 and argv[1] in PATTERNS:
        name, body = PATTERNS[argv[1]]
        set_name(name)
        body()
        return 0
    if len(argv) == 4 and argv[1] in ("redis-rewrite", "redis-newkeys"):
        set_name("tv-client")
        redis_client(argv[1], int(argv[2]), float(argv[3]))
        return 0
    if len(argv) == 4 and argv[1] in ("memcached-steady", "memcached-fill"):
        set_name("tv-client")
        memcached_client(argv[1], int(argv[2]), float(argv[3]))
        return 0
    if len(argv) == 3 and argv[1] == "sqlite-feed":
        set_name("tv-client")
        sqlite_feed(float(argv[2]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

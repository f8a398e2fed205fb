#!/usr/bin/python3
r"""A recording tick's CPU time and pinned kernel memory, against its floor, ps and psutil.

Run it through bench/run_proc_bench.sh, which builds what it needs, or directly:

    /usr/bin/python3 bench/proc_peer.py --bench BUILD/bench/proc_bench \
        --spinner BUILD/tests/tvspinner [--quick] [--sizes 300,2000,10000] [--limits 1024,hard]

It starts 5 names x 4 instances of tvspinner (through symlinks) and tops the population up with
`sleep` to each size in turn (user processes; kernel threads are not counted). At each size and
each soft open-file limit it runs, in alternating rounds, proc_bench under `ulimit -Sn LIMIT`
and the same tick by psutil (process_iter with name, memory_info and num_threads, filtered by
the names) and by `ps -e -o comm,rss,nlwp`, under the same limit, and prints one table of the
medians: wall and CPU time per tick, CPU time over the floor measured in the same run, the files
held and the slab memory they pin; then the start-up listing beside psutil's. Every process it
started is killed at the end.
Needs Debian's python3-psutil.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

try:
    import psutil
except ImportError:
    sys.exit("proc_peer.py needs psutil: apt-get install python3-psutil, run with /usr/bin/python3")

NAMES = ["tvb-alpha", "tvb-bravo", "tvb-charlie", "tvb delta's \\odd", "tvb-echo-longer-than-comm"]
INSTANCES = 4
PF_KTHREAD = 0x00200000
AIM = 1.2  # a tick's CPU time over the all-held floor's
AIM_PINNED_KB = 5 * 1024  # the kernel memory a tick may pin
FLOOR = "FloorHeldComm"
OPEN_FLOOR = "FloorOpenedComm"
SHIPPED = "Tick/ByEvents"  # the query as it ships: events where they can be had
KEPT = "Tick/FilesKept"  # names read at every listing, files kept: the path without events
LISTING = "ListingAtStartUp"
URING_ROWS = ("StepUringOpenReadClose", "StepUringHeldComm")
ROWS = [
    ("floor: list+pread comm+status", FLOOR),
    ("floor, nothing held: open/read/close", OPEN_FLOOR),
    ("split: list /proc only", "SplitListing"),
    ("split: pread status of the matches", "SplitStatusOfMatches"),
    ("step: openat in held pid folders", "StepHeldFolders"),
    ("step: io_uring open/read/close", "StepUringOpenReadClose"),
    ("step: io_uring, held comm read", "StepUringHeldComm"),
    ("step: stat in place of comm", "StepStatInPlaceOfComm"),
    ("tick, names by process events", SHIPPED),
    ("tick, names read, files kept", KEPT),
    ("tick, names read, not kept", "Tick/FilesNotKept"),
    ("tick, kept, names 1 in 16", "Tick/FilesKeptNamesOneIn16"),
    ("tick, not kept, names 1 in 16", "Tick/FilesNotKeptNamesOneIn16"),
    ("psutil tick", "psutil"),
    ("ps -e -o comm,rss,nlwp", "ps"),
    ("listing at start-up (list + names)", LISTING),
    ("psutil listing (names)", "psutil listing"),
]
# A peer's row and the row of ours that does the same work.
PEERS = {"psutil": SHIPPED, "ps": SHIPPED, "psutil listing": LISTING}
# Where a row's pinned memory comes from, in proc_bench's PinnedKernelMemory counters.
PINNED = {FLOOR: "floor_", SHIPPED: "query_", KEPT: "reading_"}
# Memory and pids left to the rest of the machine, which is shared, when the population grows.
KEEP_AVAILABLE_KIB = 2 * 1024 * 1024
KEEP_PIDS = 4000


def user_process_count():
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        if not int(fields[6]) & PF_KTHREAD:
            count += 1
    return count


def meminfo_kib(key):
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def psutil_tick(wanted):
    records = []
    for p in psutil.process_iter():
        try:
            if p.name() in wanted:
                records.append((p.pid, p.memory_info().rss, p.num_threads()))
        except psutil.Error:
            pass
    return records


def psutil_listing():
    names = []
    for p in psutil.process_iter():
        try:
            names.append(p.name())
        except psutil.Error:
            pass
    return names


def psutil_costs(work, repeats):
    """(wall, CPU) seconds of each run of work, after one that builds psutil's process table, and
    the system share of the CPU time."""
    work()
    samples = []
    start = resource.getrusage(resource.RUSAGE_SELF)
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.process_time()
        work()
        samples.append((time.perf_counter() - wall, time.process_time() - cpu))
    end = resource.getrusage(resource.RUSAGE_SELF)
    user, sys_ = end.ru_utime - start.ru_utime, end.ru_stime - start.ru_stime
    return samples, sys_ / (user + sys_) if user + sys_ > 0 else 0.0


def ps_run():
    """(wall s, user s, system s) of one run of ps, CPU time as wait4 reports it for the child."""
    wall = time.perf_counter()
    child = subprocess.Popen(["ps", "-e", "-o", "comm,rss,nlwp"], stdout=subprocess.PIPE)
    child.stdout.read()
    child.stdout.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError("ps failed")
    return time.perf_counter() - wall, usage.ru_utime, usage.ru_stime


def ps_costs(repeats):
    """(wall, CPU) seconds of each run of ps, after one untimed, and the system share."""
    ps_run()
    runs = [ps_run() for _ in range(repeats)]
    user, sys_ = sum(r[1] for r in runs), sum(r[2] for r in runs)
    return [(w, u + s) for w, u, s in runs], sys_ / (user + sys_) if user + sys_ > 0 else 0.0


def run_bench(args, limit):
    """proc_bench's repetitions under `ulimit -Sn limit`, interleaved at random so that a drift
    of the machine's load falls on every row alike: [(name, wall s, CPU s, counters)]."""
    command = ["bash", "-c", 'ulimit -Sn "$0" && exec "$@"', str(limit), args.bench,
               "--benchmark_format=json", f"--benchmark_min_time={args.min_time}",
               f"--benchmark_repetitions={args.repetitions}",
               "--benchmark_enable_random_interleaving=true"]
    out = subprocess.run(command, stdout=subprocess.PIPE, check=True,
                         env=dict(os.environ, TESSVANE_BENCH_NAMES=",".join(NAMES)))
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    runs = []
    for b in json.loads(out.stdout)["benchmarks"]:
        name = b["run_name"].split("/process_time")[0].split("/iterations")[0]
        if b.get("error_occurred"):
            raise RuntimeError(f"{name}: {b.get('error_message')}")
        if b.get("run_type") == "iteration":
            runs.append((name, b["real_time"] * scale[b["time_unit"]],
                         b["cpu_time"] * scale[b["time_unit"]], b))
    return runs


class Population:
    def __init__(self, spinner):
        self.dir = tempfile.mkdtemp(prefix="procbench-")
        self.children = []
        self.spinner = spinner
        self.per_process_kib = 512  # a first guess, replaced once a growth has been measured

    def start_named(self):
        if psutil_tick(set(NAMES)):
            raise RuntimeError("processes under the benchmark's names run already, "
                               "perhaps another run's: stop them first")
        for name in NAMES:
            path = os.path.join(self.dir, name)
            os.symlink(self.spinner, path)
            for _ in range(INSTANCES):
                child = subprocess.Popen([path, "2", "1024"], stdout=subprocess.PIPE,
                                         stdin=subprocess.DEVNULL)
                self.children.append(child)
        for child in self.children:
            if child.stdout.readline().strip() != b"ready":
                raise RuntimeError("a tvspinner child did not start")
            child.stdout.close()

    def grow_to(self, size):
        """Starts sleeping children up to `size` user processes, if memory and pids allow it."""
        missing = size - user_process_count()
        if missing <= 0:
            return
        available = meminfo_kib("MemAvailable")
        if available - missing * self.per_process_kib < KEEP_AVAILABLE_KIB:
            raise RuntimeError(f"{missing} more processes would leave less than "
                               f"{KEEP_AVAILABLE_KIB // 1024} MiB available")
        with open("/proc/sys/kernel/pid_max") as f:
            pid_max = int(f.read())
        in_use = sum(1 for e in os.listdir("/proc") if e.isdigit())
        if in_use + missing > pid_max - KEEP_PIDS:
            raise RuntimeError(f"{missing} more processes would leave less than {KEEP_PIDS} "
                               f"of pid_max {pid_max}")
        for _ in range(missing):
            self.children.append(subprocess.Popen(["sleep", "86400"], stdin=subprocess.DEVNULL,
                                                  stdout=subprocess.DEVNULL, close_fds=False))
        time.sleep(1.0)  # let the sleeps exec before anything is timed
        used = available - meminfo_kib("MemAvailable")
        self.per_process_kib = max(self.per_process_kib, used / missing)
        print(f"population {size}: started {missing} sleeps, {used / 1024:.0f} MiB of memory "
              f"({used / missing:.0f} KiB each); {meminfo_kib('MemAvailable') / 1024:.0f} MiB "
              f"still available", flush=True)

    def stop(self):
        for child in self.children:
            try:
                child.kill()
            except OSError:
                pass
        for child in self.children:
            child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Limit:
    """This process's soft open-file limit set to `value` for the peers, as for proc_bench."""

    def __init__(self, value):
        self.value = value

    def __enter__(self):
        self.saved = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.value, self.saved[1]))

    def __exit__(self, *exc):
        resource.setrlimit(resource.RLIMIT_NOFILE, self.saved)


def measure(args, size, limits):
    """Every row at every limit, in alternating rounds, so that a change in the machine's load
    falls on all of them alike: {limit: {row: summary}}."""
    wanted = set(NAMES)
    samples = {limit: {} for limit in limits}
    for _ in range(args.rounds):
        for limit in limits:
            rows = samples[limit]
            for name, wall, cpu, b in run_bench(args, limit):
                rows.setdefault(name, []).append((wall, cpu, b))
            with Limit(limit):
                peers = [("psutil", *psutil_costs(lambda: psutil_tick(wanted), args.repeats)),
                         ("ps", *ps_costs(args.repeats)),
                         ("psutil listing", *psutil_costs(psutil_listing, args.repeats))]
            for name, peer, share in peers:
                rows.setdefault(name, []).extend(
                    (wall, cpu, {"sys_share": share}) for wall, cpu in peer)
    found = len(psutil_tick(wanted))
    return {limit: summarise(rows) for limit, rows in samples.items()}, found


def summarise(rows):
    summary = {}
    for name, values in rows.items():
        counters = [b for _, _, b in values]
        row = {"wall": statistics.median(w for w, _, _ in values),
               "cpu": statistics.median(c for _, c, _ in values)}
        if "sys_us" in counters[0]:
            # getrusage splits a process's CPU time by sampling, so the shares are summed.
            sys_ = sum(b["sys_us"] for b in counters)
            user = sum(b["user_us"] for b in counters)
            row["sys_share"] = sys_ / (sys_ + user) if sys_ + user > 0 else 0.0
        else:
            row["sys_share"] = statistics.median(b.get("sys_share", 0.0) for b in counters)
        for key in counters[0]:
            if isinstance(counters[0][key], (int, float)) and key not in row:
                row[key] = statistics.median(b[key] for b in counters)
        summary[name] = row
    return summary


def fmt(value, pattern, missing=""):
    return missing if value is None else format(value, pattern)


def all_held_floor(results, size):
    """The CPU time of the floor with every comm held, from the run at the highest limit of
    this size (the hard limit), where the floor holds them all."""
    limits = [limit for (s, limit) in results if s == size]
    rows, _ = results[(size, max(limits))]
    return rows[FLOOR]["cpu"], max(limits), rows[FLOOR].get("held", 0), rows[FLOOR].get("names", 0)


def print_table(results):
    head = (f"{'procs':>6} {'limit':>6}  {'row':<37}{'wall us':>9}{'CPU us':>9}{'sched us':>9}"
            f"{'sys%':>5}{'CPU/floor':>10}{'/all-held':>10}{'CPU/open':>9}{'held':>7}"
            f"{'Slab kB':>9}{'range':>6}{'SUnr kB':>8}{'Slab B/f':>9}{'SUnr B/f':>9}"
            f"{'peer/ours':>10}")
    print("\n" + head)
    print("-" * len(head))
    for (size, limit), (rows, found) in results.items():
        floor = rows[FLOOR]["cpu"]
        held_floor = all_held_floor(results, size)[0]
        open_floor = rows[OPEN_FLOOR]["cpu"]
        pinned = rows["PinnedKernelMemory"]
        for i, (label, name) in enumerate(ROWS):
            r = rows[name]
            held = r.get("held")
            slab = spread = unreclaimable = per_slab = per_unreclaimable = None
            prefix = PINNED.get(name)
            if prefix:
                held = pinned[prefix + "held"]
                slab = pinned[prefix + "slab_kB"]
                spread = pinned[prefix + "slab_spread_kB"]
                unreclaimable = pinned[prefix + "sunreclaim_kB"]
                if held:
                    per_slab = slab * 1024 / held
                    per_unreclaimable = unreclaimable * 1024 / held
            peer = r["cpu"] / rows[PEERS[name]]["cpu"] if name in PEERS else None
            sched = r.get("sched_us")
            print(f"{size if i == 0 else '':>6} {limit if i == 0 else '':>6}  {label:<37}"
                  f"{r['wall'] * 1e6:9.0f}{r['cpu'] * 1e6:9.0f}{fmt(sched, '9.0f', '        -')}"
                  f"{r['sys_share'] * 100:5.0f}"
                  f"{r['cpu'] / floor:9.2f}x{r['cpu'] / held_floor:9.2f}x"
                  f"{r['cpu'] / open_floor:8.2f}x"
                  f"{fmt(held, '7.0f', '      -')}{fmt(slab, '9.0f')}{fmt(spread, '6.0f')}"
                  f"{fmt(unreclaimable, '8.0f')}{fmt(per_slab, '9.0f')}"
                  f"{fmt(per_unreclaimable, '9.0f')}{fmt(peer, '9.1f')}{'x' if peer else ''}")
        records = int(rows[SHIPPED]["records"])
        print(f"{'':>15}records found: tick {records}, reading {int(rows[KEPT]['records'])}, "
              f"floor {int(rows[FLOOR].get('records', 0))}, psutil {found}, expected "
              f"{len(NAMES) * INSTANCES}; soft limit in force {int(rows[KEPT]['soft_limit'])}")
        names = rows[FLOOR].get("names", 0)
        for label, name in ROWS:
            got = rows[name].get("names")
            if got is not None and names and abs(got - names) > 0.02 * names:
                print(f"{'':>15}WARNING: {label} read {got:.0f} names, the floor {names:.0f}")
        by_events = rows[SHIPPED].get("by_events", 0) >= 0.5
        print(f"{'':>15}names by process events: "
              f"{'yes' if by_events else 'NO (refused here: the row measures names read at every listing)'}")
        uring = min(rows[name].get("uring", 0) for name in URING_ROWS)
        if uring < 0.5:
            errno_ = int(rows[URING_ROWS[0]].get("uring_errno", 0))
            print(f"{'':>15}io_uring REFUSED here ({os.strerror(errno_)}): its step rows measure "
                  f"the plain system calls, the fallback")


def print_aims(results):
    print(f"\naim: a tick's CPU within {AIM}x the floor with every comm held (the floor of the "
          f"hard-limit run of the same size) while pinning at most {AIM_PINNED_KB / 1024:.0f} MB "
          f"of kernel memory (SUnreclaim growth)")
    for label, name in [("as shipped", SHIPPED), ("names read, kept", KEPT),
                        ("names read, not kept", "Tick/FilesNotKept")]:
        parts = []
        for (size, limit), (rows, _) in results.items():
            floor, floor_limit, _, _ = all_held_floor(results, size)
            ratio = rows[name]["cpu"] / floor
            prefix = PINNED.get(name)
            pinned = rows["PinnedKernelMemory"].get(prefix + "sunreclaim_kB") if prefix else 0.0
            met = ratio <= AIM and pinned is not None and pinned <= AIM_PINNED_KB
            path = ""
            if name == SHIPPED:
                path = " events" if rows[name].get("by_events", 0) >= 0.5 else " READING"
            parts.append(f"{size}/{limit}{path} {ratio:.2f}x {fmt(pinned, '.0f', '?')} kB "
                         f"{'met' if met else 'MISSED'}")
        print(f"  {label:<21}" + ", ".join(parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the proc_bench executable")
    parser.add_argument("--spinner", required=True, help="the tvspinner executable")
    parser.add_argument("--sizes", help="populations, comma-separated (default 300,2000,10000)")
    parser.add_argument("--limits", default="1024,hard",
                        help="soft open-file limits, comma-separated; 'hard' is the hard limit")
    parser.add_argument("--rounds", type=int, help="alternating rounds of all timings (default 2)")
    parser.add_argument("--repeats", type=int, help="timed runs of a peer in a round (default 5)")
    parser.add_argument("--repetitions", type=int,
                        help="proc_bench repetitions of each row in a round (default 5)")
    parser.add_argument("--min-time", type=float,
                        help="proc_bench's --benchmark_min_time per repetition (default 0.1)")
    parser.add_argument("--quick", action="store_true",
                        help="300 and 2,000 processes, one round, shorter timings")
    args = parser.parse_args()
    quick = {"sizes": "300,2000", "rounds": 1, "repeats": 5, "repetitions": 5, "min_time": 0.05}
    full = {"sizes": "300,2000,10000", "rounds": 2, "repeats": 5, "repetitions": 5,
            "min_time": 0.1}
    for key, value in (quick if args.quick else full).items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    args.bench = os.path.abspath(args.bench)
    args.spinner = os.path.abspath(args.spinner)

    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard == resource.RLIM_INFINITY:
        with open("/proc/sys/fs/nr_open") as f:
            hard = int(f.read())
    limits = []
    for text in args.limits.split(","):
        value = hard if text == "hard" else min(int(text), hard)
        if value not in limits:
            limits.append(value)

    print(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}; hard open-file limit {hard}; "
          f"names asked for by a tick: {', '.join(NAMES)}", flush=True)
    population = Population(args.spinner)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    results = {}
    started = time.monotonic()
    try:
        population.start_named()
        for size in (int(s) for s in args.sizes.split(",")):
            population.grow_to(size)
            by_limit, found = measure(args, size, limits)
            for limit in limits:
                results[(size, limit)] = (by_limit[limit], found)
    except RuntimeError as error:
        sys.exit(f"proc_peer.py: {error}")
    finally:
        population.stop()
    print_table(results)
    print_aims(results)
    print(f"\n{time.monotonic() - started:.0f} s in all, load {os.getloadavg()[0]:.2f} at the end.")
    print("""
CPU/floor: CPU time per tick over the floor's of the same limit; /all-held: over the floor's
  with every comm held (the hard-limit run of the same size); CPU/open: over the floor without
  held files. CPU is getrusage's for the process; sched us is the run time schedstat counted for
  the threads alive at the end of the row (the start-up listing's reader threads have ended).
Every floor and step reads the matches' status too, as a tick does.
held: files open after the ticks; the floor holds one comm per process, as many as the limit
  leaves less 16; the query as many as its budget allows (a quarter of the limit in reserve).
Slab, SUnr kB: growth of Slab and SUnreclaim in /proc/meminfo while the files are held, median
  of several cycles (range: max - min of them), and per held file (B/f).
peer/ours: a peer's CPU time over ours for the same work (a tick: ours with files kept).""")


if __name__ == "__main__":
    main()

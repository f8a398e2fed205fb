#!/usr/bin/python3
r"""Process query against its peers, `ps -e -o comm,rss,nlwp` and Python psutil, in one run.

Run it through bench/run_proc_bench.sh, which builds what it needs, or directly:

    /usr/bin/python3 bench/proc_peer.py --bench BUILD/bench/proc_bench \
        --spinner BUILD/tests/tvspinner

It starts 5 names x 4 instances of tvspinner (through symlinks) and tops the population up with
`sleep` to about 300 and then 2,000 user processes. At each size it times, in alternating rounds,
the start-up listing (connect + list) and a tick (connect + instances of the 5 names) of
proc_bench and the same work by ps and by psutil, and prints the medians and their ratios. Every
process it started is killed at the end.
Needs Debian's python3-psutil.
"""

import argparse
import json
import os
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
AIMS = {"tick/psutil": 60.0, "tick/ps": 40.0, "listing/psutil": 10.0}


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


def timed(work, repeats):
    """Seconds of each of `repeats` runs of work, after one untimed run."""
    work()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return times


def ps_run():
    subprocess.run(["ps", "-e", "-o", "comm,rss,nlwp"], stdout=subprocess.PIPE, check=True)


def psutil_listing():
    names = []
    for p in psutil.process_iter():
        try:
            names.append(p.name())
        except psutil.Error:
            pass
    return names


def psutil_tick(wanted):
    records = []
    for p in psutil.process_iter():
        try:
            if p.name() in wanted:
                records.append((p.pid, p.memory_info().rss, p.num_threads()))
        except psutil.Error:
            pass
    return records


def run_bench(bench, repetitions):
    """Median seconds of each proc_bench benchmark, and its counters."""
    out = subprocess.run(
        [bench, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
         "--benchmark_min_time=0.2", "--benchmark_report_aggregates_only=true"],
        stdout=subprocess.PIPE, check=True,
        env=dict(os.environ, TESSVANE_BENCH_NAMES=",".join(NAMES)))
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    results = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            results[b["run_name"].split("/")[0]] = (b["real_time"] * scale[b["time_unit"]], b)
    return results


class Population:
    def __init__(self, spinner):
        self.dir = tempfile.mkdtemp(prefix="procbench-")
        self.children = []
        self.spinner = spinner

    def start_named(self):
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

    def grow_to(self, size):
        missing = size - user_process_count()
        for _ in range(max(0, missing)):
            self.children.append(subprocess.Popen(["sleep", "86400"], stdin=subprocess.DEVNULL,
                                                  stdout=subprocess.DEVNULL))
        time.sleep(0.5)  # let the sleeps exec before anything is timed

    def stop(self):
        for child in self.children:
            try:
                child.kill()
            except OSError:
                pass
        for child in self.children:
            child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def measure(args, size):
    """Times everything in alternating rounds, so that a change in the machine's load falls on all
    of them alike, and compares the medians."""
    wanted = set(NAMES)
    samples = {}
    counters = {}
    for _ in range(args.rounds):
        for name, (seconds, row) in run_bench(args.bench, args.repetitions).items():
            samples.setdefault(name, []).append(seconds)
            counters[name] = row
        samples.setdefault("ps", []).extend(timed(ps_run, args.repeats))
        samples.setdefault("psutil listing", []).extend(timed(psutil_listing, args.repeats))
        samples.setdefault("psutil tick", []).extend(
            timed(lambda: psutil_tick(wanted), args.repeats))
    t = {name: statistics.median(values) for name, values in samples.items()}

    print(f"\n== population {size}: {user_process_count()} user processes; "
          f"listed {int(counters['ListingAtStartUp']['processes'])} "
          f"(psutil {len(psutil_listing())}, kernel threads included); "
          f"tick records {int(counters['Tick']['records'])} "
          f"(psutil {len(psutil_tick(wanted))}, expected {len(NAMES) * INSTANCES})")
    for label, name in [("proc_bench listing at start-up", "ListingAtStartUp"),
                        ("proc_bench listing again", "ListingAgain"),
                        ("proc_bench tick", "Tick"),
                        ("proc_bench tick keeping names (1 in 16)", "TickKeepingNames"),
                        ("proc_bench tick with a new query", "TickWithNewQuery"),
                        ("ps -e -o comm,rss,nlwp", "ps"),
                        ("psutil listing", "psutil listing"),
                        ("psutil tick", "psutil tick")]:
        print(f"  {label:<38}{t[name] * 1000:9.2f} ms")

    ratios = {
        "tick/psutil": t["psutil tick"] / t["Tick"],
        "tick/ps": t["ps"] / t["Tick"],
        "listing/psutil": t["psutil listing"] / t["ListingAtStartUp"],
    }
    for label, value, aim in [
            ("tick vs psutil", ratios["tick/psutil"], AIMS["tick/psutil"]),
            ("tick vs ps", ratios["tick/ps"], AIMS["tick/ps"]),
            ("listing at start-up vs psutil", ratios["listing/psutil"], AIMS["listing/psutil"]),
            ("listing again vs psutil", t["psutil listing"] / t["ListingAgain"], None),
            ("tick keeping names vs psutil", t["psutil tick"] / t["TickKeepingNames"], None),
            ("tick keeping names vs ps", t["ps"] / t["TickKeepingNames"], None),
            ("tick with a new query vs psutil", t["psutil tick"] / t["TickWithNewQuery"], None)]:
        print(f"  ratio {label:<34}{value:8.1f}x" + (f"  (aim {aim:.0f}x)" if aim else ""))
    return {k: v >= AIMS[k] for k, v in ratios.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the proc_bench executable")
    parser.add_argument("--spinner", required=True, help="the tvspinner executable")
    parser.add_argument("--sizes", default="300,2000", help="populations, comma-separated")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds of all timings")
    parser.add_argument("--repeats", type=int, default=7, help="timed runs of a peer in a round")
    parser.add_argument("--repetitions", type=int, default=3,
                        help="proc_bench repetitions in a round")
    args = parser.parse_args()
    args.bench = os.path.abspath(args.bench)
    args.spinner = os.path.abspath(args.spinner)

    print(f"{os.cpu_count()} cores; names asked for by a tick: {', '.join(NAMES)}")
    population = Population(args.spinner)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    met = {}
    try:
        population.start_named()
        for size in (int(s) for s in args.sizes.split(",")):
            population.grow_to(size)
            for aim, ok in measure(args, size).items():
                met[(size, aim)] = ok
    finally:
        population.stop()
    print("\naims: " + ", ".join(f"{aim} at {size}: {'met' if ok else 'MISSED'}"
                                 for (size, aim), ok in met.items()))


if __name__ == "__main__":
    main()

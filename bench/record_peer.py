#!/usr/bin/python3
r"""The recorder's own cost while it records, against pidstat and a psutil loop doing the same job.

Run it through bench/run_record_bench.sh, which builds what it needs, or directly:

    /usr/bin/python3 bench/record_peer.py --recorder BUILD/tessvane-record \
        --spinner BUILD/tests/tvspinner [--quick] [--seconds 60] [--instances 20] [--rounds 1]

It starts INSTANCES children of one name (tvspinner through a symlink, 4 threads each) and then,
one after another, lets each tool record their resident memory and thread count once a second
for SECONDS seconds:

  tessvane-record -i 1s -d SECONDS -m rss,threads -o FILE NAME
  pidstat -r -t -C NAME 1 SECONDS                  (package sysstat)
  a psutil loop: process_iter with name, memory_info and num_threads, one CSV row a second

Each tool runs under /usr/bin/time, which gives its CPU time (user + system) and its peak
resident set. With --rounds N the tools take turns N times and the medians are kept. The
table gives the recorder's ratios to the cheaper peer against the aim: at most a tenth of its CPU
time and at most half its resident memory. Every child started is killed at the end.
Needs sysstat, time and Debian's python3-psutil.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CPU_AIM = 0.10
RSS_AIM = 0.50


def psutil_loop(name, seconds, out):
    """The peer that records with psutil: a row a second, paced by the monotonic clock."""
    import psutil

    begin = time.monotonic()
    with open(out, "w") as f:
        for tick in range(1, seconds + 1):
            time.sleep(max(0.0, begin + tick - time.monotonic()))
            cells = [str(tick)]
            for p in psutil.process_iter(["name", "memory_info", "num_threads"]):
                if p.info["name"] == name and p.info["memory_info"] is not None:
                    cells += [str(p.info["memory_info"].rss // 1024), str(p.info["num_threads"])]
            f.write(",".join(cells) + ",\r")
            f.flush()


def measure(command, stdout, folder):
    """Runs `command` to its end under /usr/bin/time; its CPU seconds and peak resident MiB.

    wait4 from here would not do: Linux keeps the peak resident set across exec, so a child
    forked from this Python would start with Python's own. GNU time forks from a small program.
    """
    report = os.path.join(folder, "time.txt")
    child = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + command,
                           stdout=stdout, stderr=subprocess.PIPE)
    if child.returncode != 0:
        sys.exit(f"{command[0]} ended with status {child.returncode}: "
                 f"{child.stderr.decode(errors='replace')}")
    user, system, kib = open(report).read().split()[-3:]
    return float(user) + float(system), int(kib) / 1024


def start_children(folder, name, spinner, count):
    link = os.path.join(folder, name)
    os.symlink(spinner, link)
    children = []
    for _ in range(count):
        children.append(subprocess.Popen([link, "4", "1024"], stdout=subprocess.PIPE))
    for c in children:
        if c.stdout.readline().strip() != b"ready":
            sys.exit("a child did not start")
    return children


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--recorder")
    parser.add_argument("--spinner")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--instances", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--quick", action="store_true", help="10 seconds a tool, one round")
    parser.add_argument("--psutil-loop", nargs=3, metavar=("NAME", "SECONDS", "OUT"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.psutil_loop:
        psutil_loop(args.psutil_loop[0], int(args.psutil_loop[1]), args.psutil_loop[2])
        return
    if not args.recorder or not args.spinner:
        parser.error("--recorder and --spinner are needed")
    if args.quick:
        args.seconds, args.rounds = 10, 1
    if shutil.which("pidstat") is None:
        sys.exit("pidstat is missing: apt-get install -y sysstat")
    try:
        import psutil  # noqa: F401  (the peer loop imports it; a missing one fails here, early)
    except ImportError:
        sys.exit("psutil is missing: apt-get install -y python3-psutil; run with /usr/bin/python3")

    folder = tempfile.mkdtemp(prefix="tvrecbench.")
    name = f"tvrb{os.getpid() % 100000:05d}"
    children = start_children(folder, name, os.path.abspath(args.spinner), args.instances)
    env_state = os.path.join(folder, "state")
    os.environ["XDG_STATE_HOME"] = env_state
    s = str(args.seconds)
    tools = {
        "tessvane-record": lambda: [args.recorder, "-i", "1s", "-d", s + "s", "-m", "rss,threads",
                                    "-o", os.path.join(folder, "r.csv"), name],
        "pidstat": lambda: ["pidstat", "-r", "-t", "-C", name, "1", s],
        "psutil loop": lambda: ["/usr/bin/python3", os.path.abspath(__file__), "--psutil-loop",
                                name, s, os.path.join(folder, "psutil.csv")],
    }
    results = {tool: [] for tool in tools}
    try:
        for round_ in range(args.rounds):
            # Alternating orders, so that no tool always runs first on a cold cache.
            order = list(tools) if round_ % 2 == 0 else list(reversed(tools))
            for tool in order:
                with open(os.path.join(folder, "out.txt"), "wb") as out:
                    results[tool].append(measure(tools[tool](), out, folder))
        rows = open(os.path.join(folder, "r.csv"), "rb").read().count(b"\r") - 1
        if rows != args.seconds:
            sys.exit(f"the recorder wrote {rows} rows in {args.seconds} s")
    finally:
        for c in children:
            c.send_signal(signal.SIGKILL)
            c.wait()
        shutil.rmtree(folder, ignore_errors=True)

    cpu = {t: statistics.median(r[0] for r in v) for t, v in results.items()}
    rss = {t: statistics.median(r[1] for r in v) for t, v in results.items()}
    print(f"{args.instances} instances, a row a second for {args.seconds} s, "
          f"{args.rounds} round(s), soft open-file limit {os.sysconf('SC_OPEN_MAX')}")
    print(f"{'tool':<18}{'CPU s':>9}{'CPU ms/row':>12}{'peak RSS MiB':>14}")
    for t in tools:
        print(f"{t:<18}{cpu[t]:>9.3f}{cpu[t] * 1000 / args.seconds:>12.2f}{rss[t]:>14.1f}")
    peers = [t for t in tools if t != "tessvane-record"]
    cheap_cpu = min(peers, key=lambda t: cpu[t])
    cheap_rss = min(peers, key=lambda t: rss[t])
    cpu_ratio = cpu["tessvane-record"] / cpu[cheap_cpu] if cpu[cheap_cpu] else float("inf")
    rss_ratio = rss["tessvane-record"] / rss[cheap_rss]
    verdict = lambda ok: "met" if ok else "MISSED"
    print(f"CPU time against {cheap_cpu}: {cpu_ratio:.3f} (aim <= {CPU_AIM}: "
          f"{verdict(cpu_ratio <= CPU_AIM)})")
    print(f"peak RSS against {cheap_rss}: {rss_ratio:.3f} (aim <= {RSS_AIM}: "
          f"{verdict(rss_ratio <= RSS_AIM)})")


if __name__ == "__main__":
    main()

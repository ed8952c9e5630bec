#!/usr/bin/python3
"""The transmit clock under a flood, alone and repeated: the run of perf.py's
"flood" rows, without the rest of the performance run.

Each round starts the program with 16 outputs in perf.py's namespaces, floods
its input at the given rate and records every output datagram at the node.
Prints, per round, how late the intervals are (all universes) and how late
universe 0 is against its grid (that is: the tick's start). With --sched, the
last round also records the scheduler for 4 s (`perf sched`) and prints what
the clock thread did in each tick: its time on a CPU, how often it was taken
off the CPU while runnable, and by whom.

    bench/perf/flood_clock.py --build build/release --rate 630000 \
        [--seconds 20] [--rounds 4] [--root] [--sched]

Run as root (it makes namespaces), after building the release preset.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import perf  # noqa: E402
import perflab  # noqa: E402
from perfstats import percentile  # noqa: E402


def record_sched(path, delay_s, seconds):
    time.sleep(delay_s)
    subprocess.run(["perf", "sched", "record", "-o", path, "-a", "--", "sleep", str(seconds)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


SWITCH = re.compile(r"prev_pid=(\d+) .*prev_state=(\S+) ==> next_comm=(\S+) next_pid=(\d+)")
STAMP = re.compile(r"(\d+\.\d+):\s+sched:sched_switch:")
WAKING = re.compile(r"(\d+\.\d+):\s+sched:sched_waking: comm=\S+ pid=(\d+)")


def clock_ticks(path):
    script = subprocess.run(["perf", "script", "-i", path, "-F", "time,event,trace"],
                            capture_output=True, text=True, check=False).stdout
    return clock_ticks_in(script)


def clock_ticks_in(script):
    """The ticks of the program's clock thread in `perf script -F time,event,trace`
    text: per tick its first switch-in ("start"), last switch-out ("end"), seconds
    on a CPU ("run"), seconds from being woken to running ("wait"; None when its
    waking is not in the record) and who was switched in each time it left
    runnable ("taken_by", comm[tid]). None when no thread of the program looks
    like it."""
    switches = []
    wakings = collections.defaultdict(list)
    for line in script.splitlines():
        stamp, switch, waking = STAMP.search(line), SWITCH.search(line), WAKING.search(line)
        if stamp and switch:
            switches.append((float(stamp.group(1)),) + switch.groups())
        elif waking:
            wakings[waking.group(2)].append(float(waking.group(1)))
    ins = collections.Counter(s[4] for s in switches if s[3] == "pallador")
    # The clock thread: the program's thread that is switched in about 13 times a second
    # (its listener and main thread are switched in thousands of times under the flood).
    candidates = [t for t, n in ins.items() if 20 <= n <= 400]
    if not candidates:
        return None
    clock = max(candidates, key=lambda t: ins[t])
    woken = sorted(wakings[clock])
    ticks, current, since = [], None, None
    for t, prev, state, comm, nxt in switches:
        # comm and nxt: the thread switched in.
        if nxt == clock:
            if current is None or t - current["end"] > 0.01:
                before = [w for w in woken if t - 0.01 < w <= t]
                current = {"run": 0.0, "taken_by": [], "start": t, "end": t,
                           "wait": t - before[0] if before else None}
                ticks.append(current)
            since = t
        elif prev == clock and since is not None:
            current["run"] += t - since
            current["end"] = t
            since = None
            if state.startswith("R"):
                current["taken_by"].append("%s[%s]" % (comm, nxt))
    return ticks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(perf.ROOT, "build", "release"))
    parser.add_argument("--rate", type=float, required=True, help="offered ArtDmx/s")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--root", action="store_true",
                        help="run the program as root (real-time clock) instead of as nobody")
    parser.add_argument("--sched", action="store_true", help="record the scheduler in the last round")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("flood_clock: run as root (it makes network namespaces)")
    if args.sched and shutil.which("perf") is None:
        raise SystemExit("flood_clock: --sched needs perf (Debian: linux-perf)")
    perflab.Lab.remove_stale()
    workdir = tempfile.mkdtemp(prefix="pallador-flood-clock-")
    lab = perflab.Lab(workdir)
    sched_path = os.path.join(workdir, "sched.data")
    try:
        lab.up()
        tools = perf.Tools(os.path.abspath(args.build), workdir)
        for n in range(args.rounds):
            recorder = None
            if args.sched and n == args.rounds - 1:
                recorder = threading.Thread(target=record_sched,
                                            args=(sched_path, 1.5 + args.seconds / 2 - 2, 4))
                recorder.start()
            result = perf.bridge_run(lab, tools, workdir, "flood-clock-%d" % n, args.seconds,
                                     user=None if args.root else "nobody", flood_rate=args.rate)
            if recorder:
                recorder.join()
            c = result["clock"]
            print("round %d: late p99 %+.2f max %+.2f ms; universe 0 against its grid p99 %.2f "
                  "max %.2f ms; CPU %.0f %%" % (
                      n + 1, c["late_p99_ms"], c["late_max_ms"], c["grid_late_p99_ms"],
                      c["grid_late_max_ms"], 100 * result["cpu_fraction"]), flush=True)
    finally:
        lab.down()
    if args.sched and os.path.exists(sched_path):
        ticks = clock_ticks(sched_path)
        os.remove(sched_path)  # some 100 MB
        if not ticks:
            print("no clock thread found in the scheduler's record")
            return
        runs = [t["run"] * 1e6 for t in ticks]
        taken = [t for t in ticks if t["taken_by"]]
        waits = [t["wait"] * 1e6 for t in ticks if t["wait"] is not None] or [0]
        print("clock thread, %d ticks: on a CPU p50 %.0f / p90 %.0f / max %.0f us a tick; "
              "from woken to running p50 %.0f / p90 %.0f / max %.0f us; "
              "taken off while runnable in %d ticks" % (
                  len(ticks), percentile(runs, 0.5), percentile(runs, 0.9), max(runs),
                  percentile(waits, 0.5), percentile(waits, 0.9), max(waits), len(taken)))
        for t in taken:
            print("  %.1f ms from first to last run; taken by %s" % (
                (t["end"] - t["start"]) * 1e3,
                ", ".join("%s x%d" % kv for kv in collections.Counter(t["taken_by"]).items())))


if __name__ == "__main__":
    main()

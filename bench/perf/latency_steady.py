#!/usr/bin/python3
"""Forwarding latency of a steady stream, alone and repeated, A/B in turns.

Each round starts the program with 16 outputs in perf.py's namespaces and a
console that sends one universe at a fixed rate (by default universe 0 every
23 ms) with a new counter in every datagram, and records every output datagram
at the node. Optionally one process spins for the run (the other core busy),
and the program runs as user nobody by default, so that its clock keeps normal
priority. With --unit it runs under that systemd unit file's limits instead
(tests/support/unit_sandbox.py: the unit's user, sandbox and real-time
allowance). Prints per round: the changes, the share that missed the first
tick 5 ms or more after they arrived ("late by a tick"), the share over 80 ms,
the worst latency, the program's CPU and the clock's lateness. Several builds
or units given take turns.

    bench/perf/latency_steady.py --build build/release [--build other/build/release] \
        [--unit packaging/pallador.service [--unit other.service]] \
        [--seconds 30] [--rounds 3] [--busy] [--root] [--hz 43.48] [--universes 0]

Run as root (it makes namespaces), after building the release preset.
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import perf  # noqa: E402
import perflab  # noqa: E402
import perfstats  # noqa: E402

# A level that arrives this long before a tick must go out with that tick.
DUE_MS = 5.0


PERIOD_NS = 75_000_000


def grid_of(records):
    """The clock's grid as seen at the node: the phase (ns modulo the period)
    of its on-time ticks, from universe 0's datagrams. A tick is never early,
    so the grid lies at the earliest of their phases (the 1st percentile,
    taken around the median so that the wrap of the modulo does not split them)."""
    phases = sorted(t % PERIOD_NS for t, universe, _, _ in records if universe == 0)
    if not phases:
        return None
    middle = phases[len(phases) // 2]
    around = sorted((p - middle + PERIOD_NS // 2) % PERIOD_NS - PERIOD_NS // 2 for p in phases)
    return (middle + around[len(around) // 100]) % PERIOD_NS


def late_by_a_tick(changes, records):
    """The changes whose value left with a later tick of the grid than the
    first one at least DUE_MS after they were sent (a tick that runs late still
    counts as its grid point)."""
    phase = grid_of(records)
    if phase is None:
        return 0

    def grid_point(t):  # the tick a datagram left with: its grid point at or before it
        return t - (t - phase) % PERIOD_NS

    late = 0
    for (_, _, sent_ns), carrier in perfstats.first_carriers(changes, records):
        if carrier is None:
            continue
        due = sent_ns + int(DUE_MS * 1e6)
        due_tick = due + (phase - due) % PERIOD_NS
        if grid_point(carrier[0]) > due_tick:
            late += 1
    return late


def one_round(lab, build, unit, workdir, name, args):
    tools = perf.Tools(os.path.abspath(build), os.path.join(workdir, name))
    console = ["--universes", args.universes, "--hz", str(args.hz),
               "--change-min-ms", "0", "--change-max-ms", "0"]
    result = perf.bridge_run(lab, tools, os.path.join(workdir, name), name, args.seconds,
                             busy=args.busy, console=True,
                             user=None if args.root else "nobody", console_args=console,
                             unit=unit)
    latency = result["latency"]["latency_ms"]
    records = perfstats.read_records(os.path.join(workdir, name, name + "-node.txt"))
    changes = perfstats.read_changes(os.path.join(workdir, name, name + "-console.txt"))
    late = late_by_a_tick([c for c in changes if c[2] >= records[0][0]][:-3] if records else [],
                          records)
    return {"changes": len(latency), "late": late, "over80": sum(1 for v in latency if v > 80.0),
            "max_ms": max(latency) if latency else None, "cpu": 100 * result["cpu_fraction"],
            "unseen": result["latency"]["unseen"], "clock": result["clock"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", required=True,
                        help="a release build folder (repeatable: the builds take turns)")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--busy", action="store_true", help="one process spins for each run")
    parser.add_argument("--root", action="store_true",
                        help="run the program as root (real-time clock) instead of as nobody")
    parser.add_argument("--unit", action="append",
                        help="run the program under this unit file's limits (repeatable: "
                             "the units take turns)")
    parser.add_argument("--hz", type=float, default=1000.0 / 23)
    parser.add_argument("--universes", default="0")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("latency_steady: run as root (it makes network namespaces)")
    perflab.Lab.remove_stale()
    workdir = tempfile.mkdtemp(prefix="pallador-latency-")
    os.chmod(workdir, 0o755)
    lab = perflab.Lab(workdir)
    variants = [(b, u) for b in args.build for u in (args.unit or [None])]
    label = {v: v[0] + (" " + v[1] if v[1] else "") for v in variants}
    totals = {v: {"changes": 0, "late": 0, "over80": 0, "max_ms": 0.0} for v in variants}
    try:
        lab.up()
        for n in range(args.rounds):
            for i, (build, unit) in enumerate(variants):
                name = "r%d-b%d" % (n, i)
                os.makedirs(os.path.join(workdir, name))
                r = one_round(lab, build, unit, workdir, name, args)
                t = totals[(build, unit)]
                for key in ("changes", "late", "over80"):
                    t[key] += r[key]
                t["max_ms"] = max(t["max_ms"], r["max_ms"] or 0.0)
                c = r["clock"]
                print("round %d  %-40s changes %d  late by a tick %d (%.2f %%)  over 80 ms %d  "
                      "max %.1f ms  unseen %d  CPU %.2f %%  clock late p99 %+.2f max %+.2f ms" % (
                          n + 1, label[(build, unit)], r["changes"], r["late"],
                          100.0 * r["late"] / max(1, r["changes"]), r["over80"], r["max_ms"] or 0,
                          r["unseen"], r["cpu"], c["late_p99_ms"], c["late_max_ms"]), flush=True)
    finally:
        lab.down()
    for variant, t in totals.items():
        print("total  %-40s changes %d  late by a tick %d (%.2f %%)  over 80 ms %d  max %.1f ms" % (
            label[variant], t["changes"], t["late"], 100.0 * t["late"] / max(1, t["changes"]), t["over80"],
            t["max_ms"]))


if __name__ == "__main__":
    main()

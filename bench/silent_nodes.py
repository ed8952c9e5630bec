#!/usr/bin/env python3
"""Frames a live node gets while other outputs unicast to nodes that are off.

Runs the built program (app/pallador, offscreen) in the bridge namespace of
tests/support/topology.py: output 1 sends universe 0 to the live node
192.168.0.30, outputs 2-16 send to addresses on the node network that nobody
answers (192.168.0.101 on), spread evenly (with 0 silent addresses all go to
the live node). For each count of silent addresses it prints the live node's
frames in the measured seconds (about 133 in 10 s at 75 ms), the longest gap
between two of them, the program's CPU time over its run as a share of one
core (over the counted seconds), and how long it takes to end after SIGTERM. Several programs given are
run in turns.

    sudo bench/silent_nodes.py --program build/debug/app/pallador \
        [--program other/pallador] [--silent 2 --silent 5] [--seconds 10]
"""
import argparse
import json
import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import pallador_settings  # noqa: E402
import topology  # noqa: E402
from topology import BRIDGE_IN_IP, BRIDGE_OUT_IP, NODE_IP  # noqa: E402

PORT = 6454
WARMUP_S = 1.0


def destinations(silent):
    """Output 1 to the live node, the others spread over the silent addresses."""
    return [NODE_IP if u == 0 or silent == 0 else "192.168.0.%d" % (101 + (u - 1) % silent)
            for u in range(16)]


def sink(seconds, warmup):
    """In the node's namespace: waits for the first frame, lets warmup pass,
    then counts frames and the longest gap for the given seconds (JSON out)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((NODE_IP, PORT))
    s.settimeout(15.0)
    s.recv(9000)
    begin = time.monotonic() + warmup
    print(json.dumps({"first": True}), flush=True)
    end = begin + seconds
    frames, gap, last = 0, 0.0, None
    while True:
        now = time.monotonic()
        if now >= end:
            break
        s.settimeout(end - now)
        try:
            s.recv(9000)
        except socket.timeout:
            break
        now = time.monotonic()
        if now < begin:
            continue
        frames += 1
        if last is not None:
            gap = max(gap, now - last)
        last = now
    if last is not None:
        gap = max(gap, end - last)
    print(json.dumps({"frames": frames, "gap_ms": round(gap * 1000, 1)}), flush=True)


def cpu_seconds(pid):
    """User and system time of a process so far (all its threads)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(lab, program, silent, seconds, workdir):
    app_dir = tempfile.mkdtemp(dir=workdir)
    os.chmod(app_dir, 0o755)
    copy = os.path.join(app_dir, "pallador")
    shutil.copy2(program, copy)
    pallador_settings.write_settings(os.path.join(app_dir, pallador_settings.FILE_NAME),
                                     BRIDGE_IN_IP, BRIDGE_OUT_IP, destinations(silent),
                                     active=range(16))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=os.path.join(app_dir, "xdg"))
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    # The kernel forgets what it learnt of the silent addresses in an earlier run.
    lab.ns(lab.bridge, "ip", "neigh", "flush", "dev", "vb1")
    node = lab.start("sink", lab.node, [sys.executable, os.path.abspath(__file__), "--sink",
                                        "--seconds", str(seconds)], json_lines=True)
    time.sleep(0.3)  # the sink binds before the first frame
    app = lab.start("pallador", lab.bridge, [copy], env=env)
    node.expect(lambda m: "first" in m, 30, "the first frame")
    time.sleep(WARMUP_S)  # the count's window and the CPU's begin together
    began, cpu_before = time.monotonic(), cpu_seconds(app.pid)
    result = node.expect(lambda m: "frames" in m, seconds + 30, "the count")
    result["cpu_pct"] = round(100 * (cpu_seconds(app.pid) - cpu_before) / (time.monotonic() - began), 2)
    start = time.monotonic()
    app.stop(timeout_s=20)
    result["close_s"] = round(time.monotonic() - start, 2)
    node.stop()
    shutil.rmtree(app_dir, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", action="append", help="a built app/pallador (repeatable)")
    parser.add_argument("--silent", action="append", type=int, help="silent addresses (repeatable)")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--sink", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.sink:
        sink(args.seconds, WARMUP_S)
        return
    if not args.program:
        parser.error("--program is required")
    counts = args.silent or [2, 5]
    topology.Topology.remove_stale()
    workdir = tempfile.mkdtemp(prefix="silent_nodes-")
    os.chmod(workdir, 0o755)
    lab = topology.Topology(workdir)
    try:
        lab.up()
        lab.wait_running([(lab.bridge, "vb0"), (lab.bridge, "vb1"), (lab.node, "vn1")])
        print("%-40s %6s %8s %9s %6s %8s" % ("program", "silent", "frames", "gap ms", "cpu %",
                                              "close s"))
        for _ in range(args.rounds):
            for silent in counts:
                for program in args.program:
                    r = one_run(lab, os.path.abspath(program), silent, args.seconds, workdir)
                    print("%-40s %6d %8d %9.1f %6.2f %8.2f" % (
                        program[-40:], silent, r["frames"], r["gap_ms"], r["cpu_pct"], r["close_s"]),
                        flush=True)
    finally:
        lab.down()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""CPU per thread of the program at 16 outputs and 16 x 44 ArtDmx/s in.

Runs inside a private network namespace of its own (re-executes itself under
`unshare -n`), everything on loopback: a sink for the outputs, the program with
16 active outputs, a console sending universes 0-15 at 44 Hz. Prints the time
on CPU of each thread (schedstat, ns) as a percentage of one core over the
measured window, and how often each was put on the CPU per second (its
wake-ups). Several binaries given are run in turns (A, B, A, B, ...), so
a load on the machine spreads over all of them alike.

    bench/perf/cpu_steady.py --build build/release [--build other/build] \
        [--seconds 25] [--rounds 2]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import pallador_settings  # noqa: E402

IN_IP, OUT_IP, NODE_IP, CONSOLE_IP = "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"


def threads(pid):
    """{tid: (name, ns on CPU, times it was switched in)} of every thread of pid."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                fields = f.read().split()
            out[tid] = (name, int(fields[0]), int(fields[2]))
        except (OSError, IndexError, ValueError):
            pass
    return out


def bound(port):
    with open("/proc/net/udp") as f:
        return any(":%04X " % port in line for line in f)


def one_run(build, seconds, workdir, env_extra):
    load = os.path.join(build, "bench", "perf", "perf_load")
    app_dir = tempfile.mkdtemp(dir=workdir)
    program = os.path.join(app_dir, "pallador")
    shutil.copy2(os.path.join(build, "app", "pallador"), program)
    pallador_settings.write_settings(os.path.join(app_dir, pallador_settings.FILE_NAME),
                                     IN_IP, OUT_IP, NODE_IP, active=range(16))
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = os.path.join(app_dir, "xdg")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.update(env_extra)
    quiet = subprocess.DEVNULL
    warmup = 1.5
    total = seconds + warmup + 2
    sink = subprocess.Popen([load, "sink", "--bind", NODE_IP, "--out", os.path.join(app_dir, "sink.txt"),
                             "--seconds", str(total + 5)], stdout=quiet, stderr=quiet)
    app = subprocess.Popen([program], env=env, stdout=quiet, stderr=quiet)
    try:
        deadline = time.monotonic() + 10
        while not bound(6454):
            if time.monotonic() > deadline or app.poll() is not None:
                raise SystemExit("cpu_steady: the program did not bind its input")
            time.sleep(0.1)
        console = subprocess.Popen([load, "console", "--from", CONSOLE_IP, "--to", IN_IP,
                                    "--universes", "0-15", "--hz", "44", "--seconds", str(total),
                                    "--log", os.path.join(app_dir, "console.txt")],
                                   stdout=quiet, stderr=quiet)
        time.sleep(warmup)
        t0, before = time.monotonic_ns(), threads(app.pid)
        time.sleep(seconds)
        t1, after = time.monotonic_ns(), threads(app.pid)
        console.wait(total + 10)
    finally:
        app.terminate()
        app.wait(10)
        sink.terminate()
        sink.wait(10)
    wall = t1 - t0
    # Threads carry no names of their own: the main thread, then the others in
    # the order they started (their ids rise).
    per, wakes = {}, {}
    for rank, tid in enumerate(sorted(after, key=int)):
        name, ns, slices = after[tid]
        key = "main" if tid == str(app.pid) else "%s-%d" % (name, rank)
        _, ns0, slices0 = before.get(tid, (name, 0, 0))
        per[key] = 100.0 * (ns - ns0) / wall
        wakes[key] = (slices - slices0) * 1e9 / wall
    per["total"] = sum(per.values())
    wakes["total"] = sum(wakes.values())
    shutil.rmtree(app_dir, ignore_errors=True)
    return per, wakes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", action="append", required=True,
                        help="a build folder with app/pallador and bench/perf/perf_load (repeatable)")
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE for the program, per --build in the same order, '-' for none")
    parser.add_argument("--seconds", type=float, default=25.0)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        os.execvp("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__), "--inside"]
                  + sys.argv[1:])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for ip in (IN_IP, OUT_IP, NODE_IP, CONSOLE_IP):
        subprocess.run(["ip", "addr", "add", ip + "/32", "dev", "lo"], check=True)
    envs = []
    for i in range(len(args.build)):
        setting = args.env[i] if i < len(args.env) else "-"
        envs.append({} if setting == "-" else dict([setting.split("=", 1)]))
    workdir = tempfile.mkdtemp(prefix="cpu_steady-")
    os.chmod(workdir, 0o755)
    results = {i: [] for i in range(len(args.build))}
    for r in range(args.rounds):
        for i, build in enumerate(args.build):
            per, wakes = one_run(os.path.abspath(build), args.seconds, workdir, envs[i])
            results[i].append(per)
            label = "%s%s" % (build, (" " + args.env[i]) if i < len(args.env) and args.env[i] != "-" else "")
            print("round %d  %-40s %s" % (r + 1, label,
                  "  ".join("%s %.3f%%" % (k, v) for k, v in sorted(per.items(), key=lambda kv: -kv[1]))),
                  flush=True)
            # Slices on the CPU per second: the wake-ups each thread costs.
            print("         %-40s %s" % ("  slices/s", "  ".join(
                "%s %.0f" % (k, v) for k, v in sorted(wakes.items(), key=lambda kv: -kv[1]))), flush=True)
    print(json.dumps({args.build[i] + ("|" + args.env[i] if i < len(args.env) else ""): v
                      for i, v in results.items()}))
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The program under the headless unit's limits, between two real networks.

Runs the built program in the bridge namespace of tests/support/topology.py
under tests/support/unit_sandbox.py: the unit file's user, capabilities,
file system, resource limits and system call filter, without systemd. Shows
that there:
  1. the sandbox is in force (a user of its own, no_new_privs, the seccomp
     filter, no capabilities beyond what real-time priority needs);
  2. the program binds its input and output, and its transmit clock's thread
     runs SCHED_FIFO at the priority the unit grants;
  3. ArtDmx from the console reaches the node byte-exact, on two outputs,
     one with a wire universe of its own;
  4. SIGTERM ends it with status 0, its settings saved in the state folder.

Needs root; exits with 77 (skipped) where namespaces cannot be made or a tool
is missing. Usage:
  unit_sandbox_test.py --pallador <binary> --unit <pallador.service>
  unit_sandbox_test.py --peer console|node   (the peers, run by the test)
"""

import argparse
import ctypes.util
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the source tree stays as checked out
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]

import pallador_settings  # noqa: E402
import unit_sandbox  # noqa: E402
from checks import Checks, Failure, wait_for  # noqa: E402
from topology import BRIDGE_IN_IP, BRIDGE_OUT_IP, CONSOLE_IP, NODE_IP, SetupError, Topology  # noqa: E402

SKIP = 77
RUN_DEADLINE_S = 100
PEER_SECONDS = 60  # the console's and node's own bound, should the test die
UID = 61234  # in systemd's range for dynamic users, without a name
CLOCK_PRIORITY = 10
# (row, wire universe) of the active outputs; the console sends universe = row.
OUTPUTS = ((0, 0), (1, 7))
ARTDMX_HEAD = b"Art-Net\x00\x00\x50\x00\x0e"


def levels(universe):
    return bytes((c * 5 + universe * 77 + 3) % 256 for c in range(512))


def artdmx(universe, data, sequence=0):
    return (ARTDMX_HEAD + bytes([sequence, 0, universe & 0xFF, universe >> 8])
            + len(data).to_bytes(2, "big") + data)


def settings_xml():
    active = dict(OUTPUTS)
    # One element a line: the save writes its own layout, so it shows.
    return pallador_settings.settings_xml(
        BRIDGE_IN_IP, BRIDGE_OUT_IP, NODE_IP, active=active,
        universes_artnet=[active.get(row, row) for row in range(16)], one_per_line=True)


# The peers, each in its namespace.

def console_peer():
    """Sends the OUTPUTS' universes to the bridge's input every 30 ms."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((CONSOLE_IP, 6454))
    print(json.dumps({"ready": True}), flush=True)
    end = time.monotonic() + PEER_SECONDS
    sequence = 1
    while time.monotonic() < end:
        for row, _ in OUTPUTS:
            s.sendto(artdmx(row, levels(row), sequence), (BRIDGE_IN_IP, 6454))
        sequence = sequence % 255 + 1
        time.sleep(0.03)


def node_peer():
    """Prints each datagram that reaches the node from the bridge's output."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((NODE_IP, 6454))
    s.settimeout(1.0)
    print(json.dumps({"ready": True}), flush=True)
    end = time.monotonic() + PEER_SECONDS
    while time.monotonic() < end:
        try:
            data, source = s.recvfrom(2048)
        except socket.timeout:
            continue
        print(json.dumps({"from": source[0], "data": data.hex()}), flush=True)


# The test.

def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def rtprio_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        return next(line.split()[3] for line in f if line.startswith("Max realtime priority"))


def realtime_threads(pid):
    """(name, rt_priority) of the process's threads under SCHED_FIFO."""
    out = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # Fields 40 and 41 of stat (rt_priority, policy), counted from 3 here.
        if int(fields[41 - 3]) == os.SCHED_FIFO:
            out.append((name, int(fields[40 - 3])))
    return out


class Run:
    def __init__(self, args, topology, checks):
        self.args, self.t, self.check = args, topology, checks
        self.sandbox = os.path.join(topology.workdir, "sandbox")
        self.settings = os.path.join(self.sandbox, "state", "pallador", "config_unibridge.xml")

    def peer(self, role, namespace):
        process = self.t.start(role, namespace,
                               [unit_sandbox.PYTHON, os.path.abspath(__file__), "--peer", role],
                               json_lines=True)
        process.expect(lambda m: m.get("ready"), 10, role + " ready")
        return process

    def run(self):
        node = self.peer("node", self.t.node)
        os.makedirs(os.path.dirname(self.settings))
        with open(self.settings, "w") as f:
            f.write(settings_xml())
        app = self.t.start("pallador", self.t.bridge, unit_sandbox.command(
            self.args.unit, UID, self.sandbox, [os.path.abspath(self.args.pallador)]))

        wait_for(lambda: comm(app.pid) == "pallador" or not app.running(), 20,
                 "the sandbox to start the program")
        if not app.running():
            raise Failure("the sandbox did not start the program: " + app.log_tail(2000))
        status = proc_status(app.pid)
        caps = int(status["CapEff"], 16)
        self.check("1", status["Uid"].split()[0] == str(UID) and status["NoNewPrivs"] == "1"
                   and status["Seccomp"] == "2" and caps & ~(1 << 23) == 0,
                   "runs as uid %s, no_new_privs %s, seccomp mode %s, capabilities %#x"
                   % (status["Uid"].split()[0], status["NoNewPrivs"], status["Seccomp"], caps))

        # The input's broadcast address comes from the interfaces' table (netlink).
        wanted = {BRIDGE_IN_IP + ":6454", "2.255.255.255:6454", BRIDGE_OUT_IP + ":6454"}
        try:
            wait_for(lambda: wanted <= self.t.bound_udp(self.t.bridge) or not app.running(),
                     20, "the program to bind")
        finally:
            bound = self.t.bound_udp(self.t.bridge)
        if not self.check("2", app.running() and wanted <= bound,
                          "binds %s" % ", ".join(sorted(bound))):
            raise Failure("the program did not start: " + app.log_text()[-2000:])
        try:
            realtime = wait_for(lambda: realtime_threads(app.pid), 10, "a SCHED_FIFO thread")
        except Failure:
            realtime = []
        granted = "the RLIMIT_RTPRIO of %s" % rtprio_limit(app.pid) if caps == 0 else \
            "CAP_SYS_NICE (this machine cannot raise RLIMIT_RTPRIO)"
        self.check("2", [p for _, p in realtime] == [CLOCK_PRIORITY],
                   "threads under SCHED_FIFO (name, priority): %s, granted by %s"
                   % (realtime, granted))

        self.peer("console", self.t.console)
        expected = {wire: artdmx(wire, levels(row)) for row, wire in OUTPUTS}
        got, matched = {}, set()
        deadline = time.monotonic() + 10
        while matched != set(expected) and time.monotonic() < deadline:
            try:
                m = node.expect(lambda m: "data" in m, max(0.01, deadline - time.monotonic()),
                                "ArtDmx at the node")
            except AssertionError:
                break
            data = bytes.fromhex(m["data"])
            universe = int.from_bytes(data[14:16], "little") if len(data) >= 18 else None
            got[universe] = (m["from"], data)
            # All but the sequence and physical bytes, which are the bridge's own.
            if universe in expected and m["from"] == BRIDGE_OUT_IP and \
                    data[:12] + data[14:] == expected[universe][:12] + expected[universe][14:]:
                matched.add(universe)
        self.check("3", matched == set(expected),
                   "ArtDmx byte-exact at the node from %s, wire universes %s of %s%s"
                   % (BRIDGE_OUT_IP, sorted(matched), sorted(expected), "".join(
                       "; universe %s from %s: %s" % (u, source, data[:24].hex())
                       for u, (source, data) in got.items() if u not in matched)))

        exit_status = app.stop(signal.SIGTERM, timeout_s=20.0)
        with open(self.settings) as f:
            saved = f.read()
        owner = os.stat(self.settings).st_uid
        slots = [dict(e.attrib) for e in ET.fromstring(saved).find("interfaces")]
        written = [dict(e.attrib) for e in ET.fromstring(settings_xml()).find("interfaces")]
        self.check("4", exit_status == 0 and saved != settings_xml() and slots == written
                   and owner == UID,
                   "exit status %s; settings %s, the same %d slots: %s, owner %d"
                   % (exit_status, "rewritten" if saved != settings_xml() else "not written",
                      len(written), slots == written, owner))
        log = app.log_text()
        if exit_status != 0 or "wrong permissions" in log:
            print(log[-3000:])
        self.check("4", "wrong permissions" not in log, "Qt finds its runtime folder private")


def missing_tools():
    missing = [t for t in ("setpriv", "systemd-analyze", "ss") if shutil.which(t) is None]
    if not ctypes.util.find_library("seccomp"):
        missing.append("libseccomp2")
    if not os.path.exists(unit_sandbox.PYTHON):
        missing.append(unit_sandbox.PYTHON)
    return missing


def on_alarm(signum, frame):
    raise Failure("the run took longer than %d s" % RUN_DEADLINE_S)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pallador")
    parser.add_argument("--unit")
    parser.add_argument("--peer", choices=("console", "node"))
    parser.add_argument("--keep", action="store_true", help="keep the logs")
    args = parser.parse_args()
    if args.peer:
        (console_peer if args.peer == "console" else node_peer)()
        return 0
    if not args.pallador or not args.unit:
        parser.error("--pallador and --unit are needed")
    if os.geteuid() != 0:
        print("SKIP: needs root to build network namespaces and to switch users")
        return SKIP
    missing = missing_tools()
    if missing:
        print("SKIP: missing %s (scripts/deps.sh installs them)" % ", ".join(missing))
        return SKIP

    Topology.remove_stale()
    workdir = tempfile.mkdtemp(prefix="pallador-unit-")
    os.chmod(workdir, 0o755)
    topology = Topology(workdir)
    checks = Checks()
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(RUN_DEADLINE_S)
    try:
        try:
            topology.up()
            topology.wait_running([(topology.bridge, "vb0"), (topology.bridge, "vb1")])
        except SetupError as error:
            print("SKIP: " + str(error))
            return SKIP
        Run(args, topology, checks).run()
    except (Failure, AssertionError, subprocess.SubprocessError, OSError) as error:
        checks("run", False, str(error))
    finally:
        signal.alarm(0)
        topology.down()
        if checks.failed or args.keep:
            print("logs kept in " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())

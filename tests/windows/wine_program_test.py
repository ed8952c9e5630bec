"""The Windows program under wine, between two networks, on a real X desktop.

Builds three network namespaces joined by veth pairs (tests/support/topology.py):

  console  2.0.0.1/8  <==>  2.0.0.10/8 bridge 192.168.0.10/24  <==>  192.168.0.30/24  node

and runs pallador.exe under wine in the bridge namespace (wine binds an address
as 0.0.0.0 on its interface, so the program keeps port 6454 of the two veth
interfaces and nothing on the machine's loopback), its window on Xvfb with
openbox. A wine prefix of its own keeps its wineserver, which makes the
program's sockets, in the bridge namespace with it. Shows that:
  1. the window "Orvane Pallador" comes up;
  2. ArtDmx from the console reaches the node byte-exact: the 18-byte header
     of the universe and the console's 512 levels, for two universes;
  3. the program re-sends every 75 ms: period mean and p99 over the run are
     printed, and the mean must lie within 5 ms of 75 ms;
  4. one copy runs per settings file: a second start on the same file ends
     with status 0, leaving the running window the only one of that file, its
     settings untouched byte for byte and the bridge still forwarding; a copy
     in another folder runs beside it on its own settings, which its close
     writes;
  5. Alt+F4 closes the program, which writes its settings file beside the
     executable.
With --screenshot PATH it also saves a picture of the window (the script
scripts/screenshot-windows.sh makes docs/screenshot-windows.png with it).

Exits with 77 (skipped) without root or when wine, Xvfb, openbox, xdotool,
x11-utils or ImageMagick are missing. Usage:
  wine_program_test.py --exe pallador.exe [--prefix DIR] [--seconds 10]
                       [--screenshot PATH] [--keep]
"""

import argparse
import ctypes
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import pallador_settings  # noqa: E402
import topology  # noqa: E402
from checks import Checks, Failure, discard, wait_for  # noqa: E402
from desktop import Desktop  # noqa: E402
from topology import BRIDGE_IN_IP, BRIDGE_OUT_IP, CONSOLE_IP, NODE_IP, SetupError  # noqa: E402

SKIP = 77
TITLE = "Orvane Pallador"
PORT = 6454
PERIOD_MS = 75.0
UNIVERSES = (0, 1)
CLONE_NEWNET = 0x40000000
SO_TIMESTAMPNS = 35
SCM_TIMESTAMPNS = SO_TIMESTAMPNS
OLD_TIME = 946684800  # 2000-01-01


class WineTopology(topology.Topology):
    # Namespaces of their own: a netns_bridge run beside this one keeps its own.
    PREFIX = "plwn"


def socket_in(namespace):
    """A UDP socket made inside a namespace: a socket stays in the namespace it
    was made in, so the driver's own thread only visits it for the call."""
    libc = ctypes.CDLL(None, use_errno=True)
    home = os.open("/proc/self/task/%d/ns/net" % threading.get_native_id(), os.O_RDONLY)
    target = os.open("/run/netns/" + namespace, os.O_RDONLY)
    try:
        if libc.setns(target, CLONE_NEWNET) != 0:
            raise SetupError("cannot enter %s: errno %d" % (namespace, ctypes.get_errno()))
        try:
            return socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        finally:
            if libc.setns(home, CLONE_NEWNET) != 0:
                raise SetupError("cannot return from %s" % namespace)
    finally:
        os.close(home)
        os.close(target)


def artdmx(universe, levels):
    """An ArtDmx as the program sends it: protocol 14, Sequence 0, Physical the
    universe's low byte, 512 channels."""
    return (b"Art-Net\0" + bytes([0x00, 0x50, 0x00, 0x0E, 0x00, universe & 0xFF,
                                  universe & 0xFF, universe >> 8, 0x02, 0x00]) + bytes(levels))


def levels_for(universe, step):
    return [(universe * 31 + step * 7 + c) % 256 for c in range(512)]


class Node:
    """The node's receiver: every ArtDmx with the kernel's receive time."""

    def __init__(self, namespace):
        self.sock = socket_in(namespace)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind((NODE_IP, PORT))
        self.sock.settimeout(0.02)

    def receive(self, seconds, on_tick=None, tick_s=0.04):
        """[(time in s, payload)] for `seconds`; on_tick() runs every tick_s meanwhile."""
        frames, end, next_tick = [], time.monotonic() + seconds, 0.0
        while time.monotonic() < end:
            if on_tick is not None and time.monotonic() >= next_tick:
                on_tick()
                next_tick = time.monotonic() + tick_s
            try:
                data, ancillary, _, _ = self.sock.recvmsg(2048, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            stamp = time.monotonic()
            for level, kind, raw in ancillary:
                if level == socket.SOL_SOCKET and kind == SCM_TIMESTAMPNS and len(raw) >= 16:
                    sec, nsec = struct.unpack("qq", raw[:16])
                    stamp = sec + nsec / 1e9
            frames.append((stamp, data))
        return frames


def universe_of(payload):
    if len(payload) >= 18 and payload[:8] == b"Art-Net\0" and payload[8:10] == b"\x00\x50":
        return payload[14] | (payload[15] << 8)
    return None


def check_forwarding(node, console, check):
    """Byte-exact forwarding: the console sends new levels until the node has
    seen the exact frame of each universe. Returns the console's send(), which
    sends the next levels."""
    step = [0]

    def send():
        step[0] += 1
        for u in UNIVERSES:
            console.sendto(artdmx(u, levels_for(u, step[0])), (BRIDGE_IN_IP, PORT))

    seen = {}
    deadline = time.monotonic() + 30
    while len(seen) < len(UNIVERSES) and time.monotonic() < deadline:
        before = step[0]
        for _, payload in node.receive(0.5):
            u = universe_of(payload)
            if u in UNIVERSES and before > 0 and payload == artdmx(u, levels_for(u, before)):
                seen[u] = payload
        if len(seen) < len(UNIVERSES):
            send()
    for u in UNIVERSES:
        ok = u in seen and len(seen[u]) == 530
        check("forward", ok, "universe %d: %s" % (u, "530 bytes, header %s" % seen[u][:18].hex(" ")
                                                  if ok else "no exact frame within 30 s"))
    return send


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_one_copy(lab, desktop, work, env, app, node, check):
    """One copy per settings file. app is (exe, settings, window) of the
    running copy. A copy in another folder (its input on the bridge's
    loopback, nothing to send) comes up beside it; a second start on the
    running copy's file must end at once with status 0, without a second window
    of that file, a write to its settings or a pause in the forwarding. Ends
    with the other copy closed by Alt+F4 and its own settings written.
    Whether the running window comes to the front is left to winui_test: wine 8
    hands no activation of a managed window to the window manager, and iconifies
    in Win32 terms only windows with a minimise box."""
    exe, settings, window = app
    other_dir = os.path.join(work, "other")
    os.makedirs(other_dir)
    other_exe = os.path.join(other_dir, "pallador.exe")
    shutil.copy(exe, other_exe)
    other_settings = os.path.join(other_dir, "config_unibridge.xml")
    pallador_settings.write_settings(other_settings, "127.0.0.1", "127.0.0.1", "127.0.0.1")
    os.utime(other_settings, (OLD_TIME, OLD_TIME))
    other = lab.start("wine-other", lab.bridge, ["wine", other_exe], env=env)

    def other_shown():
        if not other.running():
            raise Failure("the copy in another folder ended with status %s" % other.wait(0))
        return [w for w in desktop.visible(TITLE) if w != window]

    other_window = wait_for(other_shown, 120, "the other folder's window")[0]
    check("side by side", window in desktop.visible(TITLE),
          "a copy in another folder runs beside the first (X window %s)" % hex(other_window))

    before = (read_bytes(settings), os.stat(settings).st_mtime_ns)
    again = lab.start("wine-again", lab.bridge, ["wine", exe], env=env)
    status = again.wait(30)
    check("second start", status == 0, "a second start on the same settings ends with status %s"
          % status)
    if status is None:
        again.stop()
    windows = sorted(desktop.visible(TITLE))
    check("second start", windows == sorted([window, other_window]),
          "windows titled %r: %s" % (TITLE, [hex(w) for w in windows]))
    after = (read_bytes(settings), os.stat(settings).st_mtime_ns)
    check("second start", after == before, "the running copy's settings are %s"
          % ("untouched" if after == before else "CHANGED"))
    flowing = {universe_of(p) for _, p in node.receive(1.0)}
    check("second start", set(UNIVERSES) <= flowing, "the node still receives universes %s"
          % sorted(u for u in flowing if u is not None))

    desktop.run(["xdotool", "windowactivate", "--sync", str(other_window)])
    desktop.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
    status = other.wait(30)
    written = os.stat(other_settings).st_mtime > OLD_TIME
    check("side by side", status == 0 and written,
          "the other copy ends with status %s and %s its own settings"
          % (status, "writes" if written else "does NOT write"))


def close_and_check_settings(desktop, window, program, settings, check):
    """Alt+F4 ends the program, which rewrites its settings file (dated
    2000-01-01 before the run) with the slots it bridged."""
    desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
    desktop.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
    status = program.wait(30)
    check("close", status == 0, "exit status %s after Alt+F4" % status)
    written = os.stat(settings).st_mtime > OLD_TIME
    root = ET.parse(settings).getroot()
    saved = root.find("interfaces").findall("interface") if root.find("interfaces") is not None \
        else []
    active = [i for i, e in enumerate(saved) if e.get("active") == "True"]
    check("close", written and len(saved) == 17 and active == [u + 1 for u in UNIVERSES]
          and saved[0].get("port") == BRIDGE_IN_IP,
          "settings %s %s: %d slots, active %s" % (settings, "rewritten" if written
                                                   else "NOT written", len(saved), active))


def write_settings(path):
    """The bridging settings, dated 2000-01-01: the close must write them anew."""
    pallador_settings.write_settings(path, BRIDGE_IN_IP, BRIDGE_OUT_IP, NODE_IP, active=UNIVERSES)
    os.utime(path, (OLD_TIME, OLD_TIME))


def run_program(args, lab, desktop, work, check):
    app_dir = os.path.join(work, "app")
    os.makedirs(app_dir)
    exe = os.path.join(app_dir, "pallador.exe")
    shutil.copy(args.exe, exe)
    settings = os.path.join(app_dir, "config_unibridge.xml")
    write_settings(settings)

    env = dict(desktop.env, WINEPREFIX=args.prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    node = Node(lab.node)
    console = socket_in(lab.console)
    console.bind((CONSOLE_IP, 0))

    # The prefix is made on first use (tens of seconds), in the bridge namespace.
    program = lab.start("wine", lab.bridge, ["wine", exe], env=env)
    window = wait_for(lambda: desktop.visible(TITLE), 120, "the window %r" % TITLE)[0]
    check("window", True, "%r is shown (X window %s)" % (TITLE, hex(window)))

    send = check_forwarding(node, console, check)

    # The period, with the console still sending at 25 Hz.
    frames = node.receive(args.seconds, on_tick=send)
    intervals = []
    for u in UNIVERSES:
        times = [t for t, p in frames if universe_of(p) == u]
        intervals += [1000.0 * (b - a) for a, b in zip(times, times[1:])]
    if len(intervals) < 10:
        raise Failure("only %d intervals in %.0f s" % (len(intervals), args.seconds))
    intervals.sort()
    mean = statistics.fmean(intervals)
    p99 = intervals[min(len(intervals) - 1, int(0.99 * len(intervals)))]
    print("period under wine: %d intervals, mean %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms"
          % (len(intervals), mean, statistics.median(intervals), p99, intervals[-1]), flush=True)
    check("period", abs(mean - PERIOD_MS) <= 5.0, "mean %.2f ms" % mean)

    if args.screenshot:
        shot = os.path.join(work, "root.png")
        desktop.run(["import", "-window", "root", shot])
        frame = desktop.frame(window) or desktop.geometry(window)
        subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (frame[2], frame[3], frame[0],
                                                                  frame[1]),
                        "+repage", args.screenshot], check=True)
        print("screenshot", args.screenshot, flush=True)

    check_one_copy(lab, desktop, work, env, (exe, settings, window), node, check)
    close_and_check_settings(desktop, window, program, settings, check)


WINE_TOOLS = ("wine", "wineserver", "Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import",
              "convert")


def skip_reason():
    """Why a wine driver cannot run on this machine, or None."""
    missing = [t for t in WINE_TOOLS if not shutil.which(t)]
    if missing:
        return "missing %s (scripts/deps.sh test installs them)" % " ".join(missing)
    if os.geteuid() != 0:
        return "needs root to build network namespaces"
    return None


def scratch_folder(prefix):
    """A fresh folder that the namespaces' processes may read."""
    work = tempfile.mkdtemp(prefix=prefix)
    os.chmod(work, 0o755)
    return work


def run_in_lab(topology_class, work, wine_prefix, keep, body):
    """Runs body(lab, desktop, check) between two networks of topology_class and
    on a desktop, both made in work; then ends wine_prefix's wineserver, takes
    them down and discards work. Returns the driver's exit status."""
    topology_class.remove_stale()
    lab = topology_class(work)
    os.makedirs(os.path.join(work, "desktop"))
    desktop = Desktop(os.path.join(work, "desktop"))
    check = Checks()
    try:
        lab.up()
        lab.wait_running([(lab.bridge, "vb0"), (lab.bridge, "vb1"), (lab.node, "vn1")])
        desktop.start()
        body(lab, desktop, check)
    except SetupError as error:
        print("SKIP: %s" % error)
        return SKIP
    except (Failure, subprocess.TimeoutExpired) as error:
        check("run", False, str(error))
    finally:
        # The prefix's wineserver runs in the bridge namespace: ended with it.
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=wine_prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lab.down()
        desktop.stop()
        if check.failed:
            for process in lab.processes:
                print("--- %s: %s" % (process.name, process.log_tail(3000)))
        discard(work, keep)
    return check.exit_status()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", help="wine prefix (made when missing; default: a scratch one)")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--screenshot")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    reason = skip_reason()
    if reason:
        print("SKIP: %s" % reason)
        return SKIP

    work = scratch_folder("pallador-wine-")
    if not args.prefix:
        args.prefix = os.path.join(work, "prefix")
    args.prefix = os.path.abspath(args.prefix)
    if args.screenshot:
        args.screenshot = os.path.abspath(args.screenshot)
    return run_in_lab(WineTopology, work, args.prefix, args.keep,
                      lambda lab, desktop, check: run_program(args, lab, desktop, work, check))


if __name__ == "__main__":
    sys.exit(main())

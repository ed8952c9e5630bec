"""The program outlives its display, and a second start brings the first to the front.

Starts Xvfb with openbox and the built program on its own settings (loopback
addresses 127.0.14.x only) and shows that:
  1. a box ticked in the window forwards its universe;
  2. a second start on the same settings file ends with status 0, names the
     running process, and brings the running window, minimised before, back;
  3. when the X server is killed (a dropped ssh -X or VNC session), the
     program goes on offscreen in the same process: the tick is in the settings
     file, ArtDmx keeps reaching the node, and SIGTERM still ends it with
     status 0.

Exits with 77 (skipped) when Xvfb, openbox, xdotool or xwininfo are missing.
Usage: display_loss_test.py --pallador <binary> [--keep]
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from checks import Failure, wait_for  # noqa: E402
from desktop import settled_frame  # noqa: E402
from desktop_driver import run_on_desktop, skip_if_missing  # noqa: E402
from pallador_settings import FILE_NAME, write_settings  # noqa: E402

TITLE = "Orvane Pallador"
INPUT_IP = "127.0.14.1"
BIND_IP = "127.0.14.2"
NODE_IP = "127.0.14.3"
ARTNET_PORT = 6454

# The first row's check box in the main window's client area: the list's
# frame line and 21 px header above it, rows of 17 px.
ROW0_BOX = (16 + 9, 83 + 1 + 21 + 17 // 2)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def row0_active(path):
    try:
        saved = ET.parse(path).getroot().find("interfaces").findall("interface")
    except (ET.ParseError, AttributeError, OSError):
        return False
    return len(saved) == 17 and saved[1].get("active") == "True"


def frames_arrive(node, count, timeout_s):
    """Waits for count ArtDmx datagrams at the node; False when they do not come in time."""
    deadline = time.monotonic() + timeout_s
    got = 0
    while got < count and time.monotonic() < deadline:
        node.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = node.recv(2048)
        except socket.timeout:
            break
        if data.startswith(b"Art-Net\0"):
            got += 1
    return got >= count


def longest_pause(node, restarted, timeout_s):
    """The longest time between two ArtDmx datagrams at the node until ten
    have come after restarted() held (a figure to print, not a limit)."""
    deadline = time.monotonic() + timeout_s
    last = time.monotonic()
    longest = 0.0
    after = 0
    while after < 10 and time.monotonic() < deadline:
        node.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            node.recv(2048)
        except socket.timeout:
            break
        now = time.monotonic()
        longest = max(longest, now - last)
        last = now
        if restarted():
            after += 1
    return longest


def drain(node):
    node.setblocking(False)
    try:
        while True:
            node.recv(2048)
    except BlockingIOError:
        pass
    node.setblocking(True)


def exercise(desktop, pallador, check):
    binary = os.path.join(desktop.work, "pallador")
    shutil.copy(pallador, binary)
    settings = write_settings(os.path.join(desktop.work, FILE_NAME), INPUT_IP, BIND_IP, NODE_IP)
    stderr_path = os.path.join(desktop.work, "stderr.txt")
    program = desktop.launch([binary], stderr_path)
    node = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    node.bind((NODE_IP, ARTNET_PORT))

    main = wait_for(lambda: desktop.visible(TITLE), 60, "the main window")[0]
    settled_frame(desktop, main, desktop.screen())

    # 1. A tick forwards universe 0 to the node.
    x, y, _, _ = desktop.geometry(main)
    desktop.click(x + ROW0_BOX[0], y + ROW0_BOX[1])
    check("tick", frames_arrive(node, 3, 20), "ArtDmx of the ticked universe at the node")

    # 2. A second start on the same file while the window is minimised.
    desktop.run(["xdotool", "windowminimize", str(main)])
    wait_for(lambda: not desktop.visible(TITLE), 10, "the window to be minimised")
    second_err = os.path.join(desktop.work, "second.txt")
    second = desktop.launch([binary], second_err)
    try:
        status = second.wait(30)
    except subprocess.TimeoutExpired:
        second.kill()
        status = "still running after 30 s"
    said = read(second_err)
    check("second start", status == 0 and "process %d" % program.pid in said,
          "status %s; said %r" % (status, said.strip()[-300:]))
    try:
        wait_for(lambda: desktop.visible(TITLE), 10, "the running window to come back")
        shown = True
    except Failure:
        shown = False
    check("second start", shown, "the running window shows again")


    # 3. The display goes; the bridge stays.
    xvfb = desktop.processes[0]
    drain(node)
    xvfb.send_signal(signal.SIGKILL)
    xvfb.wait()
    gap = longest_pause(node, lambda: "offscreen" in read(stderr_path), 20)
    try:
        wait_for(lambda: row0_active(settings), 20, "the tick in the settings file")
        saved = True
    except Failure:
        saved = False
    check("display lost", saved, "the settings file holds the tick")
    try:
        wait_for(lambda: "offscreen" in read(stderr_path), 20, "the offscreen notice")
        noticed = True
    except Failure:
        noticed = False
    check("display lost", noticed and program.poll() is None,
          "the same process goes on offscreen (exit status %s)" % program.poll())
    drain(node)
    check("display lost", frames_arrive(node, 10, 20), "ArtDmx keeps reaching the node")
    print("longest pause of ArtDmx at the node around the loss: %.0f ms" % (gap * 1000))

    program.send_signal(signal.SIGTERM)
    try:
        status = program.wait(20)
    except subprocess.TimeoutExpired:
        status = None
    check("end", status == 0, "exit status %s after SIGTERM" % status)
    check("end", row0_active(settings), "the tick is still saved")
    node.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pallador", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    skip = skip_if_missing(("Xvfb", "openbox", "xdotool", "xwininfo"))
    if skip:
        return skip
    return run_on_desktop("pallador-loss-",
                          lambda desktop, check: exercise(desktop, args.pallador, check),
                          keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())

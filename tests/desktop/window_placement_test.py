"""Where the windows open, under X servers and window managers that make it
hard. Shows that the main window and the port dialog end centred with their
frame:
  1. under a window manager that frames a window in steps and holds the
     mid-way step until the program has acted on it (stepwise_wm.py): the
     client still at (0, 0) inside a full-size frame, or inside a frame of
     1 x 1 (what a loaded machine shows now and then with openbox);
  2. with two monitors side by side (one Xvfb screen split by RandR): the main
     window on the monitor that holds the mouse pointer, the port dialog on
     the monitor of the main window after the main window was moved.

Exits with 77 (skipped) when Xvfb, openbox, xdotool, xprop, xwininfo, xrandr
or python3-xlib are missing. Usage:
  window_placement_test.py --pallador <binary> [--keep]
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the source tree stays as checked out
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from checks import Checks, Failure, discard, print_tails, wait_for  # noqa: E402
from desktop import Desktop  # noqa: E402
from desktop_driver import skip_if_missing  # noqa: E402
from pallador_settings import FILE_NAME, write_settings  # noqa: E402
from window_manager_test import (BIND_IP, DESTINATION_IP, DIALOG_TITLE, INPUT_IP,  # noqa: E402
                                 TITLE, row_centre)

MONITOR = (1024, 768)


def centred_on(frame, area):
    """True when frame (x, y, w, h) sits at the centre of area (x, y, w, h)."""
    if frame is None:
        return False
    x, y, w, h = frame
    return (abs(2 * (x - area[0]) + w - area[2]) <= 2
            and abs(2 * (y - area[1]) + h - area[3]) <= 2)


def settled_on(desktop, window, area):
    """The window's frame once centred on area, or as it is after 10 s."""
    try:
        return wait_for(lambda: (lambda f: f if centred_on(f, area) else None)(
            desktop.frame(window)), 10, "a centred frame")
    except Failure:
        return desktop.frame(window)


def visible(desktop, program, title):
    """The program's visible windows of that title. Only the program's own:
    the X server's socket file in /tmp is shared between network namespaces,
    so a program of another test on the machine may show up on this display."""
    out = desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid),
                       "--name", "^%s$" % re.escape(title)])
    return [int(w) for w in out.split()]


def start_program(desktop, pallador):
    """Starts the program; the program and its main window."""
    binary = os.path.join(desktop.work, "pallador")
    shutil.copy(pallador, binary)
    write_settings(os.path.join(desktop.work, FILE_NAME), INPUT_IP, BIND_IP, DESTINATION_IP)
    program = desktop.launch([binary], os.path.join(desktop.work, "stderr.txt"))
    # A sanitizer build on a loaded machine takes its time to start.
    return program, wait_for(lambda: visible(desktop, program, TITLE), 60, "the main window")[0]


def open_dialog(desktop, program, main):
    """Double-clicks row 5; the port dialog's window."""
    client = desktop.geometry(main)
    # A loaded machine may take the two clicks as two single ones: try again.
    for attempt in range(3):
        desktop.click(*row_centre(client, 5, 120), repeat=2)
        try:
            return wait_for(lambda: visible(desktop, program, DIALOG_TITLE), 10,
                            "the port dialog")[0]
        except Failure:
            if attempt == 2:
                raise
    return None


def stepwise(work, mode, pallador, check):
    """Case 1: the main window and the dialog under the stepwise window manager."""
    desktop = Desktop(work)
    try:
        desktop.start_server()
        wm = subprocess.Popen([sys.executable, os.path.join(HERE, "stepwise_wm.py"), mode],
                              env=desktop.env, stdout=subprocess.PIPE, text=True,
                              stderr=open(os.path.join(work, "wm.txt"), "w"))
        desktop.processes.append(wm)
        if wm.stdout.readline().strip() != "ready":
            raise Failure("the stepwise window manager did not start (%s)" % mode)
        screen = (0, 0) + desktop.screen()
        program, main = start_program(desktop, pallador)
        frame = settled_on(desktop, main, screen)
        check("%s main window" % mode, centred_on(frame, screen),
              "frame %s on a screen of %s" % (frame, screen[2:]))
        dialog = open_dialog(desktop, program, main)
        frame = settled_on(desktop, dialog, screen)
        check("%s dialog" % mode, centred_on(frame, screen),
              "frame %s on a screen of %s" % (frame, screen[2:]))
    finally:
        desktop.stop()


def two_monitors(work, pointer_on, move_to, pallador, check):
    """Case 2: the pointer on monitor pointer_on at the start, then the main
    window moved onto monitor move_to and the dialog opened there."""
    monitors = [(0, 0) + MONITOR, (MONITOR[0], 0) + MONITOR]
    desktop = Desktop(work, (2 * MONITOR[0], MONITOR[1]))
    try:
        desktop.start()
        # The left monitor takes over Xvfb's one output; the right one has none.
        for name, output, (x, y, w, h) in zip(("left", "right"), ("screen", "none"), monitors):
            desktop.run(["xrandr", "--setmonitor", name,
                         "%d/%dx%d/%d+%d+%d" % (w, w * 254 // 960, h, h * 254 // 960, x, y),
                         output])
        listed = desktop.run(["xrandr", "--listmonitors"])
        if "Monitors: 2" not in listed:
            raise Failure("xrandr did not make two monitors: %s" % listed)
        desktop.run(["xdotool", "mousemove", str(monitors[pointer_on][0] + 100), "100"])
        label = "pointer on %d" % pointer_on
        program, main = start_program(desktop, pallador)
        frame = settled_on(desktop, main, monitors[pointer_on])
        check(label + ": main window", centred_on(frame, monitors[pointer_on]),
              "frame %s, monitor %s" % (frame, monitors[pointer_on]))

        target = monitors[move_to]
        desktop.run(["xdotool", "windowmove", str(main), str(target[0] + 50), "60"])
        wait_for(lambda: desktop.geometry(main)[0] >= target[0] + 50
                 and desktop.geometry(main)[0] < target[0] + target[2], 10,
                 "the main window on monitor %d" % move_to)
        dialog = open_dialog(desktop, program, main)
        frame = settled_on(desktop, dialog, target)
        check(label + ": dialog with the main window on %d" % move_to,
              centred_on(frame, target), "frame %s, monitor %s" % (frame, target))
    finally:
        desktop.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pallador", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    args = parser.parse_args()

    skip = skip_if_missing(("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xrandr"),
                           [] if importlib.util.find_spec("Xlib") else ["python3-xlib"])
    if skip:
        return skip

    check = Checks()
    cases = [(stepwise, ("midway",)), (stepwise, ("unsized",)),
             (two_monitors, (0, 1)), (two_monitors, (1, 0))]
    for run, arguments in cases:
        work = tempfile.mkdtemp(prefix="pallador-place-")
        try:
            run(work, *arguments, args.pallador, check)
        except Failure as error:
            check("run %s%s" % (run.__name__, arguments), False, str(error))
        finally:
            if check.failed:
                print_tails(work, ["stderr.txt", "wm.txt"], 3000)
            discard(work, args.keep)
    return check.exit_status()


if __name__ == "__main__":
    sys.exit(main())

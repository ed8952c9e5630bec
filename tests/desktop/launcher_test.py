"""The running window pairs with its launcher.

A taskbar or dock finds the menu entry of a window by its WM_CLASS: the
entry's StartupWMClass, or else its file name, must match the class (or the
instance name) the window carries. The window also carries its own icon
(_NET_WM_ICON), from inside the binary, so that it shows when the program
runs from the build tree as well as installed. Starts Xvfb with openbox and
the built program on its own settings (loopback addresses 127.0.11.x only).

Exits with 77 (skipped) when Xvfb, openbox, xdotool or xprop are missing. Usage:
  launcher_test.py --pallador <binary> --desktop-entry <file.desktop>
"""

import argparse
import configparser
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from checks import wait_for  # noqa: E402
from desktop_driver import run_on_desktop, skip_if_missing  # noqa: E402
from pallador_settings import FILE_NAME, write_settings  # noqa: E402

TITLE = "Orvane Pallador"


def entry_names(path):
    """What a window's WM_CLASS may match: StartupWMClass, or else the entry's id."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    wm_class = entry["Desktop Entry"].get("StartupWMClass")
    return [wm_class] if wm_class else [os.path.basename(path)[:-len(".desktop")]]


def exercise(desktop, pallador, names, check):
    binary = os.path.join(desktop.work, "pallador")
    shutil.copy(pallador, binary)
    write_settings(os.path.join(desktop.work, FILE_NAME), "127.0.11.1", "127.0.11.2", "127.0.11.3")
    program = desktop.launch([binary], os.path.join(desktop.work, "stderr.txt"))
    main = wait_for(lambda: desktop.visible(TITLE), 60, "the main window")[0]

    # WM_CLASS = "instance", "class"
    wm_class = re.findall(r'"([^"]*)"', desktop.prop(main, "WM_CLASS") or "")
    check("WM_CLASS", bool(set(wm_class) & set(names)),
          "window's WM_CLASS %s, the launcher's entry asks for %s" % (wm_class, names))
    # xprop prints each of the icon's sizes with its pixels. openbox gives a
    # window without an icon its own, at 48 x 48 only: the program's carries
    # the small sizes a taskbar and a title bar draw.
    icon = desktop.run(["xprop", "-id", str(main), "_NET_WM_ICON"])
    sizes = set(re.findall(r"Icon \((\d+ x \d+)\)", icon))
    check("_NET_WM_ICON", {"16 x 16", "32 x 32"} <= sizes,
          "the window's icon sizes: %s" % (sorted(sizes) or icon.strip()[:200]))

    program.terminate()
    try:
        status = program.wait(15)
    except subprocess.TimeoutExpired:
        status = None
    check("end", status == 0, "exit status %s after SIGTERM" % status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pallador", required=True)
    parser.add_argument("--desktop-entry", required=True)
    args = parser.parse_args()

    skip = skip_if_missing(("Xvfb", "openbox", "xdotool", "xprop"))
    if skip:
        return skip
    names = entry_names(args.desktop_entry)
    return run_on_desktop("pallador-launcher-",
                          lambda desktop, check: exercise(desktop, args.pallador, names, check))


if __name__ == "__main__":
    sys.exit(main())

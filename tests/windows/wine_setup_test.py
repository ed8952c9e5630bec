"""The Windows setup's round trip under wine, in a fresh wine prefix.

Builds the three namespaces of wine_program_test.py (console, bridge, node)
and an X desktop, then, with every wine process in the bridge namespace:
  1. runs the setup silently (/S) and finds pallador.exe and the uninstaller
     under Program Files, the Start-menu link "Orvane Pallador" with the
     program's icon, and the uninstall entry (name, version, publisher, icon,
     size, install folder) in the registry's 64-bit view;
  2. starts the installed program with its settings in the user's local
     application data: ArtDmx from the console reaches the node byte-exact,
     and Alt+F4 rewrites the settings there, none under Program Files;
  3. runs the uninstaller silently: nothing of the program is left in the
     prefix's files or registry but the settings.

Exits with 77 (skipped) without root, without the setup (scripts/windows-setup.sh
makes it) or when wine, Xvfb, openbox, xdotool, x11-utils or ImageMagick are
missing. Usage:
  wine_setup_test.py --setup pallador-<version>-windows-x64-setup.exe --version V [--keep]
"""

import argparse
import glob
import os
import re
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from checks import Failure, wait_for  # noqa: E402
from topology import CONSOLE_IP  # noqa: E402
from wine_program_test import (SKIP, TITLE, Node, WineTopology, check_forwarding,  # noqa: E402
                               close_and_check_settings, run_in_lab, scratch_folder, skip_reason,
                               socket_in, write_settings)

PRODUCT = "Orvane Pallador"
UNINSTALL_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
INSTALL_DIR_WIN = "C:\\Program Files\\" + PRODUCT
SHELL_LINK_HAS_ICON_LOCATION = 0x40


class SetupTopology(WineTopology):
    # Namespaces of their own, beside a wine_program run.
    PREFIX = "plws"


def registry_key(prefix, key):
    """The values of one key in the prefix's machine registry (system.reg, its
    64-bit view; the 32-bit view lies under Wow6432Node), or None when absent.
    Read once the wineserver has ended, which writes the registry out."""
    with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    header = re.search(r"^\[%s\] \d+" % re.escape(key), text, re.MULTILINE | re.IGNORECASE)
    if not header:
        return None
    body = text[header.end():].split("\n\n", 1)[0]
    values = {}
    for name, value in re.findall(r'^"([^"]+)"=(.*)$', body, re.MULTILINE):
        if value.startswith("dword:"):
            values[name] = int(value[6:], 16)
        elif value.startswith('"') and value.endswith('"'):
            values[name] = re.sub(r"\\(.)", r"\1", value[1:-1])
        else:
            values[name] = value
    return values


def program_traces(prefix, keep):
    """Files and folders of the prefix's drive named after the program, and
    registry lines that name it, except under `keep` (the settings folder)."""
    found = []
    drive = os.path.join(prefix, "drive_c")
    for folder, dirs, files in os.walk(drive):
        if os.path.abspath(folder).startswith(os.path.abspath(keep)):
            continue
        for name in dirs + files:
            path = os.path.join(folder, name)
            if "pallador" in name.lower() and os.path.abspath(path) != os.path.abspath(keep):
                found.append(os.path.relpath(path, drive))
    for hive in ("system.reg", "user.reg"):
        with open(os.path.join(prefix, hive), encoding="utf-8", errors="replace") as f:
            found += ["%s: %s" % (hive, line.strip()) for line in f
                      if "pallador" in line.lower()]
    return found


def link_shows_program(path):
    """A shell link (.lnk) to pallador.exe that carries an icon location."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0] if len(data) >= 0x18 else 0
    names = (b"pallador.exe", "pallador.exe".encode("utf-16-le"))
    return (flags & SHELL_LINK_HAS_ICON_LOCATION) != 0 and any(n in data.lower() for n in names)


def round_trip(args, lab, desktop, work, check):
    prefix = os.path.join(work, "prefix")
    # Without wine's menu builder: the Start-menu link stays a Windows file and
    # wine records no desktop entries of its own for it.
    env = dict(desktop.env, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")

    def wine(name, argv, timeout_s):
        """Runs a wine program in the bridge namespace to its end; its status."""
        return lab.start(name, lab.bridge, ["wine"] + argv, env=env).wait(timeout_s)

    def wineserver_ended():
        """Waits for the prefix's every process and its wineserver to end; the
        registry is then on disk. In the bridge namespace: a wineserver that
        this call made would make the next program's sockets where it runs."""
        subprocess.run(["ip", "netns", "exec", lab.bridge, "wineserver", "-w"],
                       env=dict(os.environ, WINEPREFIX=prefix), timeout=120, check=False)

    # 1. The silent install; the prefix is made on first use (tens of seconds).
    status = wine("setup", [args.setup, "/S"], 240)
    check("install", status == 0, "the setup /S ended with status %s" % status)
    wineserver_ended()
    install_dir = os.path.join(prefix, "drive_c", "Program Files", PRODUCT)
    installed = sorted(os.listdir(install_dir)) if os.path.isdir(install_dir) else []
    check("install", installed == ["Uninstall.exe", "pallador.exe"],
          "Program Files\\%s holds %s" % (PRODUCT, installed))
    link = os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                        "Programs", PRODUCT + ".lnk")
    check("install", os.path.isfile(link) and link_shows_program(link),
          "Start-menu link %s to pallador.exe with its icon" % os.path.basename(link))
    entry = registry_key(prefix, UNINSTALL_KEY) or {}
    expected = {"DisplayName": PRODUCT, "DisplayVersion": args.version, "Publisher": "Orvane",
                "DisplayIcon": INSTALL_DIR_WIN + "\\pallador.exe,0",
                "InstallLocation": INSTALL_DIR_WIN,
                "UninstallString": '"%s\\Uninstall.exe"' % INSTALL_DIR_WIN}
    wrong = {k: entry.get(k) for k, v in expected.items() if entry.get(k) != v}
    size_kib = entry.get("EstimatedSize", 0)
    exe_kib = os.path.getsize(os.path.join(install_dir, "pallador.exe")) // 1024 \
        if "pallador.exe" in installed else -1
    check("install", entry != {} and not wrong and size_kib >= exe_kib > 0,
          "uninstall entry (64-bit view): %s, size %s KiB%s"
          % (sorted(entry), size_kib, ", wrong: %s" % wrong if wrong else ""))
    if not installed:
        raise Failure("nothing installed")

    # 2. The installed program: its settings in the user's local application data.
    local = [d for d in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData",
                                               "Local"))
             if os.path.basename(os.path.dirname(os.path.dirname(d))) != "Public"]
    if len(local) != 1:
        raise Failure("no single user's AppData\\Local in the prefix: %s" % local)
    settings_dir = os.path.join(local[0], PRODUCT)
    os.makedirs(settings_dir)
    settings = os.path.join(settings_dir, "config_unibridge.xml")
    write_settings(settings)
    node = Node(lab.node)
    console = socket_in(lab.console)
    console.bind((CONSOLE_IP, 0))
    # Wine's own errors kept in the program's log, for a start that fails.
    program = lab.start("pallador", lab.bridge, ["wine", INSTALL_DIR_WIN + "\\pallador.exe"],
                        env=dict(env, WINEDEBUG="fixme-all"))
    try:
        window = wait_for(lambda: desktop.visible(TITLE), 120, "the window %r" % TITLE)[0]
    except Failure:
        # What the display held instead, and whether the program still ran.
        tree = desktop.run(["xwininfo", "-root", "-tree"])
        names = re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)"', tree, re.MULTILINE)
        print("windows on the display: %s; the program %s" % (
            sorted(set(names)), "still runs" if program.running()
            else "ended with status %s" % program.wait(0)), flush=True)
        raise
    check_forwarding(node, console, check)
    close_and_check_settings(desktop, window, program, settings, check)
    beside = sorted(glob.glob(os.path.join(install_dir, "*.xml*")))
    check("settings", not beside, "no settings under Program Files: %s" % beside)

    # 3. The silent uninstall: it runs from a copy in the temporary folder, so
    # its end is the end of the prefix's processes.
    status = wine("uninstall", [INSTALL_DIR_WIN + "\\Uninstall.exe", "/S"], 120)
    wineserver_ended()
    check("uninstall", status == 0, "the uninstaller /S ended with status %s" % status)
    left = program_traces(prefix, settings_dir)
    check("uninstall", not left and registry_key(prefix, UNINSTALL_KEY) is None,
          "nothing of the program left: %s" % (left or "no file, no key"))
    check("uninstall", os.path.isfile(settings), "the settings stay: %s"
          % os.path.relpath(settings, prefix))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--version", required=True, help="the version the setup installs")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    reason = skip_reason()
    if reason:
        print("SKIP: %s" % reason)
        return SKIP
    if not os.path.isfile(args.setup):
        print("SKIP: no setup %s (scripts/windows-setup.sh makes it)" % args.setup)
        return SKIP
    args.setup = os.path.abspath(args.setup)

    work = scratch_folder("pallador-wine-setup-")
    return run_in_lab(SetupTopology, work, os.path.join(work, "prefix"), args.keep,
                      lambda lab, desktop, check: round_trip(args, lab, desktop, work, check))


if __name__ == "__main__":
    sys.exit(main())

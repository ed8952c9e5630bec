"""The real windows under an X server with a window manager.

Starts Xvfb on a free display, openbox on it and the built program on its own
settings (loopback addresses 127.0.11.x only), drives it with xdotool as a user
would and reads what the window manager sees with xprop and xwininfo. Shows that:
  1. the main window is a normal top-level window (type NORMAL, not transient),
     titled "Orvane Pallador", not left out of the taskbar, fixed at 608 x 411,
     and centred on the screen with its frame;
  2. Return and keypad Enter in the universe list press no button: the next
     double click opens the port dialog of the row clicked;
  3. the port dialog is modal and transient for the main window, fixed at
     318 x 177 and centred on the screen with its frame, and a click on the
     main window behind it changes nothing;
  4. a click on a check box makes its row current: the row carries the focus
     mark;
  5. the close buttons of the title bars close the dialog without a change and
     close the program, which saves its settings.

Exits with 77 (skipped) when Xvfb, openbox, xdotool, xprop, xwininfo or
ImageMagick are missing. Usage:
  window_manager_test.py --pallador <binary> [--keep]
"""

import argparse
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from checks import Failure, wait_for  # noqa: E402
from desktop import centred, settled_frame  # noqa: E402
from desktop_driver import run_on_desktop, skip_if_missing  # noqa: E402
from pallador_settings import FILE_NAME, write_settings  # noqa: E402

TITLE = "Orvane Pallador"
DIALOG_TITLE = "Port configuration"
MAIN_SIZE = (608, 411)
DIALOG_SIZE = (318, 177)
INPUT_IP = "127.0.11.1"
BIND_IP = "127.0.11.2"
DESTINATION_IP = "127.0.11.3"
FOCUS_COLOUR = (0xE0, 0x60, 0x7A)

# Client-area layout of the main window: the list's first row starts below
# its frame line and the 21 px header; rows are 17 px.
LIST_LEFT, LIST_TOP, LIST_WIDTH = 16, 83, 577
FIRST_ROW_TOP = LIST_TOP + 1 + 21
ROW_HEIGHT = 17


def row_centre(client, row, column_x):
    return (client[0] + LIST_LEFT + column_x,
            client[1] + FIRST_ROW_TOP + ROW_HEIGHT * row + ROW_HEIGHT // 2)


def exercise(desktop, pallador, image_tool, check):
    binary = os.path.join(desktop.work, "pallador")
    shutil.copy(pallador, binary)
    settings = write_settings(os.path.join(desktop.work, FILE_NAME), INPUT_IP, BIND_IP,
                              DESTINATION_IP)
    program = desktop.launch([binary], os.path.join(desktop.work, "stderr.txt"))
    screen = desktop.screen()

    # 1. The main window as the window manager sees it.
    # A sanitizer build on a loaded machine takes its time to start.
    main = wait_for(lambda: desktop.visible(TITLE), 60, "the main window")[0]
    frame = settled_frame(desktop, main, screen)
    check("main window", frame is not None and centred(frame, screen),
          "frame %s on a screen of %s" % (frame, screen))
    types = desktop.atoms(main, "_NET_WM_WINDOW_TYPE")
    check("main window", types == ["_NET_WM_WINDOW_TYPE_NORMAL"], "window type %s" % types)
    check("main window", desktop.prop(main, "WM_TRANSIENT_FOR") is None,
          "transient for %s" % desktop.prop(main, "WM_TRANSIENT_FOR"))
    state = desktop.atoms(main, "_NET_WM_STATE")
    check("main window", not {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                              "_NET_WM_STATE_HIDDEN"} & set(state), "state %s" % state)
    check("main window", desktop.prop(main, "_NET_WM_NAME") == '"%s"' % TITLE,
          "title %s" % desktop.prop(main, "_NET_WM_NAME"))
    hints = desktop.run(["xprop", "-id", str(main), "WM_NORMAL_HINTS"])
    fixed = ("minimum size: %d by %d" % MAIN_SIZE in hints
             and "maximum size: %d by %d" % MAIN_SIZE in hints)
    actions = desktop.atoms(main, "_NET_WM_ALLOWED_ACTIONS")
    check("main window", fixed and desktop.geometry(main)[2:] == MAIN_SIZE
          and "_NET_WM_ACTION_RESIZE" not in actions
          and "_NET_WM_ACTION_MAXIMIZE_HORZ" not in actions,
          "fixed at %s, allowed %s" % (desktop.geometry(main)[2:], actions))

    # 2. Return and keypad Enter in the list, then a double click on row 5.
    client = desktop.geometry(main)
    desktop.click(*row_centre(client, 3, 120))
    desktop.run(["xdotool", "key", "Return", "KP_Enter"])
    # A loaded machine (a sanitizer build) may take the two clicks as two
    # single ones; a click on the Bind IP cell only selects, so try again.
    for attempt in range(3):
        desktop.click(*row_centre(client, 5, 120), repeat=2)
        try:
            dialogs = wait_for(lambda: desktop.visible(DIALOG_TITLE), 10, "the port dialog")
            break
        except Failure:
            if attempt == 2:
                raise
    dialog = dialogs[0]
    # In the universe mode of a row the destination field shows (black);
    # the input's dialog hides it.
    field = desktop.pixel(dialog, 250, 102, image_tool)
    check("Enter", len(dialogs) == 1 and field == (0, 0, 0),
          "%d dialog(s); destination field pixel %s" % (len(dialogs), field))

    # 3. The dialog: modal, transient for the main window, centred with its frame.
    dialog_frame = settled_frame(desktop, dialog, screen)
    check("dialog", dialog_frame is not None and centred(dialog_frame, screen),
          "frame %s on a screen of %s" % (dialog_frame, screen))
    transient = desktop.prop(dialog, "WM_TRANSIENT_FOR") or ""
    check("dialog", transient.endswith(hex(main)), "transient for %s (main %s)" % (
        transient, hex(main)))
    dialog_state = desktop.atoms(dialog, "_NET_WM_STATE")
    check("dialog", "_NET_WM_STATE_MODAL" in dialog_state, "state %s" % dialog_state)
    check("dialog", desktop.geometry(dialog)[2:] == DIALOG_SIZE,
          "size %s" % (desktop.geometry(dialog)[2:],))
    desktop.run(["import", "-window", "root", os.path.join(desktop.work, "dialog-open.png")])
    # Row 8's box lies left of the dialog: the click must not reach it.
    desktop.click(*row_centre(client, 8, 9))

    # 5. The dialog's close button: closed, nothing changed.
    desktop.click(*desktop.close_button(dialog))
    wait_for(lambda: not desktop.visible(DIALOG_TITLE), 10, "the dialog to close")

    # 4. A click on row 7's box makes row 7 current: it carries the focus mark.
    desktop.click(*row_centre(client, 7, 9))
    top = FIRST_ROW_TOP + ROW_HEIGHT * 7
    try:
        wait_for(lambda: desktop.row_pixels(main, top, LIST_LEFT + 1, LIST_LEFT + LIST_WIDTH - 1,
                                            image_tool).count(FOCUS_COLOUR) > 500,
                 5, "the focus mark on row 7")
        marked = True
    except Failure:
        marked = False
    check("focus", marked, "focus mark along the top of row 7")

    # 5. The main window's close button: the program ends and saves.
    desktop.click(*desktop.close_button(main))
    try:
        status = program.wait(15)
    except subprocess.TimeoutExpired:
        status = None
    check("close", status == 0, "exit status %s" % status)
    saved = ET.parse(settings).getroot().find("interfaces").findall("interface")
    active = [i for i, e in enumerate(saved) if e.get("active") == "True"]
    check("close", len(saved) == 17 and active == [8],
          "active slots after the close: %s (expected only slot 8, row 7)" % active)
    check("close", saved[0].get("port") == INPUT_IP and saved[6].get("destination") == DESTINATION_IP,
          "input %s, row 5 destination %s" % (saved[0].get("port"), saved[6].get("destination")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pallador", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    image_tool = shutil.which("convert-im6.q16") or shutil.which("convert")
    skip = skip_if_missing(("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import"),
                           [] if image_tool else ["convert"])
    if skip:
        return skip
    return run_on_desktop(
        "pallador-wm-",
        lambda desktop, check: exercise(desktop, args.pallador, image_tool, check),
        keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())

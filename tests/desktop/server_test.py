"""The X server the desktop tests start keeps its state while clients come and go.

Every xprop, xdotool or xwininfo call of a test is a client that connects and
leaves. An X server resets itself when its last client leaves; a window manager
that connects during such a reset is cut off and ends quietly, and the test then
waits for it in vain. So the server must not reset: a property set on the root
window by a client that then leaves as the last one is still there for the next.

Exits with 77 (skipped) when Xvfb or xprop is missing. Usage: server_test.py
"""

import os
import sys

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from desktop_driver import run_on_desktop, skip_if_missing  # noqa: E402

MARK = "PALLADOR_TEST_MARK"


def keeps_last_clients_mark(desktop, check):
    # The only client: it sets the mark and leaves.
    desktop.run(["xprop", "-root", "-f", MARK, "8s", "-set", MARK, "kept"])
    value = desktop.run(["xprop", "-root", MARK]).strip()
    check("last client left", value.endswith('"kept"'),
          "the root window's %s after its setter left: %s" % (MARK, value))


def main():
    skip = skip_if_missing(("Xvfb", "xprop"))
    if skip:
        return skip
    return run_on_desktop("pallador-x-", keeps_last_clients_mark, window_manager=False, tails=())


if __name__ == "__main__":
    sys.exit(main())

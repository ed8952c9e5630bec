"""A small reparenting window manager that frames each window in steps and
holds a mid-way step until the program has acted on it, so that a test can
show, every time and not only on a loaded machine, what a program does when it
looks at its frame between two steps.

Each window it manages gets a frame with the sides LEFT, RIGHT, TOP, BOTTOM
(not openbox's, so that a test tells them apart). At the map request:
  midway:  the frame at its full size, the client still at (0, 0) inside it
           and no _NET_FRAME_EXTENTS yet (what a window tree shows between
           the reparent and the move of the client inside the frame);
  unsized: a frame of 1 x 1 with the client at (0, 0) inside it.
Both windows are mapped in that state. The window manager then waits for the
client's next configure request (at most HOLD_S seconds), grants it, and only
then completes the frame: the client moved inside it, the frame sized, the
extents set and the client told. Configure requests follow the client's
gravity as Qt uses it (static: the position is the client's own).

Usage (DISPLAY set): stepwise_wm.py midway|unsized
Prints "ready" on standard output once it manages the screen.
"""

import select
import sys
import time

from Xlib import X, Xatom, display
from Xlib.error import BadWindow, CatchError
from Xlib.protocol import event

LEFT, RIGHT, TOP, BOTTOM = 3, 5, 24, 2
HOLD_S = 5.0


class Frames:
    def __init__(self, mode):
        self.mode = mode
        self.d = display.Display()
        self.root = self.d.screen().root
        self.extents = self.d.intern_atom("_NET_FRAME_EXTENTS")
        self.root.change_attributes(
            event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        check_atom = self.d.intern_atom("_NET_SUPPORTING_WM_CHECK")
        check = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
        for window in (self.root, check):
            window.change_property(check_atom, Xatom.WINDOW, 32, [check.id])
        check.change_property(self.d.intern_atom("_NET_WM_NAME"),
                              self.d.intern_atom("UTF8_STRING"), 8, b"stepwise")
        self.root.change_property(self.d.intern_atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                                  [self.extents, check_atom])
        self.d.sync()
        self.frames = {}  # client id -> frame window

    def next_event(self, timeout_s):
        """The next event, or None when none comes within timeout_s."""
        deadline = time.monotonic() + timeout_s
        while not self.d.pending_events():
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.d.fileno()], [], [], left)
        return self.d.next_event()

    def tell(self, client, frame_x, frame_y, width, height):
        """The synthetic ConfigureNotify a client gets for its place on the root."""
        client.send_event(event.ConfigureNotify(
            window=client, event=client, x=frame_x + LEFT, y=frame_y + TOP, width=width,
            height=height, border_width=0, above_sibling=X.NONE, override=False),
            event_mask=X.StructureNotifyMask)

    def configure(self, request):
        window = request.window
        frame = self.frames.get(window.id)
        mask = request.value_mask
        if frame is None:
            fields = {}
            for bit, name in ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"),
                              (X.CWHeight, "height")):
                if mask & bit:
                    fields[name] = getattr(request, name)
            if fields:
                window.configure(**fields)
            return
        geometry = window.get_geometry()
        frame_geometry = frame.get_geometry()
        x = request.x if mask & X.CWX else frame_geometry.x + LEFT
        y = request.y if mask & X.CWY else frame_geometry.y + TOP
        width = request.width if mask & X.CWWidth else geometry.width
        height = request.height if mask & X.CWHeight else geometry.height
        frame.configure(x=x - LEFT, y=y - TOP)
        window.configure(width=width, height=height)
        self.tell(window, x - LEFT, y - TOP, width, height)

    def manage(self, client):
        geometry = client.get_geometry()
        x, y, width, height = geometry.x, geometry.y, geometry.width, geometry.height
        outer = (width + LEFT + RIGHT, height + TOP + BOTTOM)
        size = outer if self.mode == "midway" else (1, 1)
        frame = self.root.create_window(x - LEFT, y - TOP, size[0], size[1], 0,
                                        X.CopyFromParent,
                                        event_mask=X.SubstructureRedirectMask
                                        | X.SubstructureNotifyMask)
        self.frames[client.id] = frame
        client.change_save_set(X.SetModeInsert)
        client.reparent(frame, 0, 0)
        client.map()
        frame.map()
        self.d.sync()
        # The mid-way state holds until the client acts on it.
        deadline = time.monotonic() + HOLD_S
        held = "the hold timed out"
        while time.monotonic() < deadline:
            e = self.next_event(deadline - time.monotonic())
            if e is None:
                break
            if e.type == X.ConfigureRequest and e.window.id == client.id:
                held = "held until the request %s" % ((e.x, e.y, e.width, e.height),)
                self.configure(e)
                break
            self.handle(e)
        print("window 0x%x (%s), %s: %s" % (client.id, client.get_wm_class(), self.mode, held),
              file=sys.stderr, flush=True)
        frame_geometry = frame.get_geometry()
        width, height = client.get_geometry().width, client.get_geometry().height
        client.configure(x=LEFT, y=TOP)
        frame.configure(width=width + LEFT + RIGHT, height=height + TOP + BOTTOM)
        client.change_property(self.extents, Xatom.CARDINAL, 32, [LEFT, RIGHT, TOP, BOTTOM])
        self.tell(client, frame_geometry.x, frame_geometry.y, width, height)
        self.d.sync()

    def forget(self, window_id):
        frame = self.frames.pop(window_id, None)
        if frame is not None:
            frame.destroy(onerror=CatchError(BadWindow))

    def handle(self, e):
        if e.type == X.MapRequest:
            if e.window.id in self.frames:
                e.window.map()
            else:
                self.manage(e.window)
        elif e.type == X.ConfigureRequest:
            self.configure(e)
        elif e.type == X.UnmapNotify and e.window.id in self.frames:
            # Withdrawn (a dialog closed): back to the root, framed anew at its next map.
            geometry = self.frames[e.window.id].get_geometry()
            # A client that unmaps on its way to destruction may be gone already.
            e.window.reparent(self.root, geometry.x + LEFT, geometry.y + TOP,
                              onerror=CatchError(BadWindow))
            self.forget(e.window.id)
        elif e.type == X.DestroyNotify:
            self.forget(e.window.id)
        self.d.flush()

    def run(self):
        print("ready", flush=True)
        while True:
            self.handle(self.d.next_event())


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode not in ("midway", "unsized"):
        print(__doc__, file=sys.stderr)
        return 2
    Frames(mode).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

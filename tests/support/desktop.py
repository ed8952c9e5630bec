"""A desktop for the tests that drive real windows: Xvfb on a free display
with openbox on it, and what the window manager and the X server know of a
window (xprop, xwininfo), read and driven with xdotool and ImageMagick. Every
process it starts is ended by its PID (tests/desktop, tests/windows)."""

import itertools
import os
import re
import subprocess

from checks import Failure, wait_for


class Desktop:
    """Xvfb with openbox; every process it starts is ended by its PID."""

    def __init__(self, work, size=(1024, 768)):
        self.work = work
        self.size = size
        self.processes = []
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER"):
            self.env.pop(name, None)
        # openbox reads its configuration below HOME: keep the user's out.
        self.env["HOME"] = work
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.env["XDG_RUNTIME_DIR"] = work
        os.chmod(work, 0o700)

    def start(self):
        self.start_server()
        self.start_window_manager()

    # The display's socket file in /tmp/.X11-unix is the machine's, while the
    # abstract socket that a client tries first is its network namespace's: a
    # client in another namespace (wine in the bridge's) finds the server by
    # the file alone. Left to choose (-displayfd alone), Xvfb takes the lowest
    # number free in its own namespace, :0 in every namespace made for a test,
    # and the last of those servers to start owns the file: such a client
    # reached another run's server and lost it (its process ended with status
    # 1) when that run ended. So the number is one no server has a file for.
    FIRST_DISPLAY = 200
    DISPLAYS = 800

    def free_displays(self):
        first = os.getpid() % self.DISPLAYS
        for i in range(self.DISPLAYS):
            number = self.FIRST_DISPLAY + (first + i) % self.DISPLAYS
            if not os.path.exists("/tmp/.X11-unix/X%d" % number):
                yield number

    def start_server(self):
        for number in itertools.islice(self.free_displays(), 10):
            if self.try_server(number):
                self.env["DISPLAY"] = ":%d" % number
                print("display", self.env["DISPLAY"], flush=True)
                return
        raise Failure("Xvfb did not start on a free display (see xvfb.txt)")

    def try_server(self, number):
        """Starts Xvfb on display :number; whether it came up (another server
        may have taken the number since it was found free)."""
        read_end, write_end = os.pipe()
        # -noreset: every xprop or xdotool call is a client that leaves, and a
        # server that resets when its last client leaves cuts off a window
        # manager connecting at that moment (openbox then ends quietly).
        xvfb = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % self.size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.work, "xvfb.txt"), "a"))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as display_fd:
            ready = display_fd.readline().strip()
        if not ready:
            xvfb.wait()
            return False
        self.processes.append(xvfb)
        return True

    def start_window_manager(self):
        openbox_log = os.path.join(self.work, "openbox.txt")
        openbox = subprocess.Popen(
            ["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=open(openbox_log, "w"))
        self.processes.append(openbox)

        def running():
            if openbox.poll() is not None:
                raise Failure("openbox ended before it managed the screen")
            return "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        try:
            # A loaded machine (three sanitizer builds side by side) starts it slowly.
            wait_for(running, 60, "openbox")
        except Failure as error:
            said = {}
            for name in ("xvfb", "openbox"):
                with open(os.path.join(self.work, name + ".txt"), errors="replace") as f:
                    said[name] = f.read()[-600:].strip() or "nothing"
            alive = ", ".join("%s %s" % (p.args[0], "running" if p.poll() is None else
                                         "ended with %s" % p.returncode)
                              for p in self.processes)
            raise Failure("%s (%s; Xvfb said: %s; openbox said: %s)" % (
                error, alive, said["xvfb"], said["openbox"])) from None

    def launch(self, argv, stderr_path):
        process = subprocess.Popen(argv, env=self.env, cwd=self.work,
                                   stdout=subprocess.DEVNULL, stderr=open(stderr_path, "w"))
        self.processes.append(process)
        return process

    def run(self, argv):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        return result.stdout

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    # What the window manager and the server know of a window.
    def prop(self, window, name):
        out = self.run(["xprop", "-id", str(window), "-notype", name])
        if "not found" in out or "no such atom" in out:
            return None
        return out.split("=", 1)[1].strip() if "=" in out else out.strip()

    def atoms(self, window, name):
        value = self.prop(window, name)
        return [a.strip() for a in value.split(",")] if value else []

    def geometry(self, window):
        """(x, y, width, height) of the client area on the screen."""
        out = self.run(["xwininfo", "-id", str(window)])
        field = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def frame(self, window):
        """(x, y, width, height) of the window with its frame, or None before it has one."""
        extents = self.prop(window, "_NET_FRAME_EXTENTS")
        if not extents:
            return None
        left, right, top, bottom = (int(v) for v in extents.split(","))
        x, y, w, h = self.geometry(window)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def screen(self):
        out = self.run(["xwininfo", "-root"])
        return (int(re.search(r"Width:\s+(\d+)", out).group(1)),
                int(re.search(r"Height:\s+(\d+)", out).group(1)))

    def visible(self, title):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)])
        return [int(w) for w in out.split()]

    def close_button(self, window):
        """The centre of the rightmost button of the window's title bar (openbox
        lays out its buttons by titleLayout, the close button last)."""
        client_x, client_y, _, _ = self.geometry(window)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)",
                           self.run(["xwininfo", "-tree", "-id", str(window)])).group(1)
        buttons = []
        for line in self.run(["xwininfo", "-tree", "-id", parent]).splitlines():
            m = re.search(r"(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if not m:
                continue
            w, h, x, y = (int(v) for v in m.groups())
            if w == h and 8 <= w <= 30 and y + h <= client_y and x > client_x:
                buttons.append((x + w // 2, y + h // 2))
        if not buttons:
            raise Failure("no title bar button found")
        return max(buttons)

    def click(self, x, y, repeat=1):
        argv = ["xdotool", "mousemove", str(x), str(y), "click"]
        if repeat > 1:
            argv += ["--repeat", str(repeat), "--delay", "80"]
        self.run(argv + ["1"])

    def pixel(self, window, x, y, image_tool):
        shot = os.path.join(self.work, "shot.png")
        self.run(["import", "-window", str(window), shot])
        out = subprocess.run([image_tool, shot, "-crop", "1x1+%d+%d" % (x, y), "+repage",
                              "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
        m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
        return tuple(int(v) for v in m.groups()) if m else None

    def row_pixels(self, window, y, x_from, x_to, image_tool):
        shot = os.path.join(self.work, "shot.png")
        self.run(["import", "-window", str(window), shot])
        out = subprocess.run([image_tool, shot, "-crop", "%dx1+%d+%d" % (x_to - x_from, x_from, y),
                              "+repage", "-depth", "8", "txt:-"],
                             capture_output=True, text=True).stdout
        return [tuple(int(v) for v in m.groups())
                for m in re.finditer(r"\((\d+),(\d+),(\d+)", out)]


def centred(frame, screen):
    x, y, w, h = frame
    return abs(2 * x + w - screen[0]) <= 2 and abs(2 * y + h - screen[1]) <= 2


def settled_frame(desktop, window, screen):
    """The window's frame once it is centred (the program centres it again when
    the window manager has framed it), or as it is when that does not happen."""
    try:
        return wait_for(lambda: (lambda f: f if f and centred(f, screen) else None)(
            desktop.frame(window)), 10, "a centred frame")
    except Failure:
        return desktop.frame(window)

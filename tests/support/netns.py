"""Network namespaces joined by veth pairs, and the processes run in them, for
the namespace tests (tests/netns) and the performance run (bench/perf).

A Lab names its namespaces with a per-run prefix (prefix, PID, role letter) and
makes the links inside them, so their names never meet the host's. Teardown
stops every process started in a namespace by its PID before it deletes the
namespaces, on success and on failure alike; deleting a namespace removes its
veth ends with it. Namespaces left by a run that was killed before its
teardown are removed by the next run (only its own, and only when the run
that made them is gone). Needs root.
"""

import ctypes
import json
import os
import queue
import re
import signal
import subprocess
import threading
import time

PR_SET_PDEATHSIG = 1

# The bridge's test bed, the same in the namespace tests and the performance
# run: a console network 2.0.0.0/8 and a node network 192.168.0.0/24, the
# bridge between them.
CONSOLE_IP = "2.0.0.1"
BRIDGE_IN_IP = "2.0.0.10"
BRIDGE_OUT_IP = "192.168.0.10"
NODE_IP = "192.168.0.30"


class SetupError(Exception):
    """The test bed cannot be built here (no privileges, no namespaces)."""


def run(*args, check=True):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), result.stderr.strip()))
    return result


def _die_with_parent():
    # A driver killed outright must not leave daemons or load behind in the namespaces.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def kill_all(namespace):
    """Kills, by PID, the processes left in a namespace that this run made."""
    for pid in run("ip", "netns", "pids", namespace, check=False).stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass


class Process:
    """One process, in a namespace (or on the host for namespace None), its
    standard error (and output) kept in a log. With json_lines its standard
    output is read as JSON lines instead, one message each, for expect()."""

    def __init__(self, name, namespace, args, log_path, stdin=None, stdout=None, env=None,
                 json_lines=False):
        self.name = name
        self.namespace = namespace
        self.log_path = log_path
        self.log = open(log_path, "wb")
        command = list(args) if namespace is None else ["ip", "netns", "exec", namespace] + list(args)
        if json_lines:
            stdin, stdout = subprocess.DEVNULL, subprocess.PIPE
        self.popen = subprocess.Popen(
            command, stdin=stdin, stdout=stdout if stdout is not None else self.log,
            stderr=self.log, env=env, preexec_fn=_die_with_parent)
        self.pid = self.popen.pid
        self.lines = None
        if json_lines:
            self.lines = queue.Queue()
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.popen.stdout:
            text = raw.decode(errors="replace").strip()
            try:
                self.lines.put(json.loads(text))
            except ValueError:
                self.log.write(raw)
        self.lines.put(None)

    def expect(self, predicate, timeout_s, what):
        """The next JSON message for which predicate holds; raises AssertionError
        when none comes in time or the process ends first."""
        deadline = time.monotonic() + timeout_s
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%s: no %s within %.1f s (%s)" % (
                    self.name, what, timeout_s, self.log_tail()))
            try:
                message = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if message is None:
                raise AssertionError("%s ended before %s (%s)" % (self.name, what, self.log_tail()))
            if predicate(message):
                return message

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout_s):
        """The exit status, or None while it still runs after timeout_s."""
        try:
            return self.popen.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, sig=signal.SIGTERM, timeout_s=10.0):
        """Signals the process by its PID and waits for it, SIGKILL after the
        timeout; returns its exit status."""
        if self.popen.poll() is None:
            os.kill(self.pid, sig)
            if self.wait(timeout_s) is None:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait()
        if not self.log.closed:
            self.log.close()
        return self.popen.returncode

    def log_text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def log_tail(self, size=600):
        return self.log_text()[-size:].strip() or "no output"


class Lab:
    """Namespaces named PREFIX + PID + one letter per role, the links between
    them and the processes started in them. A test bed sets PREFIX and ROLES,
    which maps each role's letter to the attribute that holds its namespace's
    name, e.g. {"b": "bridge"}."""

    PREFIX = ""
    ROLES = {}

    def __init__(self, workdir):
        self.prefix = "%s%d" % (self.PREFIX, os.getpid())
        for letter, attribute in self.ROLES.items():
            setattr(self, attribute, self.prefix + letter)
        self.workdir = workdir
        self.processes = []
        self.made = []

    @classmethod
    def remove_stale(cls):
        """Namespaces of an earlier run that was killed before its teardown."""
        for line in run("ip", "netns", "list", check=False).stdout.splitlines():
            name = line.split()[0] if line.split() else ""
            m = re.fullmatch("%s(\\d+)[%s]" % (re.escape(cls.PREFIX), "".join(cls.ROLES)), name)
            if m and not os.path.exists("/proc/" + m.group(1)):
                kill_all(name)
                run("ip", "netns", "del", name, check=False)

    def add_namespaces(self):
        """Creates every role's namespace with loopback up and IPv6 off (keeps the
        links quiet: no router or listener traffic in captures and counters)."""
        if os.geteuid() != 0:
            raise SetupError("needs root to create network namespaces")
        for ns in (self.prefix + letter for letter in self.ROLES):
            result = run("ip", "netns", "add", ns, check=False)
            if result.returncode != 0:
                raise SetupError("cannot create a network namespace: " + result.stderr.strip())
            self.made.append(ns)
            self.ns(ns, "ip", "link", "set", "lo", "up")
            self.ns(ns, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
            self.ns(ns, "sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1")

    def add_veth(self, ns_a, dev_a, ns_b, dev_b):
        """A veth pair made directly inside the two namespaces (still down)."""
        result = run("ip", "link", "add", dev_a, "netns", ns_a, "type", "veth",
                     "peer", "name", dev_b, "netns", ns_b, check=False)
        if result.returncode != 0:
            raise SetupError("cannot create a veth pair: " + result.stderr.strip())

    def wait_running(self, links, timeout_s=5.0):
        """Waits until every (namespace, device) reports its link running: the
        kernel does so a little after it is set up (up to a second), and the
        program refuses an interface that is not running yet."""
        def running(ns, dev):
            shown = self.ns(ns, "ip", "link", "show", dev).stdout
            return "LOWER_UP" in shown and "state UP" in shown

        deadline = time.monotonic() + timeout_s
        while not all(running(ns, dev) for ns, dev in links):
            if time.monotonic() > deadline:
                raise SetupError("the veth links did not come up")
            time.sleep(0.05)

    def ns(self, namespace, *args, check=True):
        return run("ip", "netns", "exec", namespace, *args, check=check)

    def start(self, name, namespace, args, **kwargs):
        """Starts a Process (see there for the keywords); its log is in workdir."""
        log = os.path.join(self.workdir, "%s-%d.log" % (name, len(self.processes)))
        process = Process(name, namespace, args, log, **kwargs)
        self.processes.append(process)
        return process

    def down(self, timeout_s=10.0):
        for process in reversed(self.processes):
            try:
                process.stop(timeout_s=timeout_s)
            except OSError:
                pass
        for ns in self.made:
            # Nothing may outlive its namespace; anything left here was started by this run.
            kill_all(ns)
        for ns in reversed(self.made):
            run("ip", "netns", "del", ns, check=False)
        self.made = []

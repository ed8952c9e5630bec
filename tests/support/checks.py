"""Checks and waits for the tests that drive real processes from Python
(tests/netns, tests/desktop): a named check that is printed and counted, and
a wait for a condition with a deadline."""

import os
import shutil
import time


class Failure(AssertionError):
    """A step of the test could not go on: the run stops with the reason."""


class Checks:
    """Prints every check as PASS or FAIL and keeps the failures for the end."""

    def __init__(self):
        self.failed = []

    def __call__(self, point, ok, text):
        print("[%s] %s: %s" % ("PASS" if ok else "FAIL", point, text), flush=True)
        if not ok:
            self.failed.append("%s: %s" % (point, text))
        return ok

    def exit_status(self):
        """Prints the failures, or that all passed; the driver's exit status."""
        if self.failed:
            print("FAILED:\n  " + "\n  ".join(self.failed))
            return 1
        print("all checks passed")
        return 0


def wait_for(predicate, timeout_s, what, interval_s=0.02):
    """Polls predicate until it returns something true, and returns that; raises
    Failure when it has not by the deadline."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout_s, what))
        time.sleep(interval_s)


def print_tails(work, names, tail=6000):
    """Prints the end of each of these files in work that exists: what a
    program said (a sanitizer's report, say) tells why a check failed."""
    for name in names:
        path = os.path.join(work, name)
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                print("--- %s\n%s" % (name, f.read()[-tail:]))


def discard(work, keep=False):
    """Removes a run's scratch folder, or says where it is kept."""
    if keep:
        print("kept", work)
    else:
        shutil.rmtree(work, ignore_errors=True)

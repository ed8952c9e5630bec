"""The frame of a driver that runs one check on a fresh desktop: its skip
when tools are missing, its scratch folder, and its exit status (ctest reads
SKIP as skipped)."""

import shutil
import tempfile

from checks import Checks, Failure, discard, print_tails
from desktop import Desktop

SKIP = 77


def skip_if_missing(tools, also_missing=()):
    """SKIP after saying which of tools (and also_missing) this machine lacks;
    None when nothing is missing."""
    missing = [t for t in tools if not shutil.which(t)] + list(also_missing)
    if not missing:
        return None
    print("SKIP: missing %s (scripts/deps.sh installs them)" % " ".join(missing))
    return SKIP


def run_on_desktop(prefix, body, keep=False, window_manager=True, tails=("stderr.txt",)):
    """Runs body(desktop, check) on a desktop of its own in a fresh folder named
    after prefix (the X server alone without window_manager); a failure is a
    failed check, and the ends of tails in that folder are printed. Returns the
    exit status."""
    work = tempfile.mkdtemp(prefix=prefix)
    desktop = Desktop(work)
    check = Checks()
    try:
        if window_manager:
            desktop.start()
        else:
            desktop.start_server()
        body(desktop, check)
    except Failure as error:
        check("run", False, str(error))
    finally:
        desktop.stop()
        if check.failed:
            print_tails(work, list(tails))
        discard(work, keep)
    return check.exit_status()

#!/usr/bin/env bash
# Runs a Windows test program under wine (the emulator, $1) with two monitors:
# Xvfb gives XRandR one output only, so wine is told to read the X server's
# Xinerama heads instead. The setting lives in the prefix that
# PALLADOR_WINEPREFIX names, one of this test's own.
set -euo pipefail
emulator=$1
shift
"$emulator" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null
exec "$emulator" "$@"

#!/usr/bin/env bash
# Runs a cross-built Windows program under wine (the CTest emulator of the
# windows preset). The prefix is private to the build tree and made once, under
# a lock, so tests that start together do not race its creation.
# PALLADOR_WINEPREFIX names the prefix (the tests set it to one in the build
# tree); without it the prefix lies beside the program.
set -euo pipefail
: "${PALLADOR_WINEPREFIX:=$(cd "$(dirname "$1")" && pwd)/wine-prefix}"
export WINEPREFIX=$PALLADOR_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"

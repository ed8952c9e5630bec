#!/usr/bin/env bash
# Takes docs/screenshot-windows.png, the only way it is made: pallador.exe under
# wine with its window on Xvfb and openbox, bridging between network namespaces
# of its own (tests/windows/wine_program_test.py, the same run as the test).
# Needs root for the namespaces (through sudo when not root).
# PALLADOR_EXE=<pallador.exe> skips the build and uses that program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${PALLADOR_EXE:-}" ]; then
  "$root/scripts/build.sh" windows
  PALLADOR_EXE="$root/build/windows/app/pallador.exe"
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" /usr/bin/python3 "$root/tests/windows/wine_program_test.py" --exe "$PALLADOR_EXE" \
  --prefix "$root/build/windows/wine-prefix-program" --seconds 3 \
  --screenshot "$root/docs/screenshot-windows.png"

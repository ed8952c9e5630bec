#!/usr/bin/env bash
# Installs what is missing, builds the Windows program optimised (mingw-w64,
# preset windows-release) and makes its 64-bit setup with Debian's makensis:
# build/windows-release/pallador-<version>-windows-x64-setup.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" windows-release
build=$root/build/windows-release
rm -f "$build"/pallador-*-windows-x64-setup.exe
(cd "$build" && cpack -G NSIS >/dev/null)
ls "$build"/pallador-*-windows-x64-setup.exe

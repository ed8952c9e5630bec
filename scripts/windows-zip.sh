#!/usr/bin/env bash
# Installs what is missing, builds the Windows program optimised (mingw-w64,
# preset windows-release) and packs it with its readme:
# build/windows-release/pallador-<version>-windows-x64.zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" windows-release
ls "$root"/build/windows-release/pallador-*-windows-x64.zip

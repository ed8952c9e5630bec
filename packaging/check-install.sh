#!/usr/bin/env bash
# `cmake --install` of a build (the first argument) into a scratch root: the
# layout under the configured prefix, nothing else, and each file valid for
# the tool that reads it (desktop-file-validate, appstreamcli, man).
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
id=org.orvane.Pallador
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --build "$build" --target pallador pallador_man >/dev/null
DESTDIR=$stage cmake --install "$build" >/dev/null
root=$stage$prefix

expected=(
  bin/pallador
  "share/applications/$id.desktop"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/metainfo/$id.metainfo.xml"
  share/man/man1/pallador.1.gz
  lib/systemd/system/pallador.service
)
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do expected+=("share/icons/hicolor/${size}x$size/apps/$id.png"); done

# The package brings the font the window is drawn in (Liberation Sans).
grep -q '^set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2 | fonts-liberation")$' \
  "$build/CPackConfig.cmake" || fail "the package does not depend on the window's font"

installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$wanted" ] || fail "layout differs (< missing, > unexpected):
$(diff <(echo "$wanted") <(echo "$installed") | grep '^[<>]')"

[ -x "$root/bin/pallador" ] || fail "bin/pallador is not executable"

# Each PNG has the size of its folder (width and height from the IHDR chunk).
for size in "${sizes[@]}"; do
  png=$root/share/icons/hicolor/${size}x$size/apps/$id.png
  [ -f "$png" ] || continue
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $2*65536+$3*256+$4 "x" $6*65536+$7*256+$8}')
  [ "$got" = "${size}x$size" ] || fail "$id.png in ${size}x$size is $got"
done

desktop=$root/share/applications/$id.desktop
if [ -f "$desktop" ]; then
  if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
  fi
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
fi

metainfo=$root/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
  # --no-net: the screenshot's address is checked for form, not fetched.
  out=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) ||
    fail "appstreamcli validate: $out"
  grep -q "<description>" "$metainfo" || fail "metainfo without a description"
  grep -q "<screenshot " "$metainfo" || fail "metainfo without a screenshot"
  grep -q "@" "$metainfo" && fail "metainfo keeps an unset @VARIABLE@"
fi

man=$root/share/man/man1/pallador.1.gz
if [ -f "$man" ]; then
  warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || fail "man failed: $warnings"
  [ -z "$warnings" ] || fail "man page warnings: $warnings"
  text=$(MANWIDTH=200 man -l "$man" 2>/dev/null)
  for part in SYNOPSIS DESCRIPTION FILES SIGNALS SIGTERM config_unibridge.xml XDG_CONFIG_HOME "no command line options"; do
    grep -q -- "$part" <<<"$text" || fail "man page lacks \"$part\""
  done
fi

# The headless unit's environment around the installed program, its runtime
# folder made as systemd makes it (RuntimeDirectoryMode, 0755 when the unit
# does not say): Qt wants that folder private and says so at every start.
unit=$root/lib/systemd/system/pallador.service
if [ -f "$unit" ]; then
  mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$unit")
  install -d -m "${mode:-0755}" "$stage/runtime/pallador"
  mkdir -p "$stage/state/pallador"
  mapfile -t unit_env < <(sed -n 's/^Environment=//p' "$unit" |
    sed "s|%S|$stage/state|; s|%t|$stage/runtime|")
  # A copy of its own with only the input, at an address that is not this
  # machine's: the bind fails, nothing is sent.
  mkdir -p "$stage/unit"
  cp "$root/bin/pallador" "$stage/unit/"
  echo '<config><interfaces><interface port="198.51.100.1" destination="" interfacetype="Art-Net Node (INPUT)" isinput="True" universe="0" universeartnet="0" channelcount="512" active="False"/></interfaces></config>' \
    >"$stage/unit/config_unibridge.xml"
  # A sanitizer build keeps its options (suppressions for Qt's own threads).
  sanitizer_env=()
  for name in ASAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
    [ -z "${!name:-}" ] || sanitizer_env+=("$name=${!name}")
  done
  env -i PATH=/usr/bin:/bin "${sanitizer_env[@]}" "${unit_env[@]}" "$stage/unit/pallador" \
    2>"$stage/unit/stderr" &
  pid=$!
  for _ in $(seq 200); do
    grep -q "settings file" "$stage/unit/stderr" && break
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid" || fail "the program under the unit's environment ended with status $?"
  grep -q "settings file" "$stage/unit/stderr" ||
    fail "the program under the unit's environment did not start: $(cat "$stage/unit/stderr")"
  ! grep -q "wrong permissions" "$stage/unit/stderr" ||
    fail "the unit's runtime folder: $(grep "wrong permissions" "$stage/unit/stderr")"
fi

if ((failures)); then exit 1; fi
echo "install layout under $prefix: ${#expected[@]} files, all valid"

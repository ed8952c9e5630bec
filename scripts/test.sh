#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check, in this order:
#   lint   formatting and clang-tidy on the code, pyflakes3 on the Python and shellcheck on
#          the shell (scripts/lint.sh), first as it fails fast;
#   debug  the whole test suite in the normal build;
#   asan   the same under AddressSanitizer + UndefinedBehaviorSanitizer;
#   tsan   the same under ThreadSanitizer;
#   windows  the core and its tests cross-built with mingw-w64 and run under
#          wine, in a network namespace of their own when run as root, with
#          the setup's round trip (scripts/windows-setup.sh builds the setup);
#   fuzz   each fuzz target for $PALLADOR_FUZZ_SECONDS (default 60) on its corpus;
#   soak   a soak of $PALLADOR_SOAK_SECONDS (default 60) in the asan build;
#   plain  a default configure without presets builds with GCC 12 and clang 14;
#   package  the Debian package built, installed, run, removed (root only).
# Pass step names to run only those, e.g. scripts/test.sh debug
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
steps=("${@:-debug}")
[ $# -gt 0 ] || steps=(lint debug asan tsan windows fuzz soak plain package)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
cd "$root"
for step in "${steps[@]}"; do
  SECONDS=0
  case "$step" in
    lint) "$root/scripts/lint.sh" format tidy python shell ;;
    fuzz) "$root/scripts/fuzz.sh" "${PALLADOR_FUZZ_SECONDS:-60}" ;;
    soak) "$root/scripts/soak.sh" "${PALLADOR_SOAK_SECONDS:-60}" asan ;;
    plain) "$root/scripts/plain.sh" Release ;;
    package) "$root/scripts/package.sh" ;;
    windows)
      echo "== windows: build"
      "$root/scripts/build.sh" windows
      "$root/scripts/windows-setup.sh"
      echo "== windows: test"
      # Wine binds an address as 0.0.0.0 on its interface: keep port 6454 of
      # the machine's loopback free by running in a namespace with only lo.
      isolate=()
      if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
        isolate=(unshare -n -- bash -c 'ip link set lo up && exec "$@"' bash)
      fi
      # shellcheck disable=SC2016 # the inner bash expands them
      "${isolate[@]}" bash -c 'ctest --preset windows; status=$?
        WINEPREFIX="$1/build/windows/wine-prefix" wineserver -w; exit $status' bash "$root"
      ;;
    *)
      echo "== $step: build"
      "$root/scripts/build.sh" "$step"
      echo "== $step: test"
      ctest --preset "$step" -j2
      ;;
  esac
  echo "== $step: done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
done

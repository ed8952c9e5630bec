#!/usr/bin/env bash
# The code's own checks, with the pinned tools of Debian 12:
#   scripts/lint.sh format        every tracked C++ file of the product, tests, benchmarks and
#                                 fuzz targets follows .clang-format (nothing is changed)
#   scripts/lint.sh --fix-format  rewrites those files to follow it
#   scripts/lint.sh tidy          clang-tidy with .clang-tidy on the product code, every
#                                 finding an error: on the debug build's compile commands,
#                                 then the Windows sources (*/windows/ and the Win32
#                                 windows of app/win32/) on the windows preset's, parsed
#                                 for mingw-w64's target and headers
#   scripts/lint.sh python        pyflakes3 on every tracked Python file, every finding an error
#   scripts/lint.sh shell         shellcheck on every tracked shell script (*.sh, and executables
#                                 whose first line runs sh or bash), every finding an error
#   scripts/lint.sh               format, tidy, python, then shell
# Installs clang-format-14, clang-tidy-14, pyflakes3, shellcheck and what the debug build needs
# (scripts/deps.sh test) when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

product_dirs=(artnet net interfaces platform app)
format_dirs=("${product_dirs[@]}" tests bench fuzz)
build=build/debug
jobs=${PALLADOR_LINT_JOBS:-2}

# The tools, and for tidy what configuring the debug build needs: the test set (idempotent).
need_tools() { "$root/scripts/deps.sh" test; }

# Tracked C and C++ sources and headers, NUL-separated.
format_files() {
  local pathspecs=() dir ext
  for dir in "${format_dirs[@]}"; do
    for ext in c cc cpp cxx h hh hpp; do pathspecs+=("$dir/*.$ext"); done
  done
  git ls-files -z -- "${pathspecs[@]}"
}

# Tracked Python files, NUL-separated.
python_files() { git ls-files -z -- '*.py'; }

# Tracked shell scripts, NUL-separated: *.sh, and executables that start with a sh or bash
# line (.ci/run has no extension).
shell_files() {
  git ls-files -z -- '*.sh'
  local mode path line first shebang='^#!.*[/ ](ba)?sh( |$)'
  while IFS= read -r -d '' line; do
    mode=${line%% *}
    path=${line#*$'\t'}
    if [ "$mode" != 100755 ] || [ "${path%.sh}" != "$path" ] || [ ! -f "$path" ]; then continue; fi
    first=
    IFS= read -r first <"$path" || true
    if [[ $first =~ $shebang ]]; then printf '%s\0' "$path"; fi
  done < <(git ls-files -s -z)
}

run_python() {
  echo "== lint: python"
  python_files | xargs -0 -r pyflakes3
}

run_shell() {
  echo "== lint: shell"
  shell_files | xargs -0 -r shellcheck
}

run_format() {
  local mode=$1
  echo "== lint: format ($mode)"
  if [ "$mode" = fix ]; then
    format_files | xargs -0 -r -n 50 clang-format-14 -i
  else
    format_files | xargs -0 -r -n 50 clang-format-14 --dry-run -Werror
  fi
}

# clang-tidy with every finding an error on the product files of one build's compile
# commands that match a pattern: tidy_files BUILD FILTER [clang-tidy options...]
tidy_files() {
  local build=$1 filter=$2
  shift 2
  if command -v run-clang-tidy-14 >/dev/null; then
    # run-clang-tidy passes no --warnings-as-errors of its own: a wrapper adds it.
    local wrap rc=0 extra=() arg
    for arg in "$@"; do extra+=(-extra-arg="${arg#--extra-arg=}"); done
    wrap=$(mktemp -d)
    printf '#!/bin/sh\nexec clang-tidy-14 --warnings-as-errors="*" "$@"\n' >"$wrap/clang-tidy"
    chmod +x "$wrap/clang-tidy"
    run-clang-tidy-14 -quiet -j "$jobs" -p "$build" -clang-tidy-binary "$wrap/clang-tidy" \
      -header-filter="$filter" "${extra[@]}" "$filter" >"$wrap/out" 2>&1 || rc=$?
    # The findings only: not each file's command line nor the count of suppressed warnings.
    sed 's/\x1b\[[0-9;]*m//g' "$wrap/out" |
      grep -v -E "^($wrap/clang-tidy |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$)" || true
    rm -rf "$wrap"
    return "$rc"
  fi
  python3 -c '
import json, re, sys
for entry in json.load(open(sys.argv[1])):
    if re.match(sys.argv[2], entry["file"]):
        print(entry["file"], end="\0")
' "$build/compile_commands.json" "$filter" |
    xargs -0 -r -n 1 -P "$jobs" clang-tidy-14 -quiet -p "$build" --warnings-as-errors='*' \
      --header-filter="$filter" "$@"
}

run_tidy() {
  echo "== lint: tidy"
  [ -f "$build/build.ninja" ] || cmake --preset debug >/dev/null
  # The Qt sources include the headers moc writes: make them first (the autogen targets only).
  local autogen
  mapfile -t autogen < <(ninja -C "$build" -t targets all |
    sed -n -E 's#^(([a-z]+/)*[A-Za-z0-9_]+_autogen): phony$#\1#p' |
    grep -E "^($(IFS='|'; echo "${product_dirs[*]}"))/" || true)
  ((${#autogen[@]} == 0)) || cmake --build "$build" --target "${autogen[@]}" >/dev/null

  local dirs rc=0
  dirs=$(IFS='|'; echo "${product_dirs[*]}")
  # The product's own files, not the sources moc and autogen write into the build.
  tidy_files "$build" "^$root/($dirs)/" || rc=$?

  echo "== lint: tidy (Windows sources)"
  local windows_build=build/windows
  [ -f "$windows_build/build.ninja" ] || cmake --preset windows >/dev/null
  # The compile commands name mingw-w64's GCC, whose target and C++ headers clang does not
  # find by itself (Debian keeps them in a folder named after the thread model, 12-posix):
  # the target, mingw-w64's own headers as the system root, and GCC's C++ headers.
  local mingw=x86_64-w64-mingw32 args=() dir
  args=("--extra-arg=--target=$mingw" "--extra-arg=--sysroot=/usr/$mingw" --extra-arg=-nostdinc++)
  while read -r dir; do
    args+=(--extra-arg=-isystem"$dir")
  done < <($mingw-g++-posix -E -x c++ - -v </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/s#^ \(/.*/c++.*\)#\1#p' |
    xargs -r -n 1 realpath)
  # What only Windows compiles: each layer's windows/ (the model's in app/model/) and app/win32/.
  tidy_files "$windows_build" "^$root/(($dirs)/(model/)?windows|app/win32)/" "${args[@]}" || rc=$?
  return "$rc"
}

steps=("$@")
((${#steps[@]})) || steps=(format tidy python shell)
need_tools
for step in "${steps[@]}"; do
  SECONDS=0
  case "$step" in
    format) run_format check ;;
    --fix-format) run_format fix ;;
    tidy) run_tidy ;;
    python) run_python ;;
    shell) run_shell ;;
    *) echo "usage: $0 [format|--fix-format|tidy|python|shell]..." >&2; exit 2 ;;
  esac
  echo "== lint: $step done in ${SECONDS} s"
done

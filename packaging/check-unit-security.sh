#!/bin/bash
# The headless unit's sandbox: systemd's own rating of the unit file must be
# "OK" (an exposure of 2.0 or less), without a running systemd.
# Usage: check-unit-security.sh UNIT_FILE
set -euo pipefail

unit=${1:?usage: check-unit-security.sh UNIT_FILE}
# The rating's scale is 0-100 internally, shown as 0.0-10.0.
threshold=20

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is missing (Debian: systemd)"
  exit 77
fi

if report=$(systemd-analyze security --offline=true --threshold="$threshold" "$unit" 2>&1); then
  grep -F 'Overall exposure level' <<<"$report"
  exit 0
fi
# What still counts against the unit, and the verdict.
grep -E '^✗|Overall exposure level' <<<"$report" || printf '%s\n' "$report"
echo "FAIL: $unit is rated worse than 2.0 (OK)"
exit 1

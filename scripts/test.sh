#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests that need an X server, a sound server or a browser start their own
# private one and stop it when they end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
# With libstdc++'s bounds checks: an index one past the end aborts the test.
bash "$root/scripts/build.sh" -DLUMASPIRE_BOUNDS_CHECKS=ON

# Everything outside platform/ still compiles for Windows, and no header of
# ours clashes with the Windows headers. It only compiles, so it runs beside
# the tests, most of which wait on peers and clocks, at the lowest priority:
# it takes what the tests leave unused. That is the idle scheduling policy,
# not nice 19 alone: started niced (nice -n 10 bash scripts/test.sh), the
# tests and a nice-19 check would be nine steps apart, not nineteen, and the
# check would take about nine times the share of the cores it takes otherwise.
check_log="$(mktemp)"
check=""
trap '[[ -n "$check" ]] && kill -- "$check" 2>/dev/null; rm -f "$check_log"' EXIT
chrt --idle 0 nice -n 19 bash "$root/scripts/windows-check.sh" >"$check_log" 2>&1 &
check=$!

cd "$build"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 1500 || status=$?

check_status=0
wait "$check" || check_status=$?
check=""
cat "$check_log"
if ((check_status != 0)); then
  echo "test: the Windows check failed" >&2
  status=1
fi
exit "$status"

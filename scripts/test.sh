#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests that need an X server, a sound server or a browser start their own
# private one and stop it when they end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="$(cat <<'USAGE'
usage: bash scripts/test.sh
Installs every package the tests need, builds everything (benchmarks
included, with libstdc++'s bounds checks) into build/ and runs every test
with ctest, and the Windows check (scripts/windows-check.sh) beside them.
Some tests only, once built: cd build && ctest -R PATTERN
Environment:
  LUMASPIRE_BUILD_DIR=DIR    the build folder (default build/)
  LUMASPIRE_BUILD_TYPE=TYPE  CMake's build type (default RelWithDebInfo)
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
no_arguments "$@"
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

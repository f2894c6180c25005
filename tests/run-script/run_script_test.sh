#!/usr/bin/env bash
# Runs scripts/run.sh headless for 20 s without a display (the first process of its
# own PID namespace, with only loopback) and checks that it printed what the
# room decodes, wrote the display's screenshot and left no process behind.
set -uo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY LUMASPIRE_HEADLESS=1 LUMASPIRE_SKIP_BUILD=1 LUMASPIRE_BUILD_DIR="$build_dir" \
  LUMASPIRE_RUN_SECONDS=20 LUMASPIRE_SCREENSHOT="$work/display.png" \
  bash "$source_dir/scripts/run.sh" >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

((status == 0)) || fail "run.sh exited with $status"
grep -q '^test room at 127.0.0.1:[0-9]* shows code [0-9]\{6\}$' "$work/out.txt" || fail "no room and code line"
# At least one status line with frames decoded, and the later ones more.
mapfile -t decoded < <(sed -n 's/^room decodes: .*; \([0-9]*\) frames decoded$/\1/p' "$work/out.txt")
((${#decoded[@]} >= 2)) || fail "fewer than two status lines with frames decoded"
if ((${#decoded[@]} >= 2)); then
  ((decoded[-1] > decoded[0])) || fail "the frames decoded did not grow: ${decoded[*]}"
fi
[[ -s "$work/display.png" ]] || fail "no screenshot of the display page"
# Only this script (the namespace's first process) and ps are left.
ps -e -o pid=,comm= >"$work/ps.txt"
left=$(awk '$1 != 1 && $2 != "ps"' "$work/ps.txt")
[[ -z "$left" ]] || fail "processes left behind: $left"
((failed == 0)) && echo "run.sh: passed"
exit "$failed"

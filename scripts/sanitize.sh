#!/usr/bin/env bash
# Builds the test programs of the parser- and protocol-heavy libraries with
# AddressSanitizer and UndefinedBehaviorSanitizer (stopping at the first
# undefined behaviour) into build-sanitize/ and runs them; with --thread, the
# test programs whose code crosses threads with ThreadSanitizer into
# build-tsan/, each run whole (any report fails the run; scripts/tsan.supp
# silences only libraries built without TSan).
# usage: scripts/sanitize.sh [library ...]   (default: protocol control rtc transport media-core)
#        scripts/sanitize.sh --thread [library ...]
#          (default: base platform-audio platform-mmcss platform-priority platform-power platform-winsock
#           platform-dxgi capture codec-h264 audiocap transport control room-media client client-ui e2e)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=address
if [[ "${1:-}" == "--thread" ]]; then
  mode=thread
  shift
fi
libraries=("$@")
if [[ $mode == thread ]]; then
  build="${LUMASPIRE_SANITIZE_DIR:-$root/build-tsan}"
  sanitize=thread
  ((${#libraries[@]})) || libraries=(base platform-audio platform-mmcss platform-priority platform-power
                                     platform-winsock platform-dxgi capture codec-h264 audiocap transport control
                                     room-media client client-ui e2e)
else
  build="${LUMASPIRE_SANITIZE_DIR:-$root/build-sanitize}"
  sanitize=ON
  ((${#libraries[@]})) || libraries=(protocol control rtc transport media-core)
fi

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMASPIRE_SANITIZE="$sanitize" \
  -DLUMASPIRE_BOUNDS_CHECKS=ON -DLUMASPIRE_BENCH=OFF -DLUMASPIRE_FUZZ=OFF >/dev/null
targets=()
labels=()
for library in "${libraries[@]}"; do
  targets+=("${library}_tests")
  labels+=("^${library}\$")
done
jobs="${LUMASPIRE_SANITIZE_JOBS:-$(nproc)}"
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp}"
cd "$build"
if [[ $mode == thread ]]; then
  # Each program whole, in one process, so that a thread a test leaves
  # running meets the tests after it. Its output goes to build-tsan/logs/;
  # the reports of every process, the programs the tests start included,
  # to build-tsan/logs/tsan.<pid>.
  rm -rf logs
  mkdir -p logs
  export TSAN_OPTIONS="$TSAN_OPTIONS log_path=$build/logs/tsan"
  run_whole() {
    local program status=0
    program="$(find "$build" -name "$1_tests" -type f -executable -print -quit)"
    (cd "$(dirname "$program")" && timeout 1500 "$program") >"logs/$1.log" 2>&1 || status=$?
    echo "$status" >"logs/$1.status"
  }
  for library in "${libraries[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    run_whole "$library" &
  done
  wait
  failed=0
  for library in "${libraries[@]}"; do
    status="$(cat "logs/$library.status")"
    echo "${library}_tests: exit status $status (66: a report, 124: timed out), $(grep -E '^\[==========\] [0-9]+ tests? from .* ran' "logs/$library.log" | tail -1)"
    if [[ $status != 0 ]]; then
      failed=1
      grep -E '^\[  FAILED  \]' "logs/$library.log" | sort -u || true
    fi
  done
  for report in logs/tsan.*; do
    [[ -e $report ]] || continue
    failed=1
    echo "$build/$report:"
    grep '^SUMMARY: ThreadSanitizer' "$report"
  done
  exit $failed
fi
# Only the GoogleTest programs: the window's page and window tests under a
# label of their own drive a browser and the whole program, not these builds.
ctest --output-on-failure --parallel "$jobs" --timeout 1500 -L "$(IFS='|'; echo "${labels[*]}")" \
  -E '^client-ui-(page|window)$'

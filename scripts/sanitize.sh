#!/usr/bin/env bash
# Builds test programs with the sanitizers and runs them (its usage below
# says which and how).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The parser- and protocol-heavy libraries, and those whose code crosses
# threads.
address_libraries=(protocol control rtc transport media-core)
thread_libraries=(base platform-audio platform-mmcss platform-priority platform-power platform-winsock platform-dxgi
                  capture codec-h264 audiocap transport control room-media client client-ui e2e)
usage="$(cat <<USAGE
usage: bash scripts/sanitize.sh [library ...]
       bash scripts/sanitize.sh --thread [library ...]
Builds the named libraries' test programs (LIBRARY_tests) and runs them,
installing what is missing:
  without --thread  with AddressSanitizer and UndefinedBehaviorSanitizer
                    (stopping at the first undefined behaviour) into
                    build-sanitize/; by default: ${address_libraries[*]}
  --thread          with ThreadSanitizer into build-tsan/, each program whole
                    in one process; any report fails the run (logs in
                    build-tsan/logs/; scripts/tsan.supp silences only
                    libraries built without it); by default:
                    ${thread_libraries[*]:0:4}
                    ${thread_libraries[*]:4:6}
                    ${thread_libraries[*]:10}
Environment:
  LUMASPIRE_SANITIZE_DIR=DIR   the build folder (default build-sanitize/, with --thread build-tsan/)
  LUMASPIRE_SANITIZE_JOBS=N    builds and test programs at once (default: one per core)
  ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS  the sanitizers' options, in place of the script's
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
# test_programs: the libraries with a test program, as the CMakeLists name
# them: each lumaspire_library whose folder holds tests, and each program
# added as NAME_tests. One awk for all of them: a process costs more than
# reading every list.
test_programs() {
  shopt -s globstar nullglob
  local kind list name tests
  while read -r kind list name; do
    tests=("${list%/CMakeLists.txt}"/src/**/*_test.cpp "${list%/CMakeLists.txt}"/tests/**/*.cpp)
    if [[ $kind == program ]] || ((${#tests[@]})); then echo "$name"; fi
  done < <(awk '
    FNR == 1 { library = 0 }
    match($0, /add_executable\([A-Za-z0-9_-]+_tests[ \t)]/) { print "program", FILENAME, substr($0, RSTART + 15, RLENGTH - 22) }
    /lumaspire_library\(/ { library = 1 }
    library && match($0, /NAME[ \t]+[A-Za-z0-9_-]+/) {
      name = substr($0, RSTART, RLENGTH)
      sub(/^NAME[ \t]+/, "", name)
      print "library", FILENAME, name
      library = 0
    }
  ' "$root"/{libs,platform,apps,tools,tests}/*/CMakeLists.txt "$root"/{libs,platform,apps,tools,tests}/*/*/CMakeLists.txt)
  shopt -u globstar nullglob
}
mode=address
libraries=()
for word; do
  case "$word" in
    --thread) mode=thread ;;
    -*) unknown_argument "$word" ;;
    *) libraries+=("$word") ;;
  esac
done
if ((${#libraries[@]})); then
  mapfile -t known < <(test_programs)
  for library in "${libraries[@]}"; do
    [[ " ${known[*]} " == *" $library "* ]] || refuse "no library with a test program named $library"
  done
fi
if [[ $mode == thread ]]; then
  build="${LUMASPIRE_SANITIZE_DIR:-$root/build-tsan}"
  sanitize=thread
  ((${#libraries[@]})) || libraries=("${thread_libraries[@]}")
else
  build="${LUMASPIRE_SANITIZE_DIR:-$root/build-sanitize}"
  sanitize=ON
  ((${#libraries[@]})) || libraries=("${address_libraries[@]}")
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

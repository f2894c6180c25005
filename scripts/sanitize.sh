#!/usr/bin/env bash
# Builds the test programs of the parser- and protocol-heavy libraries with
# AddressSanitizer and UndefinedBehaviorSanitizer (stopping at the first
# undefined behaviour) into build-sanitize/ and runs them.
# usage: scripts/sanitize.sh [library ...]   (default: protocol control rtc transport media-core)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_SANITIZE_DIR:-$root/build-sanitize}"
libraries=("$@")
((${#libraries[@]})) || libraries=(protocol control rtc transport media-core)

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMASPIRE_SANITIZE=ON \
  -DLUMASPIRE_BOUNDS_CHECKS=ON -DLUMASPIRE_BENCH=OFF -DLUMASPIRE_FUZZ=OFF >/dev/null
targets=()
labels=()
for library in "${libraries[@]}"; do
  targets+=("${library}_tests")
  labels+=("^${library}\$")
done
cmake --build "$build" --parallel "${LUMASPIRE_SANITIZE_JOBS:-$(nproc)}" --target "${targets[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -L "$(IFS='|'; echo "${labels[*]}")"

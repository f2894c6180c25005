#!/usr/bin/env bash
# Installs what is missing, then configures and builds the whole project into
# build/ (or $LUMASPIRE_BUILD_DIR).
# usage: build.sh [run] [cmake options...]
#   run: only what running needs, the window, the share program and the test
#   room, with only their packages (the run command's build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
options=()
targets=()
if [[ "${1:-}" == run ]]; then
  shift
  bash "$root/scripts/deps.sh" run
  targets=(--target lumaspire share room)
  # A fresh build folder is made without the test programs, which need the
  # test frameworks; one the test command made keeps them.
  [[ -f "$build/CMakeCache.txt" ]] || options+=(-DLUMASPIRE_TESTS=OFF)
else
  bash "$root/scripts/deps.sh"
  options+=(-DLUMASPIRE_TESTS=ON)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${LUMASPIRE_BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"

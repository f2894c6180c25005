#!/usr/bin/env bash
# Installs what is missing, then configures and builds the whole project into
# build/ (or $LUMASPIRE_BUILD_DIR).
# usage: build.sh [run [headless]] [cmake options...]
#   run: only what running needs, the window, the share program and the test
#   room, with only their packages (the run command's build); with headless,
#   no window. What only running needs (the browser, the virtual screen,
#   ffmpeg) installs while the programs build. A fresh build folder is built
#   for speed, without debugging information (Release); an existing one keeps
#   its build type.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
build_type="${LUMASPIRE_BUILD_TYPE:-RelWithDebInfo}"
options=()
targets=()
installing=""
if [[ "${1:-}" == run ]]; then
  shift
  form=window
  if [[ "${1:-}" == headless ]]; then
    form=headless
    shift
  fi
  bash "$root/scripts/deps.sh" compile "$form"
  mkdir -p "$build"
  bash "$root/scripts/deps.sh" run "$form" >"$build/run-packages.log" 2>&1 &
  installing=$!
  targets=(--target share room)
  if [[ "$form" == window ]]; then
    targets+=(lumaspire)
    options+=(-DLUMASPIRE_WINDOW=ON)
  fi
  # A fresh build folder is made without the test programs, which need the
  # test frameworks; one the test command made keeps them, and its type.
  if [[ -f "$build/CMakeCache.txt" ]]; then
    cached_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
    build_type="${LUMASPIRE_BUILD_TYPE:-${cached_type:-$build_type}}"
  else
    options+=(-DLUMASPIRE_TESTS=OFF)
    [[ "$form" == window ]] || options+=(-DLUMASPIRE_WINDOW=OFF)
    build_type="${LUMASPIRE_BUILD_TYPE:-Release}"
  fi
else
  bash "$root/scripts/deps.sh"
  options+=(-DLUMASPIRE_TESTS=ON -DLUMASPIRE_WINDOW=ON)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${options[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
if [[ -n "$installing" ]] && ! wait "$installing"; then
  echo "installing what running needs failed:" >&2
  tail -n 5 "$build/run-packages.log" >&2
  exit 1
fi

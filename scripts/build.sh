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
usage="$(cat <<'USAGE'
usage: bash scripts/build.sh [cmake option ...]
       bash scripts/build.sh run [headless] [cmake option ...]
Installs what is missing (scripts/deps.sh), then configures and builds the
whole project, tests and benchmarks included, into build/.
  run           only what the run command needs, with only its packages: the
                window, the share program and the test room; what only
                running needs installs while they build. A fresh build
                folder is built Release, without the tests.
  headless      without the window
  cmake option  -DNAME=VALUE, or another of CMake's configure options
Environment:
  LUMASPIRE_BUILD_DIR=DIR    the build folder (default build/)
  LUMASPIRE_BUILD_TYPE=TYPE  CMake's build type (default RelWithDebInfo; with run,
                             Release for a fresh build folder, else the folder's own)
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
# After run [headless], only CMake's configure options (some take their
# value as the next word).
words=("$@")
at=0
[[ "${words[at]:-}" != run ]] || { ((++at)); [[ "${words[at]:-}" != headless ]] || ((++at)); }
for ((; at < ${#words[@]}; at++)); do
  case "${words[at]}" in
    -[DUCGTA] | --toolchain | --install-prefix | --preset)
      ((at + 1 < ${#words[@]})) || refuse "${words[at]} without its value"
      ((++at)) ;;
    -[DUCGTAW]?* | --fresh | --toolchain=* | --install-prefix=* | --preset=* | --log-level=* | --log-context | \
      --debug-* | --trace* | --warn-* | --no-warn-unused-cli | --check-system-vars | --compile-no-warning-as-error | \
      --profiling-*) ;;
    *) unknown_argument "${words[at]}" ;;
  esac
done
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
build_type="${LUMASPIRE_BUILD_TYPE:-RelWithDebInfo}"
options=()
targets=()
form=""
installing=""
if [[ "${1:-}" == run ]]; then
  shift
  form=window
  if [[ "${1:-}" == headless ]]; then
    form=headless
    shift
  fi
  mkdir -p "$build"
  # What apt and dpkg say goes to a log, shown when installing fails.
  : >"$build/packages.log"
  # A list of this run's own: two first runs of one checkout at once would
  # otherwise read or remove each other's.
  later_list="$(mktemp "$build/.run-packages.XXXXXX")"
  trap 'rm -f "$later_list"' EXIT
  LUMASPIRE_INSTALL_LOG="$build/packages.log" LUMASPIRE_RUN_LATER="$later_list" \
    bash "$root/scripts/deps.sh" compile "$form" || {
    status=$?
    rm -f "$later_list"
    if [[ -s "$build/packages.log" ]]; then
      echo "installing what building needs failed (all it said: $build/packages.log):" >&2
      tail -n 5 "$build/packages.log" >&2
    fi
    exit "$status"
  }
  mapfile -t later <"$later_list"
  rm -f "$later_list"
  # What running needs installs beside the build, whose step count would
  # write over a password prompt: sudo asked for it above.
  if ((${#later[@]})); then
    LUMASPIRE_NO_PASSWORD=1 bash "$root/scripts/deps.sh" run "$form" >"$build/run-packages.log" 2>&1 &
    installing=$!
  fi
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
configure=(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${options[@]}" "$@")
compile=(cmake --build "$build" --parallel "$(nproc)" "${targets[@]}")
if [[ -z "$form" ]]; then
  "${configure[@]}" >/dev/null
  "${compile[@]}"
else
  # The run command's build: what CMake and the compiler say goes to a log,
  # named when the build fails; the terminal shows only the step count.
  log="$build/build.log"
  # Configuring takes a while before the first step (a new build folder's
  # most of all): the progress says so first.
  # Ended meanwhile (the run command's Ctrl-C), the build has not failed.
  trap 'exit 130' INT
  if ! { "${configure[@]}" && "${compile[@]}"; } 2>&1 | tee "$log" |
    bash "$root/scripts/lib/build_steps.sh" "configuring the build"; then
    echo "the build failed:" >&2
    grep -m 5 -E 'error:|CMake Error' "$log" >&2 || true
    echo "all the compiler said: $log" >&2
    exit 1
  fi
fi
if [[ -n "$installing" ]]; then
  if kill -0 "$installing" 2>/dev/null; then
    echo "installing what running needs: ${later[*]} (what apt says: $build/run-packages.log)" >&2
  fi
  wait "$installing" && status=0 || status=$?
  # A sudo that keeps no password between commands asks again, now that the
  # build is done.
  if ((status == 3)); then
    LUMASPIRE_INSTALL_LOG="$build/run-packages.log" bash "$root/scripts/deps.sh" run "$form" && status=0 || status=$?
  fi
  if ((status)); then
    echo "installing what running needs failed (all it said: $build/run-packages.log):" >&2
    tail -n 5 "$build/run-packages.log" >&2
    exit 1
  fi
fi

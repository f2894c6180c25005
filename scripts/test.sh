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
source "$root/scripts/lib/children.sh"
no_arguments "$@"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
# With libstdc++'s bounds checks: an index one past the end aborts the test.
bash "$root/scripts/build.sh" -DLUMASPIRE_BOUNDS_CHECKS=ON

# The tests run with a home and a temporary folder of their own, made in the
# temporary folder, and none of the XDG_* folders set: what a test keeps in a
# home or a temporary folder lands there, and anything left in them at the
# end fails the run, listed. Tests need nothing from the person's home and
# leave nothing in it; only npm, installing the page tests' packages, reads
# the person's settings there (a registry or a proxy of theirs). The
# temporary folder is open to all, as the system's is: as root, some tests
# write there as the user nobody. Mesa finds the home through the user
# database, not $HOME, so its shader cache goes in the build folder.
# googletest's own temporary files (TEST_TMPDIR) go in the tests' temporary
# folder, not in /tmp. The turns the
# tests against real peers take stay on the temporary folder the command was
# started with, so that two test commands at once still take turns. The
# person's Wayland desktop is not the tests': those that share a screen
# start theirs (Xvfb, a headless compositor), and the product chooses its
# capture by WAYLAND_DISPLAY.
started_tmpdir="${TMPDIR:-/tmp}"
scratch=""
check=""
# Every ending, a failed test or Ctrl-C at any stage included, stops the
# Windows check and removes the scratch folder (the check's log and its own
# temporary folder are in it). No step may end the clean-up early: set -e
# does not hold here. A folder a test left unreadable is made readable
# first, or it could not be removed.
clean_up() {
  set +e
  if [[ -n "$check" ]]; then
    kill -- "-$check" 2>/dev/null
    wait "$check" 2>/dev/null
  fi
  if [[ -n "$scratch" ]]; then
    chmod -R u+rwx "$scratch" 2>/dev/null
    rm -rf "$scratch"
  fi
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
scratch="$(mktemp -d "$started_tmpdir/lumaspire-test.XXXXXX")"
mkdir "$scratch/home" "$scratch/tmp" "$scratch/check"
chmod 755 "$scratch"
chmod 1777 "$scratch/tmp"
[[ -n "${NPM_CONFIG_USERCONFIG:-}${npm_config_userconfig:-}" || -z "${HOME:-}" ]] ||
  export NPM_CONFIG_USERCONFIG="$HOME/.npmrc"

# Everything outside platform/ still compiles for Windows, and no header of
# ours clashes with the Windows headers. It only compiles, so it runs beside
# the tests, most of which wait on peers and clocks, ten steps nicer than the
# command: it takes little from the tests, yet a busy machine slows it down
# only as much as any other work there (the idle scheduling class would get
# nothing at all while the machine is busy, and the command would wait on it
# without end). It runs in a session of its own, so that its compiles end
# with it, and Ctrl-C reaches it through the clean-up.
check_log="$scratch/check/log"
check_progress="$scratch/check/progress"
TMPDIR="$scratch/check" LUMASPIRE_WINDOWS_CHECK_PROGRESS="$check_progress" \
  setsid nice -n 10 bash "$root/scripts/windows-check.sh" >"$check_log" 2>&1 </dev/null &
check=$!

cd "$build"
status=0
env -u WAYLAND_DISPLAY -u LUMASPIRE_CAPTURE -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
  HOME="$scratch/home" TMPDIR="$scratch/tmp" TEST_TMPDIR="$scratch/tmp" LUMASPIRE_TURN_TMPDIR="$started_tmpdir" \
  MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" ctest --output-on-failure --parallel "$(nproc)" --timeout 1500 || status=$?

# A folder a test left that can't be read is listed as such, not searched.
left="$(cd "$scratch" && { find home tmp -mindepth 1 \( -type d \! -readable -printf '%p (unreadable)\n' -prune \) \
  -o -print 2>/dev/null || true; } | sort)"
if [[ -n "$left" ]]; then
  echo "test: the tests left these in the home (home/) or the temporary folder (tmp/):" >&2
  head -n 40 <<<"$left" | sed 's/^/  /' >&2
  count="$(wc -l <<<"$left")"
  ((count <= 40)) || echo "  and $((count - 40)) more" >&2
  status=1
fi

# say_how_far TEXT: says TEXT and how far the Windows check is, as "N of M
# compiles". The file is read once, as the check writes it while we read:
# until the check has counted its compiles there is no file, and it is
# "preparing". No child process reads it, nor waits, so that Ctrl-C in
# the wait below ends the command at once: a child that happens to end by
# itself as the key comes makes bash take the key as handled (timeout, which
# puts what it waits on in a process group of its own, did so every time).
say_how_far() {
  local lines=()
  { mapfile -t lines <"$check_progress"; } 2>/dev/null || true
  if ((${#lines[@]} > 0)) && [[ "${lines[0]}" =~ ^[0-9]+$ ]]; then
    echo "$1$((${#lines[@]} - 1)) of ${lines[0]} compiles" >&2
  else
    echo "${1}preparing" >&2
  fi
}
# check_ends_within SECONDS: whether the Windows check ends by then.
check_ends_within() {
  local seconds="$1"
  until has_ended "$check"; do
    ((seconds-- > 0)) || return 1
    nap 1
  done
}
# Once the tests are done, a check still running says so, and how far it
# is, every half minute until it ends.
if ! has_ended "$check"; then
  say_how_far "test: the tests are done; the Windows check is still running: "
  while ! check_ends_within 30; do
    say_how_far "test: the Windows check is still running: "
  done
fi
check_status=0
wait "$check" || check_status=$?
check=""
cat "$check_log"
if ((check_status != 0)); then
  echo "test: the Windows check failed" >&2
  status=1
fi
exit "$status"

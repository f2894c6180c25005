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
scratch=""
trap '[[ -n "$check" ]] && kill -- "$check" 2>/dev/null; rm -f "$check_log"; [[ -z "$scratch" ]] || rm -rf "$scratch"' EXIT
chrt --idle 0 nice -n 19 bash "$root/scripts/windows-check.sh" >"$check_log" 2>&1 &
check=$!

# The tests run with a home and a temporary folder of their own, made in the
# temporary folder, and none of the XDG_* folders set: what a test keeps in a
# home or a temporary folder lands there, and anything left in them at the
# end fails the run, listed. Tests need nothing from the person's home and
# leave nothing in it; only npm, installing the page tests' packages, reads
# the person's settings there (a registry or a proxy of theirs). The
# temporary folder is open to all, as the system's is: as root, some tests
# write there as the user nobody. Mesa finds the home through the user
# database, not $HOME, so its shader cache goes in the build folder. The
# person's Wayland desktop is not the tests': those that share a screen
# start theirs (Xvfb, a headless compositor), and the product chooses its
# capture by WAYLAND_DISPLAY.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/lumaspire-test.XXXXXX")"
mkdir "$scratch/home" "$scratch/tmp"
chmod 755 "$scratch"
chmod 1777 "$scratch/tmp"
[[ -n "${NPM_CONFIG_USERCONFIG:-}${npm_config_userconfig:-}" ]] || export NPM_CONFIG_USERCONFIG="$HOME/.npmrc"

cd "$build"
status=0
env -u WAYLAND_DISPLAY -u LUMASPIRE_CAPTURE -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
  HOME="$scratch/home" TMPDIR="$scratch/tmp" MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 1500 || status=$?

left="$(cd "$scratch" && find home tmp -mindepth 1 | sort)"
if [[ -n "$left" ]]; then
  echo "test: the tests left these in the home (home/) or the temporary folder (tmp/):" >&2
  head -n 40 <<<"$left" | sed 's/^/  /' >&2
  count="$(wc -l <<<"$left")"
  ((count <= 40)) || echo "  and $((count - 40)) more" >&2
  status=1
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

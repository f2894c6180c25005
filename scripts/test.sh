#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests that need an X server, a sound server or a browser start their own
# private one and stop it when they end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
# With libstdc++'s bounds checks: an index one past the end aborts the test.
bash "$root/scripts/build.sh" -DLUMASPIRE_BOUNDS_CHECKS=ON
# Everything outside platform/ still compiles for Windows, and no header of
# ours clashes with the Windows headers.
bash "$root/scripts/windows-check.sh"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 1500

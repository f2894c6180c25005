#!/usr/bin/env bash
# Runs scripts/windows-check.sh over two small trees of its own:
#   planted: a source outside platform/ that includes <unistd.h> and calls
#            usleep, which mingw-w64's posix toolchain compiles: the check
#            fails, naming the file and line, while every compile passes;
#   allowed: the same include where it may be (platform/, tests), and a
#            quoted header of ours named like a system one: the check passes.
# Usage: windows_check_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# A tree with the check in scripts/ and the given files, committed to git
# (the check lists what git tracks).
make_tree() {
  local tree="$1"
  mkdir -p "$tree/scripts/lib"
  cp "$source_dir/scripts/windows-check.sh" "$tree/scripts/"
  cp "$source_dir/scripts/lib/usage.sh" "$tree/scripts/lib/"
  git -C "$tree" init -q
}
add_file() {
  local tree="$1" path="$2"
  mkdir -p "$(dirname "$tree/$path")"
  cat >"$tree/$path"
  git -C "$tree" add "$path"
}
run_check() {
  LUMASPIRE_WINDOWS_CHECK_JOBS=2 bash "$1/scripts/windows-check.sh" >"$1.out" 2>&1
  local status=$?
  cat "$1.out"
  return "$status"
}

planted="$work/planted"
make_tree "$planted"
add_file "$planted" libs/x/src/sleeper.cpp <<'CPP'
#include "x/sleeper.h"

#include <unistd.h>

namespace x {
void nap() { ::usleep(1); }
}  // namespace x
CPP
add_file "$planted" libs/x/include/x/sleeper.h <<'CPP'
#pragma once
#include <sys/time.h>
namespace x {
void nap();
}  // namespace x
CPP
run_check "$planted"
status=$?
((status != 0)) || fail "the check passed a source that includes <unistd.h>"
grep -qx '  refused: libs/x/src/sleeper.cpp:3: #include <unistd.h>' "$planted.out" ||
  fail "no refusal naming libs/x/src/sleeper.cpp:3"
grep -qx '  refused: libs/x/include/x/sleeper.h:2: #include <sys/time.h>' "$planted.out" ||
  fail "no refusal naming libs/x/include/x/sleeper.h:2"
# What the include alone is refused for: the compiles themselves pass.
grep -qx 'windows-check: sources: 1 of 1 compile' "$planted.out" || fail "the planted source did not compile"

allowed="$work/allowed"
make_tree "$allowed"
add_file "$allowed" platform/y/src/linux_y.cpp <<'CPP'
#include <unistd.h>
void y() { ::usleep(1); }
CPP
add_file "$allowed" libs/x/tests/sleeper_helper.cpp <<'CPP'
#include <unistd.h>
CPP
add_file "$allowed" libs/x/src/sleeper_test.cpp <<'CPP'
#include <pthread.h>
CPP
add_file "$allowed" libs/x/src/error.h <<'CPP'
#pragma once
inline int error_of() { return 1; }
CPP
add_file "$allowed" libs/x/include/x/user.h <<'CPP'
#pragma once
int use();
CPP
add_file "$allowed" libs/x/src/user.cpp <<'CPP'
#include "x/user.h"

#include "error.h"

int use() { return error_of(); }
CPP
run_check "$allowed" || fail "the check refused what platform/, tests and our own headers may include"
grep -qx 'windows-check: POSIX or Linux headers included outside platform/: 0' "$allowed.out" ||
  fail "includes were counted where none is refused"

((failed == 0)) && echo "windows-check: passed"
exit "$failed"

#!/usr/bin/env bash
# One script a person runs, asked -h or --help, prints its usage on standard
# output (first line "usage: bash SCRIPT ...") and exits 0; given an argument
# it does not take, it says one line naming it, then that same usage, on
# standard error and exits 2. Either way it starts nothing: no package tool,
# sudo, cmake, ninja, ctest, X server, npm, compiler or namespace is called
# (stubs ahead on PATH note each call) and no build folder, nothing in TMPDIR
# or the home, nothing in the project appears. A form it takes is not
# refused: it goes on to its work, as far as the first stub.
# The script runs from a copy of the project's scripts/ and bench/ beside
# links to the rest of the source tree, so that whatever it would write lands
# in the test's own folder.
# Usage: script_usage_test.sh SOURCE_DIR SCRIPT [refuse:ARGS | accept:ARGS]...
#   SCRIPT: its path in the project (scripts/fuzz.sh); ARGS: words separated
#   by blanks, "" for an empty word; a refusal's line names the last of them
#   (an empty one as empty).
set -uo pipefail
source_dir="$1"
script="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/project"
mkdir -p "$project" "$work/stubs"
cp -r "$source_dir/scripts" "$source_dir/bench" "$project/"
for entry in libs platform apps tools tests cmake CMakeLists.txt; do
  ln -s "$source_dir/$entry" "$project/$entry"
done
for tool in apt-get apt dpkg dpkg-query sudo cmake ninja ctest make Xvfb Xorg npm node chromium ffplay ffmpeg \
  unshare chrt clang++-16 g++ x86_64-w64-mingw32-g++-posix pactl pulseaudio pipewire; do
  printf '#!/bin/sh\necho "%s $*" | cut -c1-60 >>"%s"\nexit 1\n' "$tool" "$work/calls" >"$work/stubs/$tool"
done
chmod +x "$work/stubs"/*

failed=0
fail() {
  echo "FAILED: $script $*"
  failed=1
}
# run WORDS...: the script with those arguments in a fresh state folder (its
# home, temporary folder and build folders), its outputs in $work/out and
# $work/err, its status in $status. Sets before (what the state folder and
# the project held before) and after.
run() {
  local state="$work/state"
  rm -rf "$state" "$work/calls"
  mkdir -p "$state/home" "$state/tmp"
  before="$(cd "$work" && find state project | sort)"
  env -i PATH="$work/stubs:$PATH" HOME="$state/home" TMPDIR="$state/tmp" LANG=C.UTF-8 \
    LUMASPIRE_BUILD_DIR="$state/build" LUMASPIRE_FUZZ_DIR="$state/build-fuzz" \
    LUMASPIRE_SANITIZE_DIR="$state/build-sanitize" \
    timeout 30 bash "$project/$script" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  after="$(cd "$work" && find state project | sort)"
}
# started_nothing WHAT: no stub was called and nothing appeared.
started_nothing() {
  if [[ -s "$work/calls" ]]; then
    fail "$1 started work: $(tr '\n' ';' <"$work/calls")"
  fi
  if [[ "$before" != "$after" ]]; then
    fail "$1 made: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
  fi
}

run --help
help="$(cat "$work/out")"
((status == 0)) || fail "--help exited with $status, not 0 (it said: $(head -c 300 "$work/err"))"
[[ "$help" =~ ^usage:\ bash\ $script( |$'\n'|$) ]] || fail "--help printed no usage line first: ${help:0:200}"
[[ ! -s "$work/err" ]] || fail "--help wrote to standard error: $(head -c 300 "$work/err")"
started_nothing --help
run -h
((status == 0)) || fail "-h exited with $status, not 0"
[[ "$(cat "$work/out")" == "$help" ]] || fail "-h printed other than --help: $(head -c 200 "$work/out")"
started_nothing -h

for case in "$@"; do
  read -r -a words <<<"${case#*:}"
  for at in "${!words[@]}"; do
    [[ "${words[at]}" != '""' ]] || words[at]=""
  done
  named=empty
  ((${#words[@]} == 0)) || named="${words[-1]:-empty}"
  case "$case" in
    refuse:*)
      run "${words[@]}"
      ((status == 2)) || fail "'${case#*:}' exited with $status, not 2"
      first="$(head -n 1 "$work/err")"
      [[ "$first" == *"$named"* ]] || fail "'${case#*:}': the first line does not name $named: $first"
      [[ "$(tail -n +2 "$work/err")" == "$help" ]] || fail "'${case#*:}': the usage does not follow its first line"
      [[ ! -s "$work/out" ]] || fail "'${case#*:}' wrote to standard output: $(head -c 200 "$work/out")"
      started_nothing "'${case#*:}'"
      ;;
    accept:*)
      run "${words[@]}"
      if ((status == 2)) || [[ ! -s "$work/calls" ]]; then
        fail "'${case#*:}' was refused (status $status, it said: $(head -n 1 "$work/err"))"
      fi
      ;;
    *) echo "unknown case: $case"; exit 1 ;;
  esac
done
((failed)) || echo "$script: passed"
exit "$failed"

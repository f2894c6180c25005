#!/usr/bin/env bash
# scripts/page-test-deps.sh given a relative folder for npm's cache takes it
# from the folder it was called in, not from the page tests' folder it moves
# to: npm (a stub first on PATH) is given the whole path.
# Usage: page_test_deps_cache_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project/apps/client-ui/page-tests" "$work/stubs" "$work/caller"
cp -r "$source_dir/scripts" "$work/project/"
printf '#!/bin/sh\necho "$*" >"%s"\n' "$work/npm-args" >"$work/stubs/npm"
chmod +x "$work/stubs/npm"
(cd "$work/caller" && PATH="$work/stubs:$PATH" bash "$work/project/scripts/page-test-deps.sh" npm-cache)
status=$?
args="$(cat "$work/npm-args" 2>/dev/null)"
if ((status != 0)) || [[ " $args " != *" --cache $work/caller/npm-cache "* ]]; then
  echo "FAILED: npm's cache is not the caller's npm-cache (status $status): npm $args"
  exit 1
fi
echo "page-test-deps: a relative cache folder is the caller's: passed"

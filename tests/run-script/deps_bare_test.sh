#!/usr/bin/env bash
# scripts/deps.sh installing for the tests: the packages of "bare:" lines
# install in an apt command of their own without recommended extras (a
# desktop's extras would replace the sound server the tests use), the others
# with them, as before. The script runs from a copy beside package lists of
# the test's own, as root to itself (a stub `id`), with an apt-get that
# records its calls.
# Usage: deps_bare_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts/packages/tests" "$work/scripts/lib" "$work/bin"
cp "$source_dir/scripts/deps.sh" "$work/scripts/"
cp "$source_dir/scripts/lib/usage.sh" "$work/scripts/lib/"
echo "bash lumaspire-no-such-package" >"$work/scripts/packages/build.txt"
printf '# a desktop\nbare: lumaspire-no-such-desktop lumaspire-no-such-portal\nlumaspire-no-such-test-package\n' \
  >"$work/scripts/packages/tests/desktop.txt"
for tool in bash dirname cat sed tr sort dpkg-query env sh; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
printf '#!/bin/sh\necho "$*" >>"%s/apt-calls"\n' "$work" >"$work/bin/apt-get"
chmod +x "$work/bin/id" "$work/bin/apt-get"
PATH="$work/bin" bash "$work/scripts/deps.sh" >"$work/out.txt" 2>&1
status=$?
failed=0
((status == 0)) || { cat "$work/out.txt"; echo "FAILED: exited with $status, not 0"; failed=1; }
calls="$(sed 's/^-o DPkg::Lock::Timeout=900 //' "$work/apt-calls" 2>/dev/null)"
expected="update -qq
install -y -qq lumaspire-no-such-package lumaspire-no-such-test-package
install -y -qq --no-install-recommends lumaspire-no-such-desktop lumaspire-no-such-portal"
[[ "$calls" == "$expected" ]] || {
  echo "FAILED: apt-get was called with"
  sed 's/^/  /' <<<"$calls"
  echo "not"
  sed 's/^/  /' <<<"$expected"
  failed=1
}
((failed == 0)) && echo "deps.sh with bare lines: passed"
exit "$failed"

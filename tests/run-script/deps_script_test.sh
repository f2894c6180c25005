#!/usr/bin/env bash
# scripts/deps.sh as a user who is neither root nor has sudo, with packages
# missing: one line names the missing packages and how to install them, and
# it exits 1 (not "sudo: command not found", 127). Asked first for what
# compiling needs, as the run command asks, it names what running needs too,
# so that one install is enough. The script runs from a
# copy beside package lists of the test's own, with only the tools it uses
# on PATH (none of them sudo).
# Usage: deps_script_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts/packages/tests" "$work/scripts/lib" "$work/bin"
cp "$source_dir/scripts/deps.sh" "$work/scripts/"
cp "$source_dir/scripts/lib/usage.sh" "$work/scripts/lib/"
printf 'bash coreutils lumaspire-no-such-package\nrun: lumaspire-no-such-run-package\n' >"$work/scripts/packages/run.txt"
echo "lumaspire-no-such-test-package" >"$work/scripts/packages/tests/tests.txt"
for tool in bash dirname cat sed tr sort id dpkg-query apt-get; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
chmod -R a+rX "$work"
failed=0
# Root has setpriv run it as "nobody", who may not install anything; anyone
# else runs it as themselves (sudo is not on that PATH either).
as_user=(env -i HOME="$HOME")
((EUID != 0)) || as_user=("$(command -v setpriv)" --reuid=nobody --regid=nogroup --clear-groups --reset-env)
"${as_user[@]}" /bin/bash -c "PATH='$work/bin' bash '$work/scripts/deps.sh' compile" >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
((status == 1)) || { echo "FAILED: exited with $status, not 1"; failed=1; }
[[ $(wc -l <"$work/out.txt") == 1 ]] || { echo "FAILED: not one line"; failed=1; }
grep -q '^missing Debian packages: lumaspire-no-such-package lumaspire-no-such-run-package; install them as root (apt-get install lumaspire-no-such-package lumaspire-no-such-run-package)' \
  "$work/out.txt" || { echo "FAILED: the line does not name the missing package and how to install it"; failed=1; }
((failed == 0)) && echo "deps.sh without root or sudo: passed"
exit "$failed"

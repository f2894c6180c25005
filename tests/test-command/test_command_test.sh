#!/usr/bin/env bash
# Runs scripts/test.sh from a copy of scripts/ whose build.sh does nothing
# and whose windows-check.sh is a stub, with a stub ctest first on PATH, in a
# temporary folder of the test's own, for one case:
#   passes                          the tests pass: status 0; ctest had a
#                                   temporary folder of the run's own for
#                                   googletest too, and the turns the started one
#   a-killed-test                   ctest is killed after a test left a file:
#                                   the file is listed, the status is not 0
#   ctrl-c-building                 Ctrl-C while it builds
#   ctrl-c-testing                  Ctrl-C while a test runs, with a file left,
#                                   the check ended
#   ctrl-c-waiting-for-the-check    Ctrl-C once the tests are done, while the
#                                   Windows check still runs: the check ends too
#   the-check-outlasting-the-tests  the check runs nicer than the command, not
#                                   in the idle class, and a line says, once the
#                                   tests are done, that it still runs and how far
#   the-check-yet-to-count          the tests are done before the check has
#                                   counted its compiles: the line says it is
#                                   preparing, and nothing else is said
#   an-unreadable-leftover          a test leaves a folder no one may read: it is
#                                   listed as such, and the run ends with status 1
#   no-home                         HOME unset (env -i): the run passes
# Every case ends with nothing left in the temporary folder: no scratch
# folder, no log of the check. Ctrl-C is SIGINT to the command's process
# group, as a terminal sends it.
# Usage: test_command_test.sh SOURCE_DIR CASE
set -uo pipefail
source_dir="$1"
case="$2"
work="$(mktemp -d)"
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $case: $*"; failed=1; }

project="$work/project"
mkdir -p "$project" "$work/stubs" "$work/tmp" "$work/home" "$work/build"
cp -r "$source_dir/scripts" "$project/"
# What the stubs do is set by files in $work: building (build.sh sleeps),
# the ctest script, and release (the check ends once it is there). A stub
# that says it has started by a file writes it itself and then becomes
# the sleep: Ctrl-C coming as a child such as touch ends by itself would be
# taken as handled, and the stub would sleep on.
cat >"$project/scripts/build.sh" <<STUB
#!/bin/sh
[ ! -e "$work/building" ] || { : >"$work/build-started"; exec sleep 60; }
exit 0
STUB
cat >"$project/scripts/windows-check.sh" <<STUB
#!/bin/sh
ps -o ni=,cls= -p \$\$ >"$work/check-priority"
echo \$\$ >"$work/check-pid"
while [ -e "$work/hold-count" ] && [ ! -e "$work/release" ]; do sleep 0.1; done
printf '10\nok a\nok b\nok c\n' >"\${LUMASPIRE_WINDOWS_CHECK_PROGRESS:-/dev/null}"
touch "$work/counted"
while [ -e "$work/hold-check" ] && [ ! -e "$work/release" ]; do sleep 0.1; done
echo "windows-check: all compile"
STUB
cat >"$work/stubs/ctest" <<STUB
#!/bin/sh
echo "\$TMPDIR" >"$work/ctest-tmpdir"
echo "\${TEST_TMPDIR:-}" >"$work/ctest-test-tmpdir"
echo "\${LUMASPIRE_TURN_TMPDIR:-}" >"$work/ctest-turn-tmpdir"
. "$work/ctest-does"
STUB
chmod +x "$work/stubs/ctest"
echo : >"$work/ctest-does"

# wait_for WHAT CONDITION...: until the condition holds, or fails the case
# after a minute.
wait_for() {
  local what="$1" tries=600
  shift
  until "$@"; do
    ((--tries > 0)) || { fail "no $what within a minute"; return 1; }
    sleep 0.1
  done
}
said() { grep -qs "$1" "$work/err"; }

# The command in a process group of its own (job control), as a terminal
# runs it.
start() {
  local environment=(PATH="$work/stubs:$PATH" TMPDIR="$work/tmp" LANG=C.UTF-8 LUMASPIRE_BUILD_DIR="$work/build")
  [[ "$case" == no-home ]] || environment+=(HOME="$work/home")
  set -m
  env -i "${environment[@]}" bash "$project/scripts/test.sh" >"$work/out" 2>"$work/err" </dev/null &
  command_pid=$!
  set +m
}
# Ctrl-C, also after a wait that failed, so that the case ends. The command
# ends within ten seconds of it, whatever it was waiting on, or the case
# fails and the command is killed.
ctrl_c() {
  kill -INT -- "-$command_pid"
  local tries=100
  while kill -0 "$command_pid" 2>/dev/null; do
    if ((--tries <= 0)); then
      fail "the command still runs ten seconds after Ctrl-C: $(cat "$work/err")"
      kill -KILL -- "-$command_pid"
      break
    fi
    sleep 0.1
  done
}
check_ended() { [[ -s "$work/check-pid" ]] && ! kill -0 "$(cat "$work/check-pid")" 2>/dev/null; }
finish() {
  wait "$command_pid"
  status=$?
}

case "$case" in
  passes | no-home)
    start
    finish
    ((status == 0)) || fail "status $status, not 0: $(cat "$work/err")"
    ;;
  a-killed-test)
    echo 'touch "$TMPDIR/half-done"; kill -KILL $$' >"$work/ctest-does"
    start
    finish
    ((status != 0)) || fail "status 0 with a test killed"
    said '^  tmp/half-done$' || fail "the test's file is not listed: $(cat "$work/err")"
    ;;
  ctrl-c-building)
    touch "$work/building"
    start
    wait_for "build" test -e "$work/build-started"
    ctrl_c
    finish
    ((status == 130)) || fail "status $status after Ctrl-C, not 130"
    ;;
  ctrl-c-testing)
    # The check has ended by then, as the small trees' check often has.
    echo ': >"$TMPDIR/half-done"; : >"'"$work"'/testing"; exec sleep 60' >"$work/ctest-does"
    start
    wait_for "test" test -e "$work/testing"
    wait_for "end of the check" check_ended
    ctrl_c
    finish
    ((status == 130)) || fail "status $status after Ctrl-C, not 130"
    ;;
  ctrl-c-waiting-for-the-check)
    touch "$work/hold-check"
    start
    wait_for "line that the check still runs" said 'the Windows check is still running'
    ctrl_c
    finish
    ((status == 130)) || fail "status $status after Ctrl-C, not 130"
    ;;
  the-check-outlasting-the-tests)
    touch "$work/hold-check"
    echo 'while [ ! -e "'"$work"'/counted" ]; do sleep 0.1; done' >"$work/ctest-does"
    start
    wait_for "line that the check still runs" said 'the Windows check is still running'
    grep -qx 'test: the tests are done; the Windows check is still running: 3 of 10 compiles' "$work/err" ||
      fail "no line with the check's progress: $(cat "$work/err")"
    touch "$work/release"
    finish
    ((status == 0)) || fail "status $status, not 0: $(cat "$work/err")"
    grep -qx 'windows-check: all compile' "$work/out" || fail "the check's log is not shown: $(cat "$work/out")"
    read -r check_nice check_class <"$work/check-priority"
    [[ "$check_nice" =~ ^[0-9]+$ ]] && ((check_nice > $(nice))) || fail "the check runs at nice $check_nice, not nicer than the command ($(nice))"
    [[ "$check_class" == TS ]] || fail "the check runs in scheduling class $check_class, not the normal one (TS)"
    ;;
  the-check-yet-to-count)
    touch "$work/hold-count"
    start
    wait_for "line that the check still runs" said 'the Windows check is still running'
    [[ "$(cat "$work/err")" == 'test: the tests are done; the Windows check is still running: preparing' ]] ||
      fail "not only the line that the check is preparing: $(cat "$work/err")"
    touch "$work/release"
    finish
    ((status == 0)) || fail "status $status, not 0: $(cat "$work/err")"
    ;;
  an-unreadable-leftover)
    echo 'mkdir -p "$TMPDIR/locked/inner"; chmod 000 "$TMPDIR/locked"' >"$work/ctest-does"
    start
    finish
    ((status == 1)) || fail "status $status, not 1: $(cat "$work/err")"
    said '^  tmp/locked' || fail "the unreadable folder is not listed: $(cat "$work/err")"
    ! said 'Permission denied' || fail "the listing failed: $(cat "$work/err")"
    ;;
  *) echo "unknown case: $case"; exit 1 ;;
esac

if [[ "$case" == passes ]]; then
  scratch_tmp="$(cat "$work/ctest-tmpdir")"
  [[ "$scratch_tmp" == "$work"/tmp/lumaspire-test.*/tmp ]] ||
    fail "ctest's temporary folder is $scratch_tmp, not one of the run's own"
  [[ "$(cat "$work/ctest-test-tmpdir")" == "$scratch_tmp" ]] ||
    fail "googletest's temporary folder is '$(cat "$work/ctest-test-tmpdir")', not $scratch_tmp"
  [[ "$(cat "$work/ctest-turn-tmpdir")" == "$work/tmp" ]] ||
    fail "the turns are taken in '$(cat "$work/ctest-turn-tmpdir")', not the started temporary folder $work/tmp"
fi
left="$(cd "$work/tmp" && find . -mindepth 1 2>&1)"
[[ -z "$left" ]] || fail "left in the temporary folder: $(tr '\n' ' ' <<<"$left")"
if [[ -s "$work/check-pid" ]] && kill -0 "$(cat "$work/check-pid")" 2>/dev/null; then
  fail "the Windows check still runs"
  kill "$(cat "$work/check-pid")"
fi
((failed)) || echo "test_command $case: passed"
exit "$failed"

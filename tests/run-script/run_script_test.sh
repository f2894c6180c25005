#!/usr/bin/env bash
# Runs scripts/run.sh as a person does, as the first process of its own PID
# namespace with only loopback, against the programs already built.
#   share:          no display: it shares headless for 20 s, prints what the
#                   room decodes, writes the display's screenshot and leaves
#                   no process behind.
#   headless SIG:   no display: once the room decodes, SIG goes to the script
#                   alone; everything it started is gone within 10 s.
#   window SIG:     a display (a private Xvfb): once the window is open, SIG
#                   goes to the script alone; likewise.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR MODE [SIGNAL]
set -uo pipefail
source_dir="$1"
build_dir="$2"
mode="$3"
signal="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Every process but this script (the namespace's first), the subshell this
# runs in, ps and `keep`.
others() {
  local keep="${1:-0}" me="$BASHPID"
  ps -e -o pid=,comm= >"$work/ps.txt"
  awk -v keep="$keep" -v me="$me" '$1 != 1 && $1 != keep && $1 != me && $2 != "ps"' "$work/ps.txt"
}
run_env=(LUMASPIRE_SKIP_BUILD=1 LUMASPIRE_BUILD_DIR="$build_dir"
         LUMASPIRE_SCREENSHOT="$work/display.png")

if [[ "$mode" == share ]]; then
  env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" LUMASPIRE_RUN_SECONDS=20 bash "$source_dir/scripts/run.sh" >"$work/out.txt" 2>&1
  status=$?
  cat "$work/out.txt"
  ((status == 0)) || fail "run.sh exited with $status"
  grep -q '^test room at 127.0.0.1:[0-9]* shows code [0-9]\{6\}$' "$work/out.txt" || fail "no room and code line"
  # At least one status line with frames decoded, and the later ones more.
  mapfile -t decoded < <(sed -n 's/^room decodes: .*; \([0-9]*\) frames decoded$/\1/p' "$work/out.txt")
  ((${#decoded[@]} >= 2)) || fail "fewer than two status lines with frames decoded"
  if ((${#decoded[@]} >= 2)); then
    ((decoded[-1] > decoded[0])) || fail "the frames decoded did not grow: ${decoded[*]}"
  fi
  [[ -s "$work/display.png" ]] || fail "no screenshot of the display page"
  left=$(others)
  [[ -z "$left" ]] || fail "processes left behind: $left"
  ((failed == 0)) && echo "run.sh: passed"
  exit "$failed"
fi

# The interrupted forms. Job control gives run.sh a process group of its own
# and leaves SIGINT to it (a background job of a script would ignore it).
set -m
xvfb=0
if [[ "$mode" == window ]]; then
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  ready='^type .* into the Lumaspire window'
  env -u WAYLAND_DISPLAY "${run_env[@]}" bash "$source_dir/scripts/run.sh" >"$work/out.txt" 2>&1 &
else
  ready='^room decodes: .*; [1-9][0-9]* frames decoded$'
  env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" bash "$source_dir/scripts/run.sh" >"$work/out.txt" 2>&1 &
fi
script=$!
for _ in $(seq 900); do
  grep -q "$ready" "$work/out.txt" && break
  kill -0 "$script" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "$ready" "$work/out.txt"; then
  cat "$work/out.txt"
  fail "run.sh never got ready ($ready)"
elif [[ "$mode" == window ]]; then
  # The window's program, not only the line before it.
  for _ in $(seq 100); do others "$xvfb" | grep -q ' lumaspire$' && break; sleep 0.1; done
  others "$xvfb" | grep -q ' lumaspire$' || fail "the window's program is not running"
fi
echo "processes before SIG$signal:"
others "$xvfb"
sent=$(date +%s.%N)
kill "-$signal" "$script"
gone=0
for _ in $(seq 100); do
  if ! kill -0 "$script" 2>/dev/null && [[ -z "$(others "$xvfb")" ]]; then gone=1; break; fi
  sleep 0.1
done
took=$(awk -v a="$sent" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
wait "$script" 2>/dev/null
cat "$work/out.txt"
if ((gone)); then
  echo "everything ended ${took} s after SIG$signal"
else
  fail "10 s after SIG$signal still running: $(others "$xvfb")"
fi
((xvfb == 0)) || { kill "$xvfb"; wait "$xvfb" 2>/dev/null; }
((failed == 0)) && echo "run.sh ($mode, SIG$signal): passed"
exit "$failed"

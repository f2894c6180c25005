#!/usr/bin/env bash
# Runs scripts/run.sh as a person does, as the first process of its own PID
# namespace with only loopback, against the programs already built.
#   share:          no display: it shares headless for 20 s, prints what the
#                   room decodes, writes the display's screenshot and leaves
#                   no process behind.
#   foreign:        likewise, while another X server (640x480) holds every
#                   display number from :90 to :189 and answers on each: the
#                   room decodes only the 1280x720 screen the script started.
#   headless SIG:   no display: once the room decodes, SIG goes to the script
#                   alone; everything it started is gone within 10 s (SIGKILL
#                   included: then no trap of the script runs).
#   window SIG:     a display (a private Xvfb): once the window is open, SIG
#                   goes to the script alone; likewise.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR MODE [SIGNAL]
set -uo pipefail
source_dir="$1"
build_dir="$2"
mode="$3"
signal="${4:-}"
# The X servers' lock files and sockets in a /tmp of this mount namespace's
# own, away from every other X server on the machine.
mount -t tmpfs tmpfs /tmp || { echo "FAILED: no private /tmp"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Every live process but this script (the namespace's first), the subshell
# this runs in, ps and `keep`, as "pid name".
others() {
  local keep="${1:-0}" me="$BASHPID"
  ps -e -o pid=,stat=,comm= >"$work/ps.txt"
  awk -v keep="$keep" -v me="$me" '$1 != 1 && $1 != keep && $1 != me && $3 != "ps" && $2 !~ /^Z/ { print $1, $3 }' \
    "$work/ps.txt"
}
# start_xvfb SIZE: a private Xvfb on a number of its own choice; sets xvfb
# (its pid) and xvfb_display.
start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$1x24" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 150); do [[ -s "$work/display" ]] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
  xvfb_display=":$(head -n1 "$work/display")"
  if [[ "$xvfb_display" == : ]] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "FAILED: the test's Xvfb did not start:"
    cat "$work/xvfb.log"
    exit 1
  fi
}
run_env=(LUMASPIRE_SKIP_BUILD=1 LUMASPIRE_BUILD_DIR="$build_dir"
         LUMASPIRE_SCREENSHOT="$work/display.png")

xvfb=0
if [[ "$mode" == foreign ]]; then
  # Another server answers on every number from :90 to :189: each is locked
  # in its name and its socket leads to it.
  start_xvfb 640x480
  for number in $(seq 90 189); do
    printf '%10d\n' "$xvfb" >"/tmp/.X$number-lock"
    ln -s "/tmp/.X11-unix/X${xvfb_display#:}" "/tmp/.X11-unix/X$number"
  done
fi

if [[ "$mode" == share || "$mode" == foreign ]]; then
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
  if [[ "$mode" == foreign ]]; then
    sizes=$(sed -n 's/^room decodes: [^ ]* \([0-9]*x[0-9]*\) .*/\1/p' "$work/out.txt" | sort -u | paste -sd ' ')
    [[ "$sizes" == 1280x720 ]] || fail "the room decoded ${sizes:-nothing}, not only the script's own 1280x720 screen"
  fi
  left=$(others "$xvfb")
  [[ -z "$left" ]] || fail "processes left behind: $left"
  ((xvfb == 0)) || { kill "$xvfb"; wait "$xvfb" 2>/dev/null; }
  ((failed == 0)) && echo "run.sh ($mode): passed"
  exit "$failed"
fi

# The interrupted forms. Job control gives run.sh a process group of its own
# and leaves SIGINT to it (a background job of a script would ignore it).
set -m
if [[ "$mode" == window ]]; then
  start_xvfb 1280x800
  export DISPLAY="$xvfb_display"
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
  # The window's program with its page's process (what it started must go
  # too), not only the line before it.
  for _ in $(seq 200); do others "$xvfb" | grep -q ' WebKitWebProces$' && break; sleep 0.1; done
  others "$xvfb" | grep -q ' lumaspire$' || fail "the window's program is not running"
  others "$xvfb" | grep -q ' WebKitWebProces$' || fail "the window's page has no process"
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

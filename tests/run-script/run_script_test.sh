#!/usr/bin/env bash
# Runs scripts/run.sh as a person does, as the first process of its own PID
# namespace with only loopback and a /tmp of its own, against the programs
# already built. Whatever the mode, once the script has ended no process of
# its is left and nothing it made is left in /tmp.
#   share:          no display and no sound server: it says there is no sound,
#                   shares headless until three status lines say what the
#                   room decodes, then SIGTERM: it writes the display's
#                   screenshot.
#   sound:          likewise with a private sound server: the test picture's
#                   tone reaches the room's page, and the status lines say so.
#   foreign:        like share, while another X server (640x480) holds every
#                   display number from :90 to :189 and answers on each: the
#                   room decodes only the 1280x720 screen the script started.
#   dead-display:   DISPLAY names a display nobody serves: the script says so
#                   before it starts anything and shares headless.
#   port-taken:     the room's usual port is taken: the script says so, and
#                   the room listens on another.
#   window-port-taken: a display, the room's usual port taken and the window's
#                   settings remembering the room there: the script says to
#                   type the address, and not that the window fills it in.
#   run-seconds:    no display, LUMASPIRE_RUN_SECONDS=8: the page's first
#                   figures for the picture say its rates are still measured
#                   (no rate over no time), and the status lines come at 5 s
#                   and at 8 s, where the run ends.
#   desktop:        LUMASPIRE_HEADLESS=1 on a display (a private Xvfb): the
#                   page opens in a browser of the script's own, the share
#                   decodes, and no traceback; the browsers' crash reporters,
#                   each in a session of its own, are ended too.
#   no-browser:     the same with a browser that exits at once: one line says
#                   the page did not open and what to try, and the script
#                   exits non-zero.
#   ctrl-c:         no display: Ctrl-C on the script's terminal while a status
#                   line is being fetched (the room held stopped meanwhile)
#                   ends as any Ctrl-C does: screenshot, summary, exit 0.
#   window-again:   a display and a sound server: a person types the address
#                   and code into the window, which shares sound to the room;
#                   run again, the window's remembered room is the room again
#                   and the code alone shares. Only the second run says that
#                   the window fills in the room.
#   place:          a display: the window and the room's page side by side,
#                   without a warning bar over the page.
#   focus:          a display with a window manager (openbox): in 5 runs, from
#                   the line that says to type, the active window is the
#                   Lumaspire window, the room's page mapping beside it, every
#                   other run after the window.
#   at-once:        a display with a window manager, a browser that opens the
#                   room's page once the Lumaspire window shows (10 s at most)
#                   and the window remembering the room: a person types the
#                   printed code and Enter from the moment the Lumaspire
#                   window shows, 2 keys a second, and the room decodes the
#                   share.
#   dead-display-build: DISPLAY names a display nobody serves, from a copy of
#                   the project whose build step only notes what it is asked
#                   for: nothing is built for the window.
#   two-at-once:    two headless runs at once, from a copy of the project,
#                   while another X server holds :0: each writes a screenshot
#                   of its own there; the logs kept hold the room's Chromium's
#                   and an Xvfb log that says which display it serves.
#   headless SIG:   no display: once the room decodes, SIG goes to the script
#                   alone; everything it started is gone within 10 s (SIGKILL
#                   included: then no trap of the script runs), and but for
#                   SIGKILL the screenshot and the summary came first.
#   window SIG:     a display (a private Xvfb): once the window is open, SIG
#                   goes to the script alone; likewise.
#   hung-browser SIG: LUMASPIRE_HEADLESS=1 on a display, with a browser that
#                   runs and never opens the page: SIG while the script waits
#                   for it; likewise.
#   feedback FORM:  a private sound server; the room's page plays what it
#                   receives, and the share carries it only once, in each
#                   FORM that has sound: headless (the test picture's tone
#                   stays steady, well below clipping, for the three status
#                   lines before a SIGINT ends the run), desktop
#                   (LUMASPIRE_HEADLESS=1, a tone on the desktop for 25 s:
#                   steady while it plays, silence 10 s after), silent (a
#                   desktop playing nothing: sound on, silent), killed
#                   (SIGKILL to the headless script). What the run made on
#                   the sound server goes with it.
#   no-output:      no display, a sound server without any output: one line
#                   says so, the test picture moves, shared without sound.
#   picture-ends:   no display, a test picture player that ends: one line
#                   says so.
#   screen-gone:    no display: once the room decodes, the script's private
#                   X server is killed: one line says so, no status line
#                   repeats the page's last figures after it, and the run
#                   ends, non-zero.
#   window-no-sound: a display and no sound server: the window shares to a
#                   room that plays sound; nothing blames the room.
#   sudo-headless ANSWER, sudo-window ANSWER: the first run on a terminal of
#                   an ordinary user whose sudo asks for a password, with a
#                   package missing: the prompt shows; with ANSWER password,
#                   it is typed and the install and the run go on; with
#                   ctrl-c, Ctrl-C at the prompt ends everything, and no job
#                   notice.
#   prompt-headless ANSWER, prompt-window ANSWER, prompt-stopped HOW: sudo's
#                   prompt on a first run that lacks only what running needs
#                   (below).
#   interrupted-build FORM: Ctrl-C on the terminal while the first run of FORM
#                   (headless or window) builds: the line of the build's steps
#                   ends, so the next prompt starts a line of its own; with
#                   configuring, headless, while it configures the build,
#                   before any step: the line that says so ends likewise.
#   steps:          the build's progress shows each step as it comes.
#   quiet-build:    a first run's build whose compiler warns, or fails: no
#                   compiler's words on the run's output, only its steps and,
#                   when it fails, the log's name.
#   home, home-sound, home-window: HOME empty (or holding only the link to
#                   the sound server, which is still found): the run leaves it
#                   as it was; the window at most its settings folder.
#   dummy-output:   no display, a sound server whose only output is a dummy
#                   that gives way to any other (PulseAudio's module-always-
#                   sink, as Debian loads it): one line says what the server
#                   did, the test picture's tone reaches the room once (its
#                   level steady for the three status lines before a SIGINT
#                   ends the run), and afterwards the dummy is the server's
#                   only output and its default again. dummy-output KILL: the
#                   same server, the script killed with SIGKILL once the room
#                   decodes: the dummy is back likewise.
#   dummy-at-once:  the same server, two headless runs started at once: one
#                   shares the tone as above; the other says that the
#                   server's default is the first's "Lumaspire share" and
#                   shares without sound; the dummy is back after both.
#   reruns:         no display, a sound server that keeps what it learns of
#                   each output by name (module-device-restore, as Debian
#                   loads it): three runs, each ended once the room decodes,
#                   the second with SIGKILL and the others with SIGINT,
#                   leave it one name of the runs' outputs, and no output.
#   killed-window-home: HOME empty and a sound server: the window form killed
#                   with SIGKILL leaves nothing in the home (no sound client's
#                   cookie).
#   refused-output: no display, a sound server that refuses the room an
#                   output of its own: one line says so, and the room is not
#                   asked to play sound, which would go to the person's output.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR MODE [SIGNAL | FORM]
set -uo pipefail
source_dir="$1"
build_dir="$2"
mode="$3"
signal="${4:-}"
here="$source_dir/tests/run-script"
# The X servers' lock files and sockets in a /tmp of this mount namespace's
# own, away from every other X server on the machine; the temporary folder
# of everything here, whatever TMPDIR the tests were started with. The
# project and its build folder stay in sight wherever they are: one under
# /tmp is mounted again at its place in the private one, from the /tmp held
# open before it was covered (mount is told not to resolve that path, which
# it would resolve to the new /tmp).
private_tmp() {
  local shared folder said
  exec {shared}</tmp
  said=$(mount -t tmpfs tmpfs /tmp 2>&1) || { echo "FAILED: no private /tmp (${said//$'\n'/ })"; exit 1; }
  for folder in "$source_dir" "$build_dir"; do
    [[ "$folder" == /tmp/* && ! -e "$folder" ]] || continue  # elsewhere, or inside one mounted already
    said=$({ mkdir -p "$folder" && mount --no-canonicalize --bind "/proc/self/fd/$shared/${folder#/tmp/}" "$folder"; } 2>&1) ||
      { echo "FAILED: $folder can't be seen inside the test's private /tmp (${said//$'\n'/ })"; exit 1; }
  done
  exec {shared}<&-
}
if [[ "$(realpath -m "$source_dir")" == /tmp || "$(realpath -m "$build_dir")" == /tmp ]]; then
  echo "FAILED: the project or its build folder is /tmp itself, which each row covers with a /tmp of its own"
  exit 1
fi
private_tmp
export TMPDIR=/tmp
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Every live process but this script (the namespace's first), the subshell
# this runs in, ps and the test's own servers, as "pid name".
keep=()
others() {
  local me="$BASHPID"
  ps -e -o pid=,stat=,comm= >"$work/ps.txt"
  awk -v keep=" ${keep[*]} " -v me="$me" \
    '$1 != 1 && index(keep, " " $1 " ") == 0 && $1 != me && $3 != "ps" && $2 !~ /^Z/ { print $1, $3 }' \
    "$work/ps.txt"
}
# What is in /tmp (and its X sockets' folder) but the test's own folder.
in_tmp() { find /tmp /tmp/.X11-unix -mindepth 1 -maxdepth 1 -not -path "$work" 2>/dev/null | sort; }
# start_xvfb SIZE: a private Xvfb on a number of its own choice; sets xvfb
# (its pid) and xvfb_display.
start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$1x24" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  keep+=("$xvfb")
  # A busy machine's server takes its time: as long as it runs, two minutes at most.
  for _ in $(seq 1200); do [[ -s "$work/display" ]] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
  xvfb_display=":$(head -n1 "$work/display")"
  if [[ "$xvfb_display" == : ]] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "FAILED: the test's Xvfb did not start (no display number from it within 120 s, or it ended):"
    cat "$work/xvfb.log"
    exit 1
  fi
}
# start_sound [no-output | dummy | restore]: a private sound server with a
# sink to play to, as a desktop has (or with none); the script finds it
# through PULSE_SERVER. With dummy or restore, it keeps what it learns of its
# outputs by name in $work/pulse, as Debian's sets it up; with dummy, its
# only output is the dummy that Debian's has on a machine without a sound
# card, which gives way to any other output.
start_sound() {
  local output=(--load "module-null-sink sink_name=speakers")
  [[ "${1:-}" != no-output ]] || output=()
  local restore=(--load module-device-restore --load module-stream-restore --load module-default-device-restore)
  [[ "${1:-}" != restore ]] || output+=("${restore[@]}")
  [[ "${1:-}" != dummy ]] || output=("${restore[@]}" --load module-always-sink)
  mkdir -p "$work/pulse"
  HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" XDG_CONFIG_HOME="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse" \
    PULSE_STATE_PATH="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr --disable-shm=yes \
    --load "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    "${output[@]}" >"$work/pulse.log" 2>&1 &
  keep+=($!)
  local server=$!
  export PULSE_SERVER="unix:$work/pulse/native"
  for _ in $(seq 1200); do
    pactl info >/dev/null 2>&1 && return
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAILED: the test's sound server did not start (no answer within 120 s, or it ended):"
  cat "$work/pulse.log"
  exit 1
}
# start_window_manager: openbox on the test's Xvfb, as a desktop has; its
# settings and cache in the test's folder.
start_window_manager() {
  DISPLAY="$xvfb_display" XDG_CONFIG_HOME="$work/openbox" XDG_CACHE_HOME="$work/openbox" openbox --sm-disable \
    >"$work/openbox.log" 2>&1 &
  keep+=($!)
  local manager=$!
  for _ in $(seq 1200); do
    DISPLAY="$xvfb_display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAILED: the test's window manager did not start (not on the display within 120 s, or it ended):"
  cat "$work/openbox.log"
  exit 1
}
# project_copy: the project's scripts in a folder of the test's own, which
# the run command takes for the project folder (the programs stay in the
# build folder); sets project.
project_copy() {
  project="$work/project"
  mkdir -p "$project"
  cp -r "$source_dir/scripts" "$project/"
}
# remember_room: the window's settings (in XDG_CONFIG_HOME) remember the
# room at its usual address, as after a share to it.
remember_room() {
  mkdir -p "$XDG_CONFIG_HOME/Lumaspire"
  printf '{\n  "recent_rooms": [\n    "127.0.0.1:47800"\n  ]\n}' >"$XDG_CONFIG_HOME/Lumaspire/client.json"
}
# fake_browser BEHAVIOUR: a `chromium` (and `xdg-open`) first on PATH that
# exits at once saying it refuses, or runs on without opening any page, or
# is the real one starting late, or once the Lumaspire window shows, or
# is the real one with a crash reporter that, as Chromium's does, starts in a
# session of its own with its database in the browser's settings folder, and
# here never ends by itself.
fake_browser() {
  mkdir -p "$work/bin"
  if [[ "$1" == lingering-reporter ]]; then
    cat >"$work/bin/chromium" <<'SHIM'
#!/bin/sh
setsid -f /usr/bin/python3 -c 'import time; time.sleep(600)' \
  --database="${XDG_CONFIG_HOME:-$HOME/.config}/chromium/Crash Reports" </dev/null >/dev/null 2>&1
exec /usr/bin/chromium "$@"
SHIM
  elif [[ "$1" == late ]]; then
    # The real one, whose window maps a few seconds late while the file
    # "late" is in the test's folder.
    printf '#!/bin/sh\n[ ! -e "%s" ] || sleep 4\nexec /usr/bin/chromium "$@"\n' "$work/late" >"$work/bin/chromium"
  elif [[ "$1" == after-window ]]; then
    # The real one, starting once the Lumaspire window shows (10 s at most):
    # its window maps while a person types into the Lumaspire window.
    printf '#!/bin/sh\n/usr/bin/python3 "%s" --shown Lumaspire 10 >/dev/null\nexec /usr/bin/chromium "$@"\n' \
      "$source_dir/scripts/lib/window_focus.py" >"$work/bin/chromium"
  elif [[ "$1" == refuses ]]; then
    printf '#!/bin/sh\necho "Running as root without --no-sandbox is not supported." >&2\nexit 1\n' >"$work/bin/chromium"
  else
    printf '#!/bin/sh\nexec sleep 600\n' >"$work/bin/chromium"
  fi
  chmod +x "$work/bin/chromium"
  ln -s chromium "$work/bin/xdg-open"
  export PATH="$work/bin:$PATH"
}
# ended_cleanly: no process of the script's and nothing it made in /tmp.
ended_cleanly() {
  local left
  left=$(others)
  [[ -z "$left" ]] || fail "processes left behind: $left"
  left=$(comm -13 "$work/tmp-before.txt" <(in_tmp) | paste -sd ' ')
  [[ -z "$left" ]] || fail "left in /tmp: $left"
}
no_traceback() {
  ! grep -q -e 'Traceback' -e 'pop_var_context' "$work/out.txt" || fail "a traceback or a bash internal error"
}
# no_job_notice: no notice of bash's of a job ended or stopped (as "[2]+
# Interrupt ..." or "run.sh: line 73: 1234 Killed ...").
no_job_notice() {
  ! grep -Eq -e '\[[0-9]+\][-+]? +(Interrupt|Killed|Stopped|Terminated|Done|Exit)' \
    -e 'line [0-9]+: +[0-9]+ +(Interrupt|Killed|Stopped|Terminated)' "$work/out.txt" ||
    fail "a job notice: $(grep -E -e '(Interrupt|Killed|Stopped|Terminated|Done|Exit)' "$work/out.txt" | head -n 1)"
}
finish() {
  kill "${keep[@]}" 2>/dev/null
  wait 2>/dev/null
  local what="${signal:+, SIG$signal}"
  [[ "$signal" =~ ^[A-Z]+$ ]] || what=", $signal"  # a signal, or a form or answer
  ((failed == 0)) && echo "run.sh ($mode$what): passed"
  exit "$failed"
}
run_env=(LUMASPIRE_SKIP_BUILD=1 LUMASPIRE_BUILD_DIR="$build_dir" LUMASPIRE_SCREENSHOT="$work/display.png")
decodes='^room decodes: .*; [1-9][0-9]* frames decoded'
xvfb=0
# until_decoded PID OUT COUNT [PATTERN]: lets the headless run PID (with
# LUMASPIRE_RUN_SECONDS=0) go on until OUT holds COUNT status lines with
# frames decoded, and one matching PATTERN when given, then ends it with
# SIGTERM as a person may; two minutes at most, and not past its own end.
# A busy machine's page can report no frames for many seconds while the
# room already decodes: a run of fixed length would end before its figures
# came. Sets status.
until_decoded() {
  local pid="$1" out="$2" count="$3" pattern="${4:-}" ready=0
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || break
    if (($(grep -c "$decodes" "$out") >= count)) && { [[ -z "$pattern" ]] || grep -q "$pattern" "$out"; }; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    ((ready)) || fail "in 120 s not $count status lines with frames decoded${pattern:+ and one with $pattern}"
    kill -TERM "$pid"
  fi
  wait "$pid"
  status=$?
}

case "$mode" in
  foreign)
    # Another server answers on every number from :90 to :189: each is locked
    # in its name and its socket leads to it.
    start_xvfb 640x480
    for number in $(seq 90 189); do
      printf '%10d\n' "$xvfb" >"/tmp/.X$number-lock"
      ln -s "/tmp/.X11-unix/X${xvfb_display#:}" "/tmp/.X11-unix/X$number"
    done
    ;;
  sound | feedback) start_sound ;;
  no-output) start_sound no-output ;;
  port-taken | window-port-taken)
    /usr/bin/python3 -c 'import socket, time; s = socket.socket(); s.bind(("127.0.0.1", 47800)); s.listen(); time.sleep(600)' &
    keep+=($!)
    ;;
  desktop | no-browser | window-again | place | window | window-waiting | hung-browser | window-no-sound) start_xvfb 1920x1080 ;;
  focus | at-once)
    start_xvfb 1920x1080
    start_window_manager
    export XDG_CONFIG_HOME="$work/config"
    ;;
  two-at-once) start_xvfb 640x480 ;;  # on :0, the first number Xvfb tries
esac
case "$mode" in
  feedback) [[ ! "$signal" =~ ^(desktop|silent)$ ]] || start_xvfb 1920x1080 ;;
  desktop) fake_browser lingering-reporter ;;
  no-browser) fake_browser refuses ;;
  hung-browser) fake_browser hangs ;;
  picture-ends)
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nsleep 3\necho "the picture is gone" >&2\nexit 3\n' >"$work/bin/ffplay"
    chmod +x "$work/bin/ffplay"
    export PATH="$work/bin:$PATH"
    ;;
  window-no-sound) export XDG_CONFIG_HOME="$work/config" WINDOW_SOUND=0 ;;
  focus) fake_browser late ;;
  at-once) fake_browser after-window ;;
  window-waiting) fake_browser late && touch "$work/late" ;;
  window-again)
    # A desktop playing a tone, and a settings folder of the test's own for
    # the window's remembered rooms.
    start_sound
    ffplay -loglevel quiet -nodisp -f lavfi -i "sine=frequency=440:sample_rate=48000" >/dev/null 2>&1 &
    keep+=($!)
    export XDG_CONFIG_HOME="$work/config"
    ;;
esac
# The sound server as a person's may be.
case "$mode" in
  dummy-output | dummy-at-once) start_sound dummy ;;
  reruns) start_sound restore ;;
  refused-output)
    # It refuses every new module, so every new output.
    start_sound
    mkdir -p "$work/bin"
    printf '#!/bin/sh\n[ "$1" != load-module ] || { echo "Failure: Module initialization failed" >&2; exit 1; }\nexec /usr/bin/pactl "$@"\n' \
      >"$work/bin/pactl"
    chmod +x "$work/bin/pactl"
    export PATH="$work/bin:$PATH"
    ;;
  killed-window-home)
    start_sound
    start_xvfb 1920x1080
    ;;
esac
case "$mode" in
  sudo-window | home-window | prompt-window | window-port-taken) start_xvfb 1920x1080 ;;
  interrupted-build) [[ "$signal" != window ]] || start_xvfb 1920x1080 ;;
  home-sound)
    # The person's sound server, found (without XDG_RUNTIME_DIR) through the
    # link in their home that PulseAudio's clients follow.
    start_sound
    unset PULSE_SERVER
    mkdir -p "$work/home/.config/pulse"
    id="$(cat /var/lib/dbus/machine-id /etc/machine-id 2>/dev/null | head -n 1)"
    ln -s "$work/pulse" "$work/home/.config/pulse/${id:-$HOSTNAME}-runtime"
    ;;
esac
# As on any machine, the folder for X servers' sockets is there already.
mkdir -p -m 1777 /tmp/.X11-unix
in_tmp >"$work/tmp-before.txt"

if [[ "$mode" == dead-display-build ]]; then
  project_copy
  printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$work/builds" >"$project/scripts/build.sh"
  env -u WAYLAND_DISPLAY DISPLAY=:77 LUMASPIRE_BUILD_DIR="$build_dir" bash "$project/scripts/run.sh" \
    >"$work/out.txt" 2>&1
  cat "$work/out.txt"
  no_traceback
  grep -q "^can't open the display :77 " "$work/out.txt" || fail "nothing says the display can't be opened"
  builds=$(paste -sd ';' "$work/builds" 2>/dev/null)
  [[ "$builds" == "run headless" ]] || fail "the build steps asked for: ${builds:-none}, not only the headless one"
  ended_cleanly
  finish
fi

if [[ "$mode" == two-at-once ]]; then
  project_copy
  for run in 1 2; do
    logs=()
    ((run == 2)) || logs=(LUMASPIRE_LOGS="$work/logs")
    env -u DISPLAY -u WAYLAND_DISPLAY LUMASPIRE_SKIP_BUILD=1 LUMASPIRE_BUILD_DIR="$build_dir" LUMASPIRE_RUN_SECONDS=15 \
      "${logs[@]}" bash "$project/scripts/run.sh" >"$work/out$run.txt" 2>&1 &
    runs[run]=$!
  done
  for run in 1 2; do
    wait "${runs[run]}" || fail "run $run exited with $?"
    cat "$work/out$run.txt"
    screenshots[run]=$(sed -n 's/^screenshot of the display page: //p' "$work/out$run.txt")
    [[ -s "${screenshots[run]:-/none}" ]] || fail "run $run: no screenshot (${screenshots[run]:-none said})"
  done
  [[ "${screenshots[1]}" != "${screenshots[2]}" ]] || fail "both runs wrote ${screenshots[1]}"
  ls "$work/logs"
  [[ -f "$work/logs/room-chromium.log" ]] || fail "no log of the room's Chromium kept"
  served=$(sed -n 's/^no display here: sharing a private screen (\(:[0-9]*\)).*/\1/p' "$work/out1.txt")
  cat "$work/logs/xvfb.log"
  grep -q "^Xvfb serves ${served:-:none} " "$work/logs/xvfb.log" || fail "the kept Xvfb log does not say it serves ${served:-a display}"
  ended_cleanly
  finish
fi

if [[ "$mode" =~ ^(share|sound|foreign|dead-display|port-taken|desktop|no-browser|no-output|picture-ends)$ ]]; then
  display=(-u DISPLAY)
  [[ "$mode" != dead-display ]] || display=(DISPLAY=:77)
  [[ ! "$mode" =~ ^(desktop|no-browser)$ ]] || display=(DISPLAY="$xvfb_display" LUMASPIRE_HEADLESS=1)
  env -u WAYLAND_DISPLAY "${display[@]}" "${run_env[@]}" LUMASPIRE_RUN_SECONDS=0 \
    bash "$source_dir/scripts/run.sh" >"$work/out.txt" 2>&1 &
  wanted=""
  [[ "$mode" != sound ]] || wanted="${decodes}; sound on (opus, level -[0-9]* dBFS)$"
  until_decoded $! "$work/out.txt" 3 "$wanted"
  cat "$work/out.txt"
  no_traceback
  if [[ "$mode" == no-browser ]]; then
    ((status != 0)) || fail "run.sh exited with 0 though the page never opened"
    lines=$(grep -c '^the display page did not open: .*Running as root without --no-sandbox is not supported.*; open http' \
      "$work/out.txt")
    [[ "$lines" == 1 ]] || fail "not one line that says the page did not open and what Chromium said"
    ended_cleanly
    finish
  fi
  ((status == 0)) || fail "run.sh exited with $status"
  grep -q '^test room at 127.0.0.1:[0-9]* shows code [0-9]\{6\}$' "$work/out.txt" || fail "no room and code line"
  # At least one status line with frames decoded, and the later ones more.
  mapfile -t decoded < <(sed -n 's/^room decodes: .*; \([0-9]*\) frames decoded; .*/\1/p' "$work/out.txt")
  ((${#decoded[@]} >= 2)) || fail "fewer than two status lines with frames decoded"
  if ((${#decoded[@]} >= 2)); then
    ((decoded[-1] > decoded[0])) || fail "the frames decoded did not grow: ${decoded[*]}"
  fi
  [[ -s "$work/display.png" ]] || fail "no screenshot of the display page"
  grep -q '^the room decoded: VP8 ' "$work/out.txt" || fail "no summary of what the room decoded"
  case "$mode" in
    share)
      [[ $(grep -c '^no sound server answers here' "$work/out.txt") == 1 ]] || fail "not one line that says there is no sound"
      ;;
    sound)
      grep -q "${decodes}; sound on (opus, level -[0-9]* dBFS)$" "$work/out.txt" || fail "no status line with the tone's level"
      grep -q '^the room decoded: .*; sound on' "$work/out.txt" || fail "the summary says no sound"
      ;;
    foreign)
      # Of the lines with frames decoded: before its first frame the page's
      # picture is 0x0.
      sizes=$(grep "$decodes" "$work/out.txt" | sed -n 's/^room decodes: [^ ]* \([0-9]*x[0-9]*\) .*/\1/p' |
        sort -u | paste -sd ' ')
      [[ "$sizes" == 1280x720 ]] || fail "the room decoded ${sizes:-nothing}, not only the script's own 1280x720 screen"
      ;;
    dead-display)
      grep -q "^can't open the display :77 " "$work/out.txt" || fail "nothing says the display can't be opened"
      ! grep -q 'Lumaspire window' "$work/out.txt" || fail "an instruction for a window that won't appear"
      ;;
    port-taken)
      grep -q "^the room's port 47800 is taken " "$work/out.txt" || fail "nothing says the room's port is taken"
      grep -q '^test room at 127.0.0.1:47800 ' "$work/out.txt" && fail "a room at the taken port"
      ! grep -q 'Lumaspire window' "$work/out.txt" || fail "words about a window the headless form has not"
      ;;
    no-output)
      [[ $(grep -c '^the sound server here has no output' "$work/out.txt") == 1 ]] ||
        fail "not one line that says the sound server has no output"
      grep -q 'test picture without sound$' "$work/out.txt" || fail "not said that the test picture has no sound"
      fps=$(sed -n 's/^room decodes: [^ ]* [0-9x]* \([0-9.]*\) fps .*/\1/p' "$work/out.txt" | tail -n 1)
      awk -v fps="${fps:-0}" 'BEGIN { exit !(fps >= 5) }' || fail "the test picture stood still (${fps:-no} fps)"
      ;;
    picture-ends)
      [[ $(grep -c "^the test picture's player (ffplay) ended (3: the picture is gone)" "$work/out.txt") == 1 ]] ||
        fail "not one line that says the test picture's player ended"
      ;;
  esac
  ended_cleanly
  finish
fi

# A run of 8 s, each line of its output stamped with the time it came, and
# the room's status followed from the start: the page's first figures for
# the picture have no span to measure rates over and say so; the status
# lines come 5 s apart but the last, at 8 s, where the run ends.
if [[ "$mode" == run-seconds ]]; then
  env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" LUMASPIRE_RUN_SECONDS=8 bash "$source_dir/scripts/run.sh" 2>&1 |
    while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$work/stamped.txt" &
  run=$!
  first=$(/usr/bin/python3 "$here/first_status.py" "$work/stamped.txt" 120)
  seen=$?
  wait "$run"
  status=$?
  cut -d ' ' -f 2- "$work/stamped.txt" >"$work/out.txt"
  cat "$work/out.txt"
  no_traceback
  ((status == 0)) || fail "run.sh exited with $status"
  echo "the page's first status line: $first"
  ((seen == 0)) || fail "$first"
  [[ "$first" =~ ^VP8\ [0-9]+x[0-9]+\ fps\ and\ kbps\ still\ measuring, ]] ||
    fail "the page's first status line gives rates with no span to measure them over: $first"
  # Each status line, "room: waiting for the share" included (a busy
  # machine's share can take that long to reach the page).
  mapfile -t stamps < <(sed -n 's/^\([0-9.]*\) room\( decodes\)*: .*/\1/p' "$work/stamped.txt")
  ((${#stamps[@]} == 2)) || fail "${#stamps[@]} status lines in a run of 8 s, not two (at 5 s and at 8 s)"
  if ((${#stamps[@]} >= 2)); then
    apart=$(awk -v a="${stamps[0]}" -v b="${stamps[1]}" 'BEGIN { printf "%.1f", b - a }')
    echo "the status lines came $apart s apart"
    awk -v t="$apart" 'BEGIN { exit !(t >= 2 && t <= 4) }' ||
      fail "the last status line came $apart s after the first, not 3 s (the run ended at 5 + $apart s, not at 8 s)"
  fi
  ended_cleanly
  finish
fi

if [[ "$mode" == ctrl-c ]]; then
  env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" \
    /usr/bin/python3 "$here/ctrl_c.py" "$work/out.txt" "$decodes" -- bash "$source_dir/scripts/run.sh"
  status=$?
  cat "$work/out.txt"
  no_traceback
  ((status == 0)) || fail "run.sh exited with $status after Ctrl-C"
  [[ -s "$work/display.png" ]] || fail "no screenshot of the display page"
  grep -q '^the room decoded: VP8 ' "$work/out.txt" || fail "no summary of what the room decoded"
  ended_cleanly
  finish
fi

# The rest run the script in the background until they end it. Job control
# gives run.sh a process group of its own and leaves SIGINT to it (a
# background job of a script would ignore it).
set -m
# start_script OUT READY: starts run.sh and waits until OUT shows READY.
start_script() {
  env -u WAYLAND_DISPLAY "${run_env[@]}" LUMASPIRE_LOGS="$1.logs" bash "$source_dir/scripts/run.sh" >"$1" 2>&1 &
  script=$!
  for _ in $(seq 900); do
    grep -q "$2" "$1" && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "$2" "$1"; then
    cat "$1"
    fail "run.sh never got ready ($2)"
    return 1
  fi
}
# end_script SIGNAL: sends SIGNAL to the script alone and waits until
# everything it started is gone (10 s at most); sets took.
end_script() {
  local sent gone=0
  sent=$(date +%s.%N)
  kill "-$1" "$script"
  for _ in $(seq 100); do
    if ! kill -0 "$script" 2>/dev/null && [[ -z "$(others)" ]]; then gone=1; break; fi
    sleep 0.1
  done
  took=$(awk -v a="$sent" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  wait "$script" 2>/dev/null
  ((gone)) || fail "10 s after SIG$1 still running: $(others)"
}
address_of() { sed -n 's/^test room at \([^ ]*\) shows code .*/\1/p' "$1"; }
code_of() { sed -n 's/^test room at .* shows code \([0-9]*\)$/\1/p' "$1"; }
page_of() { sed -n 's/^its display page: \([^ ]*\).*/\1/p' "$1"; }
export DISPLAY="${xvfb_display:-}"
window_ready='^type .* into the Lumaspire window'

# fake_install [PACKAGE [forgetful | slow | stalled]]: an ordinary user's first run with
# one package missing (libcli11-dev, which building needs, unless named), whose
# sudo asks for a password: tools first on PATH that play the machine's part.
# `id -u` is 1000; dpkg-query reports PACKAGE missing until apt-get (which
# only records what it is asked) installs it; sudo, as Debian's, reads the
# password from the terminal with echo off (fake_sudo.py; forgetful: at every
# command); the build is done already, and shows a step every 0.3 s until
# sudo has had its password, then three more at most. With slow, configuring
# takes 3 s, and so does apt-get's install, which starts once the build is
# done; the terminal (the copy in out.txt) as it shows 2 s into each is kept
# in configuring.txt and installing.txt. With stalled, configuring takes a
# minute.
fake_install() {
  local package="${1:-libcli11-dev}" forgets="" configure="" install=""
  [[ "${2:-}" != forgetful ]] || forgets=--forgets
  if [[ "${2:-}" == slow ]]; then
    configure="sleep 2; cp '$work/out.txt' '$work/configuring.txt'; sleep 1"
    install="case \" \$* \" in *' install '*)
  for i in \$(seq 600); do [ -e '$work/built' ] && break; sleep 0.1; done
  sleep 2; cp '$work/out.txt' '$work/installing.txt'; sleep 1;;
esac"
  elif [[ "${2:-}" == stalled ]]; then
    configure="sleep 60"
  fi
  mkdir -p "$work/bin"
  printf '#!/bin/sh
[ "$*" = -u ] && echo 1000 || exec /usr/bin/id "$@"
' >"$work/bin/id"
  cat >"$work/bin/apt-get" <<SHIM
#!/bin/sh
$install
echo "\$*" >>"$work/apt-get.txt"
SHIM
  cat >"$work/bin/cmake" <<SHIM
#!/bin/bash
if [[ "\$1" != --build ]]; then
  $configure
  exit 0
fi
for ((step = 1; step < 100; step++)); do
  [[ -e "$work/sudo-ticket" ]] && ((step > 3)) && break
  echo "[\$step/100] Building CXX object step\$step.o"
  sleep 0.3
done
echo "[100/100] Linking CXX executable room"
touch "$work/built"
SHIM
  cat >"$work/bin/dpkg-query" <<SHIM
#!/bin/bash
names=() missing=0 asked=0
for arg in "\$@"; do
  if [[ "\$arg" == $package ]] && ! grep -Eqs ' install .*\b$package( |\$)' "$work/apt-get.txt"; then
    missing=1
  else
    names+=("\$arg")
    [[ "\$arg" == -* ]] || asked=1
  fi
done
status=0
((!asked)) || /usr/bin/dpkg-query "\${names[@]}" || status=\$?
if ((missing)); then
  echo "dpkg-query: no packages found matching $package" >&2
  exit 1
fi
exit "\$status"
SHIM
  printf '#!/bin/sh\nexec /usr/bin/python3 "%s/fake_sudo.py" "%s/sudo-ticket" %s "$@"\n' "$here" "$work" "$forgets" \
    >"$work/bin/sudo"
  chmod +x "$work/bin/"*
}

# The first run on a terminal, with sudo's password typed at its prompt
# (then the run goes on; the window form is ended with Ctrl-C once it
# says to type), or Ctrl-C pressed at the prompt: everything ends within a
# few seconds.
if [[ "$mode" =~ ^sudo- ]]; then
  fake_install
  answer=('password for person: $' 0 'hunter2\n')
  [[ "$signal" != ctrl-c ]] || answer=('password for person: $' 0 '\x03')
  form=(-u DISPLAY LUMASPIRE_RUN_SECONDS=8)
  if [[ "$mode" == sudo-window ]]; then
    form=(DISPLAY="$DISPLAY")
    # Once the window has had time to open.
    [[ "$signal" == ctrl-c ]] || answer+=("$window_ready" 5 '\x03')
  fi
  env -u WAYLAND_DISPLAY "${form[@]}" PATH="$work/bin:$PATH" LUMASPIRE_BUILD_DIR="$build_dir" \
    LUMASPIRE_SCREENSHOT="$work/display.png" \
    /usr/bin/python3 "$here/on_terminal.py" "$work/out.txt" "${answer[@]}" -- bash "$source_dir/scripts/run.sh"
  status=$?
  cat "$work/out.txt"
  no_traceback
  grep -q 'password for person: $' "$work/out.txt" || fail "no password prompt"
  if [[ "$signal" == ctrl-c ]]; then
    ((status == 130)) || fail "run.sh exited with $status after Ctrl-C at the prompt, not 130"
    ! grep -qs install "$work/apt-get.txt" || fail "it installed after Ctrl-C"
    no_job_notice
  else
    grep -qs ' install .* libcli11-dev$' "$work/apt-get.txt" || fail "it did not install libcli11-dev"
    grep -q '^test room at ' "$work/out.txt" || fail "no room after installing"
    if [[ "$mode" == sudo-headless ]]; then
      ((status == 0)) || fail "run.sh exited with $status"
      grep -q "$decodes" "$work/out.txt" || fail "no status line with frames decoded"
    else
      ((status == 130)) || fail "run.sh exited with $status after Ctrl-C, not 130"
    fi
  fi
  took=$(sed -n 's/^\[test: ended \([0-9.]*\) s after Ctrl-C\]/\1/p' "$work/out.txt")
  [[ -z "$took" ]] || awk -v t="$took" 'BEGIN { exit !(t <= 5) }' || fail "it took $took s to end after Ctrl-C"
  ended_cleanly
  finish
fi

# What a person sees of sudo on a first run that lacks only what running
# needs (chromium-sandbox):
#   prompt-headless password, prompt-window ctrl-c: in the headless form and
#                   the window's, the line that says what it installs comes
#                   before sudo's prompt, and the prompt, answered 2 s later,
#                   is there as written: nothing (the build's step count, say)
#                   wrote over it or after it meanwhile. Then, given the
#                   password, it installs and runs; at a Ctrl-C, everything
#                   ends (status 130).
#   prompt-headless forgetful: likewise, with a sudo that keeps no password
#                   between commands: said so after its first prompt, it asks
#                   once more, and everything installs then, before the build.
#   prompt-headless slow: likewise, where configuring the build and, once the
#                   build is done, installing what running needs take seconds:
#                   meanwhile the terminal's last line names what it waits on.
#   prompt-stopped background, prompt-stopped ctrl-z: started in the
#                   background of its terminal (as `&` does), or stopped with
#                   Ctrl-Z at the prompt, the run can't be given the password:
#                   it says so and how to give it, installs nothing and ends
#                   everything, with status 1.
# No job notice in any.
if [[ "$mode" =~ ^prompt- ]]; then
  fake_install chromium-sandbox "$signal"
  command=(bash "$source_dir/scripts/run.sh")
  form=(-u DISPLAY LUMASPIRE_RUN_SECONDS=8)
  answer=('password for person: $' 2 'hunter2\n')
  case "$mode $signal" in
    "prompt-window ctrl-c")
      form=(DISPLAY="$DISPLAY")
      answer=('password for person: $' 2 '\x03')
      ;;
    "prompt-stopped background")
      # A shell with job control, as a person's, leaves its job in the
      # background (and its own notice of the job's end out of the copy).
      command=(bash -c 'set -m; bash "$0" & set +m; wait $!' "$source_dir/scripts/run.sh")
      answer=()
      ;;
    "prompt-stopped ctrl-z") answer=('password for person: $' 1 '\x1a') ;;
    # Answered as often as it asks, up to four times.
    "prompt-headless forgetful") answer+=('password for person: $' 0 'hunter2\n' 'password for person: $' 0 'hunter2\n'
      'password for person: $' 0 'hunter2\n') ;;
  esac
  env -u WAYLAND_DISPLAY "${form[@]}" PATH="$work/bin:$PATH" LUMASPIRE_BUILD_DIR="$build_dir" \
    LUMASPIRE_SCREENSHOT="$work/display.png" \
    /usr/bin/python3 "$here/on_terminal.py" "$work/out.txt" "${answer[@]}" -- "${command[@]}"
  status=$?
  cat "$work/out.txt"
  no_traceback
  no_job_notice
  if [[ "$mode" != prompt-stopped ]]; then
    /usr/bin/python3 "$here/terminal_screen.py" "$work/out.txt" '\n\[test: typed' >"$work/screen.txt"
    echo "the terminal as the prompt is answered:"
    cat "$work/screen.txt"
    [[ "$(tail -n 1 "$work/screen.txt")" == "[sudo] password for person: " ]] ||
      fail "the prompt's line when it is answered: $(tail -n 1 "$work/screen.txt")"
    head -n -1 "$work/screen.txt" | grep -q '^installing: .*\bchromium-sandbox\b' ||
      fail "no line above the prompt says that it installs chromium-sandbox"
    after=$(perl -0777 -ne 'print $1 if /password for person: (.*?)\n\[test: typed/s' "$work/out.txt" | od -An -c | xargs)
    [[ -z "$after" ]] || fail "written after the prompt while it waited: $after"
  fi
  if [[ "$signal" =~ ^(password|forgetful|slow)$ ]]; then
    grep -Eqs ' install .*\bchromium-sandbox$' "$work/apt-get.txt" || fail "it did not install chromium-sandbox"
    ((status == 0)) || fail "run.sh exited with $status"
    grep -q "$decodes" "$work/out.txt" || fail "no status line with frames decoded"
    if [[ "$signal" == forgetful ]]; then
      asked=$(grep -o 'password for person: ' "$work/out.txt" | wc -l)
      ((asked == 2)) || fail "sudo asked for its password $asked times, not twice (once to tell, once to install)"
      perl -0777 -ne 'exit !/\nthis sudo keeps no password between commands: [^\n]*\n\[sudo\] password[^\n]*\n.*building: /s' \
        "$work/out.txt" || fail "no line says that this sudo keeps no password before it asks to install, before the build"
      perl -0777 -ne 'exit !/\nthis sudo keeps no password between commands: [^\n]*\n\[sudo\] password[^\n]*\n(?:\[test: typed [^\n]*\n|\s*\n)*installing: [^\n]*\bchromium-sandbox\b[^\n]*\(what apt says: /s' \
        "$work/out.txt" || fail "no line right after sudo's second prompt says what it installs meanwhile"
    fi
    if [[ "$signal" == slow ]]; then
      for step in "configuring:^configuring the build" "installing:^installing what running needs: chromium-sandbox "; do
        /usr/bin/python3 "$here/terminal_screen.py" "$work/${step%%:*}.txt" | grep -v '^$' >"$work/waiting.txt"
        echo "the terminal while ${step%%:*}: $(tail -n 1 "$work/waiting.txt")"
        tail -n 1 "$work/waiting.txt" | grep -q "${step#*:}" ||
          fail "while ${step%%:*}, the terminal's last line: $(tail -n 1 "$work/waiting.txt")"
      done
    fi
  else
    ! grep -qs install "$work/apt-get.txt" || fail "it installed without the password"
    took=$(sed -n 's/^\[test: ended \([0-9.]*\) s after Ctrl-[CZ]\]/\1/p' "$work/out.txt")
    [[ -z "$took" ]] || awk -v t="$took" 'BEGIN { exit !(t <= 5) }' || fail "it took $took s to end after $signal"
  fi
  if [[ "$signal" == ctrl-c ]]; then
    ((status == 130)) || fail "run.sh exited with $status after Ctrl-C at the prompt, not 130"
  elif [[ "$mode" == prompt-stopped ]]; then
    ((status == 1)) || fail "run.sh exited with $status, not 1"
    grep -q "^installing: .*\bchromium-sandbox\b" "$work/out.txt" || fail "no line says that it installs chromium-sandbox"
    grep -q "^installing needs sudo's password, which can't be asked in the background or once stopped: run it in the foreground, or run sudo -v first" \
      "$work/out.txt" || fail "nothing says that installing needs sudo's password and how to give it"
  fi
  ended_cleanly
  finish
fi

# Ctrl-C while the first run builds (nothing to install; the build shows a
# step every 0.3 s): the run ends (130) within a few seconds, nothing says the
# build failed, and the line of the build's steps, with the terminal's ^C, is
# a line of its own: the terminal's cursor is at the start of the next, where
# the shell's prompt goes.
if [[ "$mode" == interrupted-build ]]; then
  ctrl_c_at='building: 5 of 100 steps'
  steps_line='^building: [0-9]+ of 100 steps\^C$'
  if [[ "$signal" == configuring ]]; then
    fake_install lumaspire-nothing-missing stalled
    ctrl_c_at='configuring the build'
    steps_line='^configuring the build\^C$'
  else
    fake_install lumaspire-nothing-missing
  fi
  form=(-u DISPLAY)
  [[ "$signal" != window ]] || form=(DISPLAY="$DISPLAY")
  env -u WAYLAND_DISPLAY "${form[@]}" PATH="$work/bin:$PATH" LUMASPIRE_BUILD_DIR="$build_dir" \
    LUMASPIRE_SCREENSHOT="$work/display.png" \
    /usr/bin/python3 "$here/on_terminal.py" "$work/out.txt" "$ctrl_c_at" 0 '\x03' -- \
    bash "$source_dir/scripts/run.sh"
  status=$?
  cat "$work/out.txt"
  no_traceback
  no_job_notice
  ((status == 130)) || fail "run.sh exited with $status after Ctrl-C, not 130"
  ! grep -q 'the build failed' "$work/out.txt" || fail "the build, ended by Ctrl-C, is said to have failed"
  took=$(sed -n 's/^\[test: ended \([0-9.]*\) s after Ctrl-C\]/\1/p' "$work/out.txt")
  awk -v t="${took:-99}" 'BEGIN { exit !(t <= 5) }' || fail "it took ${took:-over 120} s to end after Ctrl-C"
  /usr/bin/python3 "$here/terminal_screen.py" "$work/out.txt" >"$work/screen.txt"
  echo "the terminal once the run has ended:"
  cat "$work/screen.txt"
  grep -Eq "$steps_line" "$work/screen.txt" || fail "no line of the build's steps (or its configuring) and ^C alone"
  [[ -z "$(tail -n 1 "$work/screen.txt")" ]] ||
    fail "the next prompt would follow on the line: $(tail -n 1 "$work/screen.txt")"
  ended_cleanly
  finish
fi

# The build's progress as the build goes: steps written one at a time, each
# once the one before shows, through a pipe into the progress reader, with
# Debian's default awk (mawk) and gawk where it is installed: each step's line
# shows before the next step comes.
if [[ "$mode" == steps ]]; then
  for awk in mawk gawk; do
    path=$(command -v "$awk") || { echo "no $awk here"; continue; }
    mkdir -p "$work/$awk"
    ln -s "$path" "$work/$awk/awk"
    exec {steps}> >(PATH="$work/$awk:$PATH" exec bash "$source_dir/scripts/lib/build_steps.sh" >"$work/steps-$awk.txt")
    reader=$!
    for step in 1 2 3 4 5; do
      printf '[%d/5] Building CXX object step%d.o\n' "$step" "$step" >&"$steps"
      for _ in $(seq 100); do grep -qs "^building: $step of 5 steps$" "$work/steps-$awk.txt" && break; sleep 0.1; done
      if ! grep -qs "^building: $step of 5 steps$" "$work/steps-$awk.txt"; then
        fail "$awk: 10 s after step $step of 5 came, the progress shows: $(paste -sd ';' "$work/steps-$awk.txt")"
        break
      fi
    done
    exec {steps}>&-
    wait "$reader"
    echo "$awk: $(paste -sd ';' "$work/steps-$awk.txt")"
  done
  finish
fi

# The first run's build, of a small project of the test's own in place of
# this one (the run command's scripts beside it), whose compiler warns: the
# run shows the build's steps and no compiler's words; when the build fails
# it names the log that holds them all.
if [[ "$mode" == quiet-build ]]; then
  project="$work/project"
  mkdir -p "$project"
  cp -r "$source_dir/scripts" "$project/"
  cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(small CXX)
add_compile_options(-Wall)
add_executable(share share.cpp)
add_executable(room room.cpp)
CMAKE
  echo 'int main() { int unused = 0; return 0; }' >"$project/share.cpp"
  for build in good failing; do
    [[ "$build" == good ]] && echo 'int main() { return 0; }' >"$project/room.cpp" ||
      echo 'int main() { return not_declared; }' >"$project/room.cpp"
    env -u DISPLAY -u WAYLAND_DISPLAY LUMASPIRE_BUILD_DIR="$work/build-$build" \
      bash "$project/scripts/run.sh" >"$work/out-$build.txt" 2>&1
    cat "$work/out-$build.txt"
    ! grep -q 'warning:' "$work/out-$build.txt" || fail "$build build: the compiler's warning on the run's output"
    grep -q '^building: [0-9]* of [0-9]* steps' "$work/out-$build.txt" || fail "$build build: no step count"
  done
  grep -q "unused variable" "$work/build-good/build.log" || fail "the log of the build lacks the compiler's warning"
  grep -q "^all the compiler said: $work/build-failing/build.log$" "$work/out-failing.txt" ||
    fail "the failed build does not name its log"
  grep -q "not_declared.* was not declared" "$work/build-failing/build.log" || fail "the failed build's log lacks the error"
  ended_cleanly
  finish
fi

# What a run leaves in the person's home: HOME empty and no XDG_* folders
# set (as root's and many a server's), or HOME holding only the link to the
# sound server: afterwards it is as before; the window form (ended with
# SIGTERM once it says to type) leaves at most its settings folder.
if [[ "$mode" =~ ^home ]]; then
  mkdir -p "$work/home"
  home_now() { (cd "$work/home" && find . -mindepth 1 | sort); }
  home_now >"$work/home-before.txt"
  export HOME="$work/home"
  unset XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
  if [[ "$mode" == home-window ]]; then
    if start_script "$work/out.txt" "$window_ready"; then
      # The window's page drawn, as a person sees it, before it ends.
      for _ in $(seq 200); do others | grep -q ' WebKitWebProces$' && break; sleep 0.1; done
      sleep 3
      end_script TERM
    fi
    cat "$work/out.txt"
    left=$(home_now | grep -v -x -e ./.config -e './.config/Lumaspire' -e './.config/Lumaspire/.*' | paste -sd ' ')
  else
    env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" LUMASPIRE_RUN_SECONDS=0 \
      bash "$source_dir/scripts/run.sh" >"$work/out.txt" 2>&1 &
    wanted=""
    [[ "$mode" != home-sound ]] || wanted="${decodes}; sound on"
    until_decoded $! "$work/out.txt" 1 "$wanted"
    cat "$work/out.txt"
    ((status == 0)) || fail "run.sh exited with $status"
    grep -q "$decodes" "$work/out.txt" || fail "no status line with frames decoded"
    if [[ "$mode" == home-sound ]]; then
      grep -q "${decodes}; sound on" "$work/out.txt" || fail "the person's sound server was not found"
    fi
    left=$(comm -13 "$work/home-before.txt" <(home_now) | paste -sd ' ')
  fi
  no_traceback
  [[ -z "$left" ]] || fail "left in the home: $left"
  ended_cleanly
  finish
fi

# levels OUT: the room's sound levels (dBFS) in the status lines so far, one
# a line; a silent one as -99.
levels() {
  sed -n -e 's/^room decodes: .*; sound on (opus, level \(-*[0-9]*\) dBFS)$/\1/p' \
         -e 's/^room decodes: .*; sound on (.*silent)$/-99/p' "$1"
}
# line_levels OUT: each status line's sound level (dBFS) so far, one a line
# in their order: -99 for one without a level (silent, or no sound yet).
line_levels() {
  sed -n -e '/^room decodes: /!d' -e 's/.*; sound on (opus, level \(-*[0-9]*\) dBFS)$/\1/p' -e 't' -e 's/.*/-99/p' "$1"
}
# tone_start LEVEL...: the index of the first level that hears a tone (above
# -60 dBFS), or the count of levels when none does. Each status line covers
# the 5 s before it, so that one may also cover moments before the tone came,
# however late it came on a busy machine; the ones after it are all tone.
tone_start() {
  local start=0 level
  for level; do
    ((level <= -60)) || break
    start=$((start + 1))
  done
  echo "$start"
}
# steady LEVEL...: the levels of one tone stay within 3 dB of the first and
# below -10 dBFS; the room's sound coming back into the share would climb.
steady() {
  local level
  for level; do
    ((level - $1 <= 3 && $1 - level <= 3)) ||
      fail "the level went from $1 to $level dBFS: the room's sound came back into the share"
    ((level <= -10)) || fail "the level reached $level dBFS"
  done
}
# sinks: the sound server's outputs, by name, on one line.
sinks() { pactl list short sinks 2>/dev/null | awk '{ print $2 }' | paste -sd ' '; }
# tone_lines OUT COUNT: waits until OUT holds COUNT status lines from the
# first that hears the tone on (90 s at most, or until the script ends).
tone_lines() {
  local heard
  for _ in $(seq 900); do
    mapfile -t heard < <(line_levels "$1")
    ((${#heard[@]} - $(tone_start "${heard[@]}") >= $2)) && return 0
    kill -0 "$script" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

if [[ "$mode" == feedback ]]; then
  [[ "$signal" =~ ^(desktop|silent)$ ]] && export LUMASPIRE_HEADLESS=1 || unset DISPLAY
  tone=""
  if [[ "$signal" == desktop ]]; then
    ffplay -loglevel quiet -nodisp -f lavfi -i "sine=frequency=440:sample_rate=48000" >/dev/null 2>&1 &
    tone=$!
    keep+=("$tone")
  fi
  seconds=20
  [[ "$signal" != desktop ]] || seconds=55
  # The test picture's tone can start late on a busy machine, and the page's
  # first frames too: those runs go on until the room has had the tone for
  # three status lines, or has said sound on and silent with frames decoded.
  [[ ! "$signal" =~ ^(headless|silent)$ ]] || seconds=0
  LUMASPIRE_RUN_SECONDS="$seconds" start_script "$work/out.txt" "$decodes" || finish
  during=$(sinks)
  [[ "$during" == *" "* ]] || fail "no output of the room's own while it shares: $during"
  if [[ "$signal" == killed ]]; then
    end_script KILL
  else
    if [[ -n "$tone" ]]; then
      # The tone stops once the room has had it for five status lines.
      tone_lines "$work/out.txt" 5 || fail "fewer than five status lines with the tone"
      kill "$tone"
      wait "$tone" 2>/dev/null
      stopped=$(grep -c '^room decodes: ' "$work/out.txt")
    fi
    if [[ "$signal" == headless ]]; then
      tone_lines "$work/out.txt" 3 || fail "fewer than three status lines with the tone"
      kill -INT "$script"
    fi
    if [[ "$signal" == silent ]]; then
      until_decoded "$script" "$work/out.txt" 3 "${decodes}; sound on (.*silent)$"
    else
      wait "$script"
      status=$?
    fi
    ((status == 0)) || fail "run.sh exited with $status"
  fi
  cat "$work/out.txt"
  no_traceback
  mapfile -t heard < <(levels "$work/out.txt")
  echo "the room's levels: ${heard[*]}"
  case "$signal" in
    headless | desktop)
      mapfile -t heard < <(line_levels "$work/out.txt")
      start=$(tone_start "${heard[@]}")
      playing=("${heard[@]:start+1}")
      # The tone plays until the status line before the one that also covers
      # its stop.
      [[ -z "$tone" ]] || playing=("${heard[@]:start+1:stopped>start+1 ? stopped-start-1 : 0}")
      ((${#playing[@]} >= 2)) || fail "fewer than two levels while the tone plays: ${heard[*]}"
      steady "${playing[@]}"
      if [[ -n "$tone" ]]; then
        # Each status line covers the 5 s before it: from the third after the
        # tone stopped, they cover only time 10 s after.
        after=("${heard[@]:stopped+2}")
        ((${#after[@]} >= 2)) || fail "fewer than two levels 10 s after the tone stopped: ${heard[*]}"
        for level in "${after[@]}"; do
          ((level < -60)) || fail "$level dBFS 10 s after the tone stopped, not silence: the sound goes round"
        done
      fi
      ;;
    silent)
      ! grep -q '^room decodes: .*; no sound$' "$work/out.txt" || fail "a status line says no sound while sound is shared"
      ((${#heard[@]} >= 2)) || fail "fewer than two status lines say that sound is on"
      grep -q '^the room decoded: .*; sound on' "$work/out.txt" || fail "the summary does not say that sound was on"
      ;;
  esac
  left=$(sinks)
  [[ "$left" == speakers ]] || fail "the sound server's outputs after the run: $left"
  ended_cleanly
  finish
fi

# A sound server whose only output is a dummy that gives way to any other:
# the tone reaches the room once, and the server ends as it was.
if [[ "$mode" == dummy-output ]]; then
  unset DISPLAY
  # It goes on until the room has had the test picture's tone, which can
  # start late on a busy machine, for three status lines.
  LUMASPIRE_RUN_SECONDS=0 start_script "$work/out.txt" "$decodes" || finish
  if [[ "$signal" == KILL ]]; then
    end_script KILL
  else
    tone_lines "$work/out.txt" 3 || fail "fewer than three status lines with the tone"
    kill -INT "$script"
    wait "$script"
    status=$?
    ((status == 0)) || fail "run.sh exited with $status"
  fi
  cat "$work/out.txt"
  no_traceback
  [[ $(grep -c '^the sound server removed its only output, "Dummy Output", ' "$work/out.txt") == 1 ]] ||
    fail "not one line that says the sound server removed its dummy output"
  if [[ "$signal" != KILL ]]; then
    mapfile -t heard < <(line_levels "$work/out.txt")
    echo "the room's levels: ${heard[*]}"
    playing=("${heard[@]:$(tone_start "${heard[@]}")+1}")
    ((${#playing[@]} >= 2)) || fail "fewer than two levels of the test picture's tone: ${heard[*]}"
    for level in "${playing[@]}"; do
      ((level > -60)) || fail "$level dBFS: the test picture's tone did not reach the room"
    done
    steady "${playing[@]}"
    grep -q '^the room decoded: .*; sound on' "$work/out.txt" || fail "the summary does not say that sound was on"
  fi
  left=$(sinks)
  [[ "$left" == auto_null ]] || fail "the sound server's outputs after the run: $left"
  default=$(pactl info | sed -n 's/^Default Sink: //p')
  [[ "$default" == auto_null ]] || fail "the sound server's default output after the run: $default"
  left=$(pactl list short modules | grep lumaspire | paste -sd ' ')
  [[ -z "$left" ]] || fail "modules of the run's left on the sound server: $left"
  ended_cleanly
  finish
fi

# Two runs started at once on that server: they take turns on it, so the
# second finds the first's output the default, and says so.
if [[ "$mode" == dummy-at-once ]]; then
  for run in 1 2; do
    env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" LUMASPIRE_SCREENSHOT="$work/display$run.png" \
      LUMASPIRE_RUN_SECONDS=20 bash "$source_dir/scripts/run.sh" >"$work/out$run.txt" 2>&1 &
    runs[run]=$!
  done
  sharing=0 others_said=0
  for run in 1 2; do
    wait "${runs[run]}" || fail "run $run exited with $?"
    echo "run $run:"
    cat "$work/out$run.txt"
    ! grep -q "made the room's own output its default" "$work/out$run.txt" ||
      fail "run $run says the room's own output was made the default"
    if grep -q '^the sound server removed its only output, "Dummy Output", ' "$work/out$run.txt"; then
      ((++sharing))
      mapfile -t heard < <(levels "$work/out$run.txt")
      echo "run $run: the room's levels: ${heard[*]}"
      for level in "${heard[@]:1}"; do
        ((level > -60)) || fail "run $run: $level dBFS: the test picture's tone did not reach the room"
      done
    fi
    [[ $(grep -c "^the sound server's default output \(is\|became\) another run's, \"Lumaspire share\", " \
        "$work/out$run.txt") != 1 ]] || ((++others_said))
  done
  cat "$work/out1.txt" "$work/out2.txt" >"$work/out.txt"
  no_traceback
  ((sharing == 1 && others_said == 1)) ||
    fail "$sharing runs shared the tone in the stand-in's place and $others_said said the default was the other's," \
      "not one each"
  left=$(sinks)
  [[ "$left" == auto_null ]] || fail "the sound server's outputs after the runs: $left"
  default=$(pactl info | sed -n 's/^Default Sink: //p')
  [[ "$default" == auto_null ]] || fail "the sound server's default output after the runs: $default"
  ended_cleanly
  finish
fi

# Runs one after another, one ending with SIGKILL: the sound server keeps
# what it learnt of one name of the runs' outputs, and has none of them.
if [[ "$mode" == reruns ]]; then
  unset DISPLAY
  for run in 1 2 3; do
    # Each run shares until the room has reported frames, however long a busy
    # machine takes to start it: only then is it ended, with Ctrl-C's signal
    # (the second with SIGKILL).
    start_script "$work/out$run.txt" "$decodes" || break
    if ((run == 2)); then
      end_script KILL
    else
      kill -INT "$script"
      wait "$script" || fail "run $run exited with $? after SIGINT"
    fi
    cat "$work/out$run.txt"
    left=$(sinks)
    [[ "$left" == speakers ]] || fail "run $run: the sound server's outputs after it: $left"
  done
  no_traceback
  names=$(grep -aoh 'sink:lumaspire[-a-z0-9.]*' "$work"/pulse/*device-volumes.tdb | sort -u | paste -sd ' ')
  [[ "$names" == sink:lumaspire-room ]] ||
    fail "the sound server keeps what it learnt of these outputs of the runs: ${names:-none}"
  ended_cleanly
  finish
fi

# The window form killed outright: its watcher ends what it started, the
# room's output too, and leaves nothing in the home.
if [[ "$mode" == killed-window-home ]]; then
  mkdir -p "$work/home"
  unset XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
  HOME="$work/home" start_script "$work/out.txt" "$window_ready" && end_script KILL
  cat "$work/out.txt"
  no_traceback
  left=$(cd "$work/home" && find . -mindepth 1 | sort |
         grep -v -x -e ./.config -e './.config/Lumaspire' -e './.config/Lumaspire/.*' | paste -sd ' ')
  [[ -z "$left" ]] || fail "left in the home after SIGKILL: $left"
  left=$(sinks)
  [[ "$left" == speakers ]] || fail "the sound server's outputs after SIGKILL: $left"
  ended_cleanly
  finish
fi

# A sound server that refuses the room an output of its own: the room plays
# nothing, so nothing of it goes to the person's output.
if [[ "$mode" == refused-output ]]; then
  unset DISPLAY
  LUMASPIRE_RUN_SECONDS=0 start_script "$work/out.txt" "$decodes" || finish
  room=$(others | awk '$2 == "room" { print $1; exit }')
  room_args=$(tr '\0' ' ' <"/proc/${room:-0}/cmdline" 2>/dev/null)
  echo "the room: ${room_args:-not running}"
  [[ -n "$room_args" ]] || fail "no room running"
  [[ " $room_args" != *" --audio "* ]] || fail "the room was asked to play sound: $room_args"
  until_decoded "$script" "$work/out.txt" 1
  cat "$work/out.txt"
  no_traceback
  ((status == 0)) || fail "run.sh exited with $status"
  [[ $(grep -c "^can't make an output of the room's own on the sound server (Failure: Module initialization failed):" \
      "$work/out.txt") == 1 ]] || fail "not one line that says the sound server refused the room's output"
  grep -q "the room plays none" "$work/out.txt" || fail "nothing says the room plays no sound"
  ended_cleanly
  finish
fi

# The usual port taken while the window remembers the room there: the
# window fills in a room that is not this run's, so the line says to type
# the address, and nothing of the window filling it in.
if [[ "$mode" == window-port-taken ]]; then
  export XDG_CONFIG_HOME="$work/config"
  [[ "$signal" == nothing-remembered ]] || remember_room
  start_script "$work/out.txt" "$window_ready" && end_script TERM
  cat "$work/out.txt"
  no_traceback
  if [[ "$signal" == nothing-remembered ]]; then
    grep -q "^the room's port 47800 is taken .*listens on another port, the one below$" "$work/out.txt" ||
      fail "nothing says the port is taken and the room listens on the port below"
    ! grep -q "remembers" "$work/out.txt" || fail "it says the window remembers a room, with nothing remembered"
  else
    grep -q "^the room's port 47800 is taken .*the Lumaspire window remembers; type the address below$" \
      "$work/out.txt" || fail "nothing says the port is taken, the room the window remembers, and to type the address"
  fi
  ! grep -q '(the window fills in' "$work/out.txt" || fail "it says the window fills in a room not this run's"
  ended_cleanly
  finish
fi

if [[ "$mode" == screen-gone ]]; then
  unset DISPLAY
  LUMASPIRE_RUN_SECONDS=60 start_script "$work/out.txt" "$decodes" || finish
  screen=$(others | awk '$2 == "Xvfb" { print $1; exit }')
  [[ -n "$screen" ]] || fail "no X server of the script's running"
  kill -KILL "${screen:-0}"
  wait "$script"
  status=$?
  cat "$work/out.txt"
  no_traceback
  no_job_notice
  ((status != 0)) || fail "run.sh exited with 0 though its screen went"
  gone="^the private screen's X server (Xvfb) ended (SIGKILL): "
  [[ $(grep -c "$gone" "$work/out.txt") == 1 ]] || fail "not one line that says the private screen's X server ended"
  after=$(sed -n "/$gone/,\$p" "$work/out.txt" | grep -c '^room decodes: ')
  ((after == 0)) || fail "$after status lines after the private screen's X server went"
  ended_cleanly
  finish
fi

# The code typed from the moment the window shows, whenever the room's page
# would map: every key lands in the code field, and the window shares.
if [[ "$mode" == at-once ]]; then
  remember_room
  start_script "$work/out.txt" '^its display page: ' || finish
  /usr/bin/python3 "$here/window_hand.py" at-once "$DISPLAY" "$(page_of "$work/out.txt")" \
    "$(code_of "$work/out.txt")" || failed=1
  end_script TERM
  cat "$work/out.txt"
  no_traceback
  ended_cleanly
  finish
fi

if [[ "$mode" == window-no-sound ]]; then
  start_script "$work/out.txt" "$window_ready" || finish
  /usr/bin/python3 "$here/window_hand.py" share "$DISPLAY" "$(page_of "$work/out.txt")" \
    "$(code_of "$work/out.txt")" "$(address_of "$work/out.txt")" || failed=1
  end_script TERM
  cat "$work/out.txt"
  grep -q '^no sound server answers here' "$work/out.txt" || fail "nothing says there is no sound server"
  ! grep -q "the room doesn't play audio" "$work/out.txt" || fail "the window blames the room for the missing sound"
  ended_cleanly
  finish
fi

case "$mode" in
  window-again | place)
    for run in 1 2; do
      started=$(date +%s.%N)
      start_script "$work/out$run.txt" "$window_ready" || break
      if [[ "$mode" == place ]]; then
        PAGE_TOP_PNG="$work/page-top.png" /usr/bin/python3 "$here/window_hand.py" place "$DISPLAY" || failed=1
      else
        typed=()
        ((run == 2)) || typed=("$(address_of "$work/out$run.txt")")
        /usr/bin/python3 "$here/window_hand.py" share "$DISPLAY" "$(page_of "$work/out$run.txt")" \
          "$(code_of "$work/out$run.txt")" "${typed[@]}" || failed=1
        echo "run $run: the room decodes $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s" \
          "after the script started"
        # The window fills in the room only once it has shared to it.
        if grep -q '^type .* (the window fills in the room it shared to last) ' "$work/out$run.txt"; then
          ((run == 2)) || fail "run 1, the first: the line that says to type says the window fills in the room"
        else
          ((run == 1)) || fail "run 2: the line that says to type does not say the window fills in the room"
        fi
      fi
      end_script TERM
      cat "$work/out$run.txt"
      [[ "$mode" == window-again ]] || break
      if ! grep -q '^the room decoded: VP8 .*; sound on' "$work/out$run.txt"; then
        fail "run $run: no summary with sound; the room's log:"
        cat "$work/out$run.txt.logs/room.log"
      fi
    done
    if [[ "$mode" == window-again ]]; then
      first=$(address_of "$work/out1.txt")
      second=$(address_of "$work/out2.txt")
      [[ -n "$first" && "$first" == "$second" ]] || fail "the room was at ${first:-nothing}, then at ${second:-nothing}"
    fi
    ended_cleanly
    finish
    ;;
  focus)
    for run in 1 2 3 4 5; do
      # Every other run the page's window maps after the Lumaspire window.
      if ((run % 2)); then touch "$work/late"; else rm -f "$work/late"; fi
      start_script "$work/out$run.txt" "$window_ready" || break
      echo "run $run, from the line that says to type:"
      /usr/bin/python3 "$here/window_hand.py" active "$DISPLAY" 3 || failed=1
      end_script TERM
      ((failed == 0)) || { cat "$work/out$run.txt"; break; }
    done
    ended_cleanly
    finish
    ;;
  window) ready="$window_ready" ;;
  # Signalled while it waits for the page and the windows to show.
  window-waiting) ready='^its display page: ' ;;
  hung-browser)
    export LUMASPIRE_HEADLESS=1
    ready='^sharing this screen'
    ;;
  *)
    unset DISPLAY
    ready="$decodes"
    ;;
esac
start_script "$work/out.txt" "$ready" || finish
if [[ "$mode" == window ]]; then
  # The window's program with its page's process (what it started must go
  # too), not only the line before it.
  for _ in $(seq 200); do others | grep -q ' WebKitWebProces$' && break; sleep 0.1; done
  others | grep -q ' lumaspire$' || fail "the window's program is not running"
  others | grep -q ' WebKitWebProces$' || fail "the window's page has no process"
elif [[ "$mode" =~ ^(hung-browser|window-waiting)$ ]]; then
  # The script is waiting for the page now.
  sleep 1
fi
echo "processes before SIG$signal:"
others
end_script "$signal"
cat "$work/out.txt"
no_traceback
echo "everything ended ${took} s after SIG$signal"
if [[ "$mode" == headless && "$signal" != KILL ]]; then
  # Once the share has started, a signal ends it as a run's end does: a
  # screenshot, or on a machine too busy for the page to answer in time the
  # line that says so, then the summary.
  grep -q -e '^screenshot of the display page: ' -e '^no screenshot: ' "$work/out.txt" ||
    fail "nothing said of the screenshot after SIG$signal"
  grep -q '^the room decoded: VP8 ' "$work/out.txt" || fail "no summary of what the room decoded after SIG$signal"
fi
ended_cleanly
finish

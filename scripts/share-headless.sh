#!/usr/bin/env bash
# The headless form of the main job (scripts/run.sh without a display, or
# with LUMASPIRE_HEADLESS=1):
# installs what is missing, builds, starts the bundled test room with its
# display page on 127.0.0.1:47800, opens the page (in Chromium, in the
# background, when there is a display; headless otherwise) and shares to it
# with tools/share: this machine's screen when there is a display, else a
# private Xvfb screen showing a moving test picture with a tone. Sound goes
# with it when a sound server answers. Prints what the room decodes every 5 s
# until Ctrl-C, SIGINT, SIGTERM or SIGHUP (or LUMASPIRE_RUN_SECONDS), then
# writes a screenshot of the display page, ends the share and everything
# else it started within a few seconds, and says what the room decoded.
set -euo pipefail
# Children in process groups of their own: Ctrl-C reaches only this script,
# which then ends the share before the room. Killed outright, the script
# leaves that to its watcher (scripts/lib/children.sh).
set -m
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="$(cat <<'USAGE'
usage: bash scripts/share-headless.sh
The run command's headless form (bash scripts/run.sh without a display, or
with LUMASPIRE_HEADLESS=1): installs what is missing, builds, starts the
bundled test room on 127.0.0.1:47800 and shares to its display page this
screen when there is a display, else a private screen with a moving test
picture and a tone. Prints what the room decodes every 5 s until Ctrl-C,
then writes a screenshot of the display page, ends everything it started
and says what the room decoded.
Environment:
  DISPLAY                    the screen it shares (none: a private one)
  LUMASPIRE_RUN_SECONDS=N    end after N seconds
  LUMASPIRE_SCREENSHOT=FILE  the display page's screenshot goes there
  LUMASPIRE_LOGS=FOLDER      a copy of the run's logs there
  LUMASPIRE_SKIP_BUILD=1     use what is already built
  LUMASPIRE_BUILD_DIR=DIR    the build folder (default build/)
  LUMASPIRE_ROOM_PORT=PORT   the room's port (default 47800)
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
no_arguments "$@"
source "$root/scripts/lib/children.sh"
source "$root/scripts/lib/room.sh"
source "$root/scripts/lib/home.sh"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
# Everything the run writes, its children's temporary files included
# (Chromium's), goes in one folder that goes at the end.
work="$(mktemp -d -t lumaspire-run.XXXXXX)"
export TMPDIR="$work"
keep_home_as_found
# Each run's screenshot has a name of its own (the work folder's), so runs at
# once keep theirs.
screenshot="${LUMASPIRE_SCREENSHOT:-$root/display-${work##*.}.png}"
pids=()
share_pid=""
picture_pid=""
xvfb=""
stop_all() {
  ((${#pids[@]})) || return 0  # ended already: no second search for crash reporters
  set +m  # no job notices while ending them
  # The share first, so it says bye while the room and its page still run;
  # then the rest together.
  end_first_then_rest "$share_pid" 5 "${pids[@]}"
  end_crash_reporters "$work"
  unwatch_all
  pids=()
  share_pid=""
}
# A second signal while ending does not cut the ending short.
trap 'trap "" INT TERM HUP; stop_all; undo_now; stop_watching; keep_logs; rm -rf "$work"' EXIT
# Interrupted while sharing, the share ends below; before that, at once.
interrupted=0
sharing=0
for signal in INT:130 TERM:143 HUP:129; do
  trap "interrupted=1; ((sharing)) || exit ${signal#*:}" "${signal%:*}"
done
watch_children "$work"

if [[ -z "${LUMASPIRE_SKIP_BUILD:-}" ]]; then
  # It may borrow the terminal for sudo's password prompt (scripts/deps.sh).
  LUMASPIRE_TERMINAL_OWNER=$$ bash "$root/scripts/build.sh" run headless &
  pids+=($!)
  watched $!
  # Waited for without job control: a build ended by a Ctrl-C at sudo's
  # prompt gets no job notice, and one stopped there (Ctrl-Z) ends no wait:
  # scripts/lib/with_terminal.pl sees to it.
  set +m
  wait "${pids[-1]}"
  set -m
  pids=()
  unwatch_all
fi

share_program="$build/tools/share/share"
for program in "$build/tools/room/room" "$share_program"; do
  if [[ ! -x "$program" ]]; then
    echo "$program is not built" >&2
    exit 1
  fi
done
if [[ -n "${DISPLAY:-}" ]] && ! display_opens; then
  no_display_line
  unset DISPLAY
fi

# Sound goes with the share when there is an output to capture and the
# room's page can play into one of its own. The room plays sound but where
# the server refuses it an output of its own: then the page would play into
# the person's.
sound=0
room_options=(--result "$work/result.json" --audio)
if sound_output; then
  if room_output; then sound=1; else room_options=(--result "$work/result.json"); fi
fi
# The room, with a headless display of its own when nobody can look at one.
# On a desktop the room's view is the whole screen, whatever the size of its
# page's window.
if [[ -n "${DISPLAY:-}" ]]; then
  room_options+=(--view "$screen")
else
  room_options+=(--headless-display --browser-log "$work/room-chromium.log")
fi
start_room "${room_options[@]}"
echo "test room at $address shows code $code"
echo "its display page: $page (open it in any browser on this machine)"
if [[ -n "${DISPLAY:-}" ]]; then
  echo "sharing this screen ($DISPLAY)"
  open_page ""
fi
# The room refuses a share while no page is open, and a busy machine's
# browser can take a while to open it.
page_opened 60 || exit 1

share_options=("$address" --code "$code")
((sound)) || share_options+=(--audio off)
if [[ -z "${DISPLAY:-}" ]]; then
  # A private screen with a moving picture on it. Xvfb picks a free display
  # number itself and writes it once it takes connections: on a number another
  # server holds, the picture and the share would go to that server's screen.
  : >"$work/display"  # there before Xvfb writes to it
  # Its log is appended to, so that the line below, written once it
  # started, stays.
  : >"$work/xvfb.log"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -noreset -nolisten tcp 3>"$work/display" >>"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  watched "$xvfb"
  # A busy machine's Xvfb can take many seconds to start: it has as long as
  # it runs, up to two minutes.
  number=""
  xvfb_wait=120
  for ((tries = 0; tries < xvfb_wait * 10; tries++)); do
    read -r number <"$work/display" || true
    [[ -z "$number" ]] || break
    kill -0 "$xvfb" 2>/dev/null || break
    nap 0.1
  done
  if [[ -z "$number" ]] || ! kill -0 "$xvfb" 2>/dev/null; then
    if kill -0 "$xvfb" 2>/dev/null; then
      why="it gave no display number within $xvfb_wait s"
    else
      wait "$xvfb" && why="it ended" || why="it ended with status $?"
      why+=" before it gave a display number"
    fi
    echo "the private screen's X server (Xvfb) did not start: $why; its log:$([[ -s "$work/xvfb.log" ]] || echo " empty")" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  screen=":$number"
  echo "Xvfb serves $screen (any \"server already running\" above: a display number another X server holds," \
    "passed over)" >>"$work/xvfb.log"
  # The picture carries a tone, heard through the sound server when one answers.
  picture=(-f lavfi -i "testsrc2=size=1280x720:rate=30[out0];sine=frequency=440:sample_rate=48000[out1]")
  tone="and a tone"
  if ((!sound)); then
    picture=(-an -f lavfi -i "testsrc2=size=1280x720:rate=30")
    tone="without sound"
    export SDL_AUDIODRIVER=dummy
  fi
  DISPLAY="$screen" ffplay -loglevel error -noborder -left 0 -top 0 -x 1280 -y 720 "${picture[@]}" \
    >"$work/picture.log" 2>&1 &
  picture_pid=$!
  pids+=("$picture_pid")
  watched "$picture_pid"
  export DISPLAY="$screen"
  # The private screen, even on a Wayland desktop.
  export LUMASPIRE_CAPTURE=x11
  echo "no display here: sharing a private screen ($screen) with a moving test picture $tone"
fi

"$share_program" "${share_options[@]}" 2>"$work/share.log" &
share_pid=$!
pids+=("$share_pid")
watched_first "$share_pid"
sharing=1

# What the room decodes every 5 s, from a child the script only waits for.
/usr/bin/python3 "$root/scripts/lib/room_page.py" report "$page" "${LUMASPIRE_RUN_SECONDS:-0}" "$work/share.log" &
reporter=$!
pids+=("$reporter")
watched "$reporter"
# The test picture's player ending leaves the share a still picture: said once.
# The private screen's X server ending leaves nothing to share: said, and the
# run ends, rather than the page's last figures repeated as if live.
# (The player ends because the server did, then: the server is looked at
# first, whichever of them is reported first.)
screen_gone=0
while ((!interrupted)) && kill -0 "$share_pid" 2>/dev/null && kill -0 "$reporter" 2>/dev/null; do
  ended=""
  # (No job notice of bash's for one that was killed: what ended is said here.)
  wait -n -p ended "$share_pid" "$reporter" ${picture_pid:+"$picture_pid"} ${xvfb:+"$xvfb"} 2>/dev/null &&
    how=0 || how=$?
  if [[ -n "$xvfb" ]] && has_ended "$xvfb"; then
    [[ "${ended:-}" == "$xvfb" ]] || { wait "$xvfb" 2>/dev/null && how=0 || how=$?; }
    ((how <= 128)) || how="SIG$(kill -l "$how")"
    echo "the private screen's X server (Xvfb) ended ($how): the share has no screen any more, so the run ends"
    # Killed outright, it leaves its socket (and no lock: -displayfd takes
    # none), which goes once nothing answers on it.
    socket="/tmp/.X11-unix/X$number"
    if [[ -S "$socket" ]] && ! /usr/bin/python3 -c \
      'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$socket" 2>/dev/null; then
      rm -f "$socket"
    fi
    xvfb=""
    screen_gone=1
    break
  fi
  if [[ -n "$picture_pid" && "${ended:-}" == "$picture_pid" ]]; then
    ((how <= 128)) || how="SIG$(kill -l "$how")"
    said="$(grep -v '^\s*$' "$work/picture.log" | tail -n 1)" || true
    echo "the test picture's player (ffplay) ended ($how${said:+: $said}): the share goes on with a still picture"
    picture_pid=""
  fi
done

# The page's picture while the share still shows (a shorter wait for it when
# interrupted: a loaded machine's page takes over 3 s to draw and send it,
# and a sandboxed browser, an ordinary user's, more than 5), then the share
# ends. The reporter ends meanwhile.
kill -INT -- "-$reporter" 2>/dev/null || true
picture_wait=20
((!interrupted)) || picture_wait=10
waited /usr/bin/python3 "$root/scripts/lib/room_page.py" screenshot "$page" "$screenshot" "$picture_wait" || true
end_within 1 "$reporter"
if kill -0 "$share_pid" 2>/dev/null; then
  end_within 5 "$share_pid"
  wait "$share_pid" && status=0 || status=$?
else
  wait "$share_pid" && status=0 || status=$?
  echo "the share ended by itself: $(tail -n 1 "$work/share.log")"
fi
stop_all
room_summary "$work/share.log"
((!screen_gone)) || status=1
exit "$status"

#!/usr/bin/env bash
# The main job: installs, builds and starts the bundled test room on
# 127.0.0.1:47800 (another port when that one is taken; a code of its own,
# its display page as the receiver, sound when a sound server answers).
# Without a display, or with LUMASPIRE_HEADLESS=1, it shares headless to the
# room's page and prints what the room decodes (scripts/share-headless.sh).
# With a display it opens the Lumaspire window beside the room's page; type
# the printed address and code into the window. Ctrl-C, SIGINT, SIGTERM or
# SIGHUP to this script ends everything it started within a few seconds, and
# so does killing it outright (its watcher, scripts/lib/children.sh, does it
# then); nothing stays in the temporary folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="$(cat <<'USAGE'
usage: bash scripts/run.sh
Installs what is missing, builds what running needs and starts the bundled
test room on 127.0.0.1:47800, its display page as the receiver, and prints
its address and code. With a display it opens the Lumaspire window beside
the room's page: type the address and the code into the window and press
Share. Without a display it shares headless (scripts/share-headless.sh): a
private screen with a moving test picture and a tone, and prints what the
room decodes every 5 s. Ctrl-C ends everything it started.
On a Wayland desktop the window opens there, and the system asks which
screen to share the first time; a line says what the desktop lacks to let
a program share its screen (xdg-desktop-portal and its backend).
Environment:
  DISPLAY                    the screen it shares and shows the window on
  WAYLAND_DISPLAY            a Wayland desktop: the window and the share use it
  LUMASPIRE_HEADLESS=1       the headless form on a desktop too, sharing this screen
  LUMASPIRE_RUN_SECONDS=N    headless: end after N seconds
  LUMASPIRE_SCREENSHOT=FILE  headless: the display page's screenshot goes there
  LUMASPIRE_LOGS=FOLDER      a copy of the run's logs there
  LUMASPIRE_SKIP_BUILD=1     use what is already built
  LUMASPIRE_BUILD_DIR=DIR    the build folder (default build/)
  LUMASPIRE_ROOM_PORT=PORT   the room's port (default 47800)
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
no_arguments "$@"
source "$root/scripts/lib/wayland.sh"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
wayland=0
! wayland_session || wayland=1
if [[ "${LUMASPIRE_HEADLESS:-0}" == 1 || ( -z "${DISPLAY:-}" && "$wayland" == 0 ) ]]; then
  exec bash "$root/scripts/share-headless.sh"
fi
# Children in process groups of their own: a signal reaches only this
# script, which then ends them, the window first.
set -m
source "$root/scripts/lib/children.sh"
source "$root/scripts/lib/room.sh"
source "$root/scripts/lib/home.sh"
# Everything the run writes, its children's temporary files included
# (Chromium's), goes in one folder that goes at the end.
work="$(mktemp -d -t lumaspire-run.XXXXXX)"
outer_tmpdir=(-u TMPDIR)
[[ -z "${TMPDIR:-}" ]] || outer_tmpdir=(TMPDIR="$TMPDIR")
export TMPDIR="$work"
pids=()
run_form=window
window=""
interrupted=0
cleanup() {
  trap '' INT TERM HUP  # a second Ctrl-C does not cut the ending short
  set +m  # no job notices while ending them
  # The window first, so the share says bye while the room still runs.
  end_first_then_rest "$window" 3 "${pids[@]}"
  end_crash_reporters "$work"
  undo_now
  room_summary "$work/window.log"
  stop_watching
  keep_logs
  rm -rf "$work"
}
trap cleanup EXIT
trap 'interrupted=1; exit 130' INT
trap 'interrupted=1; exit 143' TERM
trap 'interrupted=1; exit 129' HUP
# Before the watcher starts: what it undoes on the sound server after a
# killed run keeps out of the home too.
keep_home_as_found
watch_children "$work"

# headless_instead [ENV...]: a display that can't be opened gets no window:
# the headless form instead, with ENV.
headless_instead() {
  no_display_line
  trap - EXIT
  cleanup
  trap - INT TERM HUP  # the headless form sets its own
  # env takes what it removes (-u NAME) only before what it sets (NAME=VALUE).
  local given=("${outer_tmpdir[@]}" "${home_given[@]}") removed=() set=() i
  for ((i = 0; i < ${#given[@]}; i++)); do
    if [[ "${given[i]}" == -u ]]; then removed+=(-u "${given[++i]}"); else set+=("${given[i]}"); fi
  done
  exec env -u DISPLAY "${removed[@]}" "${set[@]}" "$@" bash "$root/scripts/share-headless.sh"
}
# Checked before anything is installed or built for the window; where that
# can't be told yet (no python3 or X library: screen.py's 127 and 2), once
# they are.
status=0
if ((wayland)); then
  # The screen's size and the window's focus speak X11: on Wayland the
  # compositor places the windows, and the person clicks the window.
  portal_missing_line
else
  waited timeout 10 /usr/bin/python3 "$root/scripts/lib/screen.py" >/dev/null 2>&1 || status=$?
  [[ "$status" != 1 && "$status" != 124 ]] || headless_instead
fi

if [[ -z "${LUMASPIRE_SKIP_BUILD:-}" ]]; then
  # It may borrow the terminal for sudo's password prompt (scripts/deps.sh).
  LUMASPIRE_TERMINAL_OWNER=$$ bash "$root/scripts/build.sh" run &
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

for program in tools/room/room apps/client-ui/lumaspire; do
  if [[ ! -x "$build/$program" ]]; then
    echo "$program is not built" >&2
    exit 1
  fi
done

screen=""
((wayland)) || display_opens || headless_instead LUMASPIRE_SKIP_BUILD=1

room_options=(--result "$work/result.json")
# The room's view is the whole screen, whatever the size of its page's
# window; on Wayland the screen is the one the system's dialog picks.
[[ -z "$screen" ]] || room_options+=(--view "$screen")
# The room plays sound whenever it can without its page's sound coming back
# into the share.
if ! sound_output || room_output; then room_options+=(--audio); fi
start_room "${room_options[@]}"
echo "test room at $address shows code $code"
echo "its display page: $page"
open_page "$(page_place "$screen")"
# The page is up and shown before the Lumaspire window starts: a window
# manager gives the keyboard to the window that maps last, and a person who
# has the code types as soon as the Lumaspire window shows. A page that
# mapped later would take what they type.
page_opened 60 || exit 1
((wayland)) || waited /usr/bin/python3 "$root/scripts/lib/window_focus.py" --shown "Lumaspire test room" 10 >/dev/null || true
# Its log goes to the terminal and, for the summary, to the work folder; the
# copy ignores Ctrl-C, so the window can still say goodbye.
"$build/apps/client-ui/lumaspire" 2> >(trap '' INT; exec tee "$work/window.log" >&2) &
window=$!
pids+=("$window")
watched_first "$window"
# Should the page's window map later all the same (its browser slow to show
# it), the Lumaspire window is activated once both are shown. On Wayland the
# compositor decides, and no program of ours may move the keyboard.
if ((wayland)); then
  echo "on Wayland the compositor decides which window has the keyboard: click the Lumaspire window before typing"
elif ! waited /usr/bin/python3 "$root/scripts/lib/window_focus.py" Lumaspire "$window" 60 "Lumaspire test room" \
  >"$work/focus"; then
  kill -0 "$window" 2>/dev/null || { wait "$window" && status=0 || status=$?; exit "$status"; }
  echo "the Lumaspire window did not get the keyboard ($(<"$work/focus")): click it before typing"
fi
# The window fills in the room it shared to last: said only when that is
# this run's room (not on a first run, nor when the usual port was taken).
remembered=""
waited timeout 20 /usr/bin/python3 "$root/scripts/lib/remembered_room.py" >"$work/remembered" 2>/dev/null &&
  read -r remembered <"$work/remembered" || true
filled=""
[[ "${remembered,,}" != "${address,,}" ]] || filled=" (the window fills in the room it shared to last)"
echo "type $address$filled and the code $code into the Lumaspire window and press Share; close the window to end"
wait "$window" && status=0 || status=$?
exit "$status"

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
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
if [[ "${LUMASPIRE_HEADLESS:-0}" == 1 || -z "${DISPLAY:-}" ]]; then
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
window=""
interrupted=0
cleanup() {
  trap '' INT TERM HUP  # a second Ctrl-C does not cut the ending short
  set +m  # no job notices while ending them
  # The window first, so the share says bye while the room still runs.
  end_first_then_rest "$window" 3 "${pids[@]}"
  end_crash_reporters "$work"
  room_summary
  stop_watching
  keep_logs
  rm -rf "$work"
}
trap cleanup EXIT
trap 'interrupted=1; exit 130' INT
trap 'interrupted=1; exit 143' TERM
trap 'interrupted=1; exit 129' HUP
watch_children "$work"

if [[ -z "${LUMASPIRE_SKIP_BUILD:-}" ]]; then
  # It may borrow the terminal for sudo's password prompt (scripts/deps.sh).
  LUMASPIRE_TERMINAL_OWNER=$$ bash "$root/scripts/build.sh" run &
  pids+=($!)
  watched $!
  wait "${pids[-1]}"
  pids=()
  unwatch_all
fi

for program in tools/room/room apps/client-ui/lumaspire; do
  if [[ ! -x "$build/$program" ]]; then
    echo "$program is not built" >&2
    exit 1
  fi
done

# A display that can't be opened gets no window: the headless form instead.
if ! display_opens; then
  no_display_line
  trap - EXIT
  cleanup
  trap - INT TERM HUP  # the headless form sets its own
  exec env -u DISPLAY "${outer_tmpdir[@]}" LUMASPIRE_SKIP_BUILD=1 bash "$root/scripts/share-headless.sh"
fi

keep_home_as_found
# The room's view is the whole screen, whatever the size of its page's window.
room_options=(--result "$work/result.json" --view "$screen")
if sound_server; then room_options+=(--audio); fi
start_room "${room_options[@]}"
echo "test room at $address shows code $code"
echo "its display page: $page"
open_page "$(page_place "$screen")"
echo "type $address (the window fills in the room it shared to last) and the code $code into the Lumaspire" \
  "window and press Share; close the window to end"
"$build/apps/client-ui/lumaspire" &
window=$!
pids+=("$window")
watched_first "$window"
wait "$window" && status=0 || status=$?
exit "$status"

#!/usr/bin/env bash
# The headless form of the main job (scripts/run.sh without a display, or
# with LUMASPIRE_HEADLESS=1):
# installs what is missing, builds, starts the bundled test room with its
# display page, opens the page (in the desktop's browser when there
# is a display, headless otherwise) and shares to it with tools/share: this
# machine's screen when there is a display, else a private Xvfb screen
# showing a moving test picture. Prints what the room decodes every few
# seconds until Ctrl-C, SIGINT or SIGTERM (or LUMASPIRE_RUN_SECONDS), then
# writes a screenshot of the display page and ends the share and everything
# else it started, within a few seconds.
set -euo pipefail
# Children in process groups of their own: Ctrl-C reaches only this script,
# which then ends the share before the room. Killed outright, the script
# leaves that to its watcher (scripts/lib/children.sh).
set -m
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/children.sh"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
work="$(mktemp -d)"
screenshot="${LUMASPIRE_SCREENSHOT:-$root/display.png}"
pids=()
share_pid=""
stop_all() {
  set +m  # no job notices while ending them
  # The share first, so it says bye while the room and its page still run;
  # then the rest together.
  end_first_then_rest "$share_pid" 5 "${pids[@]}"
  unwatch_all
  pids=()
  share_pid=""
}
trap 'stop_all; stop_watching; rm -rf "$work"' EXIT
# Interrupted while sharing, the share ends below; before that, at once.
interrupted=0
sharing=0
trap 'interrupted=1; ((sharing)) || exit 130' INT
trap 'interrupted=1; ((sharing)) || exit 143' TERM
watch_children

if [[ -z "${LUMASPIRE_SKIP_BUILD:-}" ]]; then
  bash "$root/scripts/build.sh" run &
  pids+=($!)
  watched $!
  wait "${pids[-1]}"
  pids=()
  unwatch_all
fi

room_program="$build/tools/room/room"
share_program="$build/tools/share/share"
for program in "$room_program" "$share_program"; do
  if [[ ! -x "$program" ]]; then
    echo "$program is not built" >&2
    exit 1
  fi
done

# What the room's page decodes, from its /status: one line.
status_line() {
  /usr/bin/python3 - "$1" <<'EOF'
import json, sys, urllib.request
try:
    status = json.load(urllib.request.urlopen(sys.argv[1] + "status", timeout=5))
except Exception as error:
    print(f"room: no status ({error})")
    sys.exit(0)
result = status.get("result")
if not status.get("session") or not result:
    print("room: waiting for the share")
else:
    print(f"room decodes: {result.get('status_line') or 'nothing yet'}; "
          f"{result.get('frames_decoded', 0)} frames decoded")
EOF
}

# The room, with a headless display of its own when nobody can look at one.
room_options=(--port 0 --result "$work/result.json")
# The room plays sound when there is a sound server to share it from.
if command -v pactl >/dev/null && pactl info >/dev/null 2>&1; then room_options+=(--audio); fi
[[ -n "${DISPLAY:-}" ]] || room_options+=(--headless-display)
"$room_program" "${room_options[@]}" >"$work/room.out" 2>"$work/room.log" &
pids+=($!)
watched $!
for _ in $(seq 1 100); do
  grep -q '^display ' "$work/room.out" && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/room.out")
code=$(sed -n 's/^code //p' "$work/room.out")
page=$(sed -n 's/^display //p' "$work/room.out")
if [[ -z "$page" ]]; then
  echo "the test room did not start:" >&2
  cat "$work/room.log" >&2
  exit 1
fi
echo "test room at $address shows code $code"
echo "its display page: $page (open it in any browser on this machine)"
if [[ -z "${DISPLAY:-}" ]]; then
  # The room refuses a share while no page is open, and a busy machine's
  # headless browser can take a while to open it: the page's snapshot stops
  # answering "503" once it is open.
  /usr/bin/python3 - "$page" <<'EOF' || echo "the display page did not open in 60 s; sharing anyway"
import sys, time, urllib.error, urllib.request
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        urllib.request.urlopen(sys.argv[1] + "snapshot.png", timeout=1).close()
        sys.exit(0)
    except urllib.error.HTTPError as error:
        if error.code != 503:
            sys.exit(0)
    except OSError:
        sys.exit(0)  # no quick answer: the open page is drawing its picture
    time.sleep(0.5)
sys.exit(1)
EOF
fi

share_options=("$address" --code "$code")
if [[ -n "${DISPLAY:-}" ]]; then
  echo "sharing this screen ($DISPLAY)"
  if command -v xdg-open >/dev/null; then xdg-open "$page" >/dev/null 2>&1 || true; fi
else
  # A private screen with a moving picture on it. Xvfb picks a free display
  # number itself and writes it once it takes connections: on a number another
  # server holds, the picture and the share would go to that server's screen.
  Xvfb -displayfd 3 -screen 0 1280x720x24 -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  watched "$xvfb"
  for _ in $(seq 150); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  number="$(head -n1 "$work/display")"
  if [[ -z "$number" ]] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "the private screen's X server (Xvfb) did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  screen=":$number"
  SDL_AUDIODRIVER=dummy DISPLAY="$screen" ffplay -loglevel quiet -an -noborder -left 0 -top 0 \
    -x 1280 -y 720 -f lavfi -i "testsrc2=size=1280x720:rate=30" >"$work/picture.log" 2>&1 &
  pids+=($!)
  watched $!
  export DISPLAY="$screen"
  echo "no display here: sharing a private screen ($screen) with a moving test picture"
fi

"$share_program" "${share_options[@]}" 2>"$work/share.log" &
share_pid=$!
pids+=("$share_pid")
watched_first "$share_pid"
sharing=1

seconds="${LUMASPIRE_RUN_SECONDS:-0}"
started=$SECONDS
while ((!interrupted)) && kill -0 "$share_pid" 2>/dev/null; do
  sleep 5 &
  sleeper=$!
  wait "$sleeper" || true
  if ((interrupted)); then
    kill "$sleeper" 2>/dev/null || true
    wait "$sleeper" 2>/dev/null || true
    break
  fi
  status_line "$page"
  if ((seconds > 0 && SECONDS - started >= seconds)); then break; fi
done

# The page's picture while the share still shows (a short wait for it when
# interrupted), then the share ends.
picture_wait=20
((!interrupted)) || picture_wait=3
/usr/bin/python3 - "$page" "$screenshot" "$picture_wait" <<'EOF' || true
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1] + "snapshot.png", timeout=float(sys.argv[3])) as picture:
    open(sys.argv[2], "wb").write(picture.read())
print(f"screenshot of the display page: {sys.argv[2]}")
EOF
if kill -0 "$share_pid" 2>/dev/null; then
  kill -INT "$share_pid"
  for _ in $(seq 50); do kill -0 "$share_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$share_pid" 2>/dev/null || true
  wait "$share_pid" && status=0 || status=$?
else
  wait "$share_pid" && status=0 || status=$?
  echo "the share ended by itself: $(tail -n 1 "$work/share.log")"
fi
stop_all
[[ -f "$work/result.json" ]] && echo "the room decoded: $(/usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["codec"], str(r["width"]) + "x" + str(r["height"]), r["frames_decoded"], "frames")' "$work/result.json")"
exit "$status"

# The run scripts' shared steps, sourced after children.sh by a script that
# sets root, build, work (its work folder) and pids (its children): the
# display check, the sound check, the test room on the same address every
# run, and its display page in a browser of the script's own.
source "$root/scripts/lib/sound.sh"

# The room listens here every run, so the room the Lumaspire window
# remembers from the last run is this run's room again.
room_port="${LUMASPIRE_ROOM_PORT:-47800}"

# display_opens: whether DISPLAY can be opened; sets screen to its size,
# WIDTHxHEIGHT.
display_opens() {
  screen=""
  [[ -n "${DISPLAY:-}" ]] || return 1
  waited timeout 10 /usr/bin/python3 "$root/scripts/lib/screen.py" >"$work/screen" 2>/dev/null || return 1
  read -r screen <"$work/screen" || true
  [[ -n "$screen" ]]
}

# no_display_line: what to say when DISPLAY is set but can't be opened.
no_display_line() {
  echo "can't open the display $DISPLAY (left over from an SSH session, or not this user's): sharing headless" \
    "instead, from a private screen; to use a desktop, run this in a terminal on it"
}

# browser_config: the settings folder for the browsers the script starts
# (its own and the room's headless one), in the work folder: Chromium's
# crash reporter keeps its files there, not in the person's home, and is
# found and ended by that name (end_crash_reporters).
browser_config() { echo "$work/browser-config"; }

# start_room OPTION...: starts the test room with its display page on
# 127.0.0.1:$room_port (another port when that one is taken, said in one
# line) and sets room_pid, address, code and page; exits when it can't.
start_room() {
  local port="$room_port" tries out
  while :; do
    : >"$work/room.out"  # there before the room's first line
    env "${room_sound[@]}" XDG_CONFIG_HOME="$(browser_config)" "$build/tools/room/room" --port "$port" --receiver page "$@" \
      >"$work/room.out" 2>"$work/room.log" &
    room_pid=$!
    pids+=("$room_pid")
    watched "$room_pid"
    # A busy machine's room takes its time: as long as it runs, two minutes at most.
    for ((tries = 0; tries < 1200; tries++)); do
      out="$(<"$work/room.out")"
      [[ "$out" != *$'\n'"display "* ]] || break
      kill -0 "$room_pid" 2>/dev/null || break
      nap 0.1
    done
    address=$(sed -n 's/^listening on //p' "$work/room.out")
    code=$(sed -n 's/^code //p' "$work/room.out")
    page=$(sed -n 's/^display //p' "$work/room.out")
    [[ -z "$page" ]] || break
    if [[ "$port" != 0 ]] && grep -q "^can't listen on .*:$port: " "$work/room.log"; then
      # Only the window form has a window that may remember the usual
      # address, and only settings that name it do.
      local remembered=""
      [[ "${run_form:-}" != window ]] ||
        remembered="$(timeout 20 /usr/bin/python3 "$root/scripts/lib/remembered_room.py" 2>/dev/null || true)"
      if [[ "${remembered,,}" == "127.0.0.1:$port" ]]; then
        echo "the room's port $port is taken ($(head -n1 "$work/room.log")): this run's room listens elsewhere," \
          "not at the 127.0.0.1:$port the Lumaspire window remembers; type the address below"
      else
        echo "the room's port $port is taken ($(head -n1 "$work/room.log")): this run's room listens on another" \
          "port, the one below"
      fi
      port=0
      continue
    fi
    if kill -0 "$room_pid" 2>/dev/null; then
      echo "the test room did not start: it gave no display page within 120 s; its log:" >&2
    else
      echo "the test room did not start: it ended before it gave its display page; its log:" >&2
    fi
    cat "$work/room.log" >&2
    exit 1
  done
}

# open_page GEOMETRY: shows the room's page in Chromium in the background,
# with a profile in the work folder and without the warning bar Chromium
# shows for --no-sandbox (which root needs); GEOMETRY is WxH+X+Y or empty.
# Sets browser_pid.
open_page() {
  local geometry="$1"
  local browser=(chromium --app="$page" --user-data-dir="$work/browser" --no-first-run --test-type
                 --disable-background-networking --use-fake-ui-for-media-stream
                 --allow-loopback-in-peer-connection --autoplay-policy=no-user-gesture-required)
  ((EUID != 0)) || browser+=(--no-sandbox)
  # On a Wayland desktop Chromium draws there itself, not through XWayland.
  [[ -z "${WAYLAND_DISPLAY:-}" ]] || browser+=(--ozone-platform-hint=auto)
  if [[ "$geometry" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
    browser+=(--window-size="${BASH_REMATCH[1]},${BASH_REMATCH[2]}"
              --window-position="${BASH_REMATCH[3]},${BASH_REMATCH[4]}")
  fi
  env "${room_sound[@]}" XDG_CONFIG_HOME="$(browser_config)" "${browser[@]}" >"$work/browser.log" 2>&1 &
  browser_pid=$!
  pids+=("$browser_pid")
  watched "$browser_pid"
}

# page_opened SECONDS: waits until the page is open in a browser; when it
# isn't, says so in one line with what to try, and fails.
page_opened() {
  local why said
  if waited /usr/bin/python3 "$root/scripts/lib/room_page.py" opened "$page" "$1" "${browser_pid:-0}" \
    >"$work/opened"; then
    return 0
  fi
  ((!interrupted)) || return 1
  why="$(<"$work/opened")"
  said="$(grep -v '^\s*$' "$work/browser.log" 2>/dev/null | tail -n 1)" || true
  echo "the display page did not open: ${why:-no answer}${said:+ (Chromium said: $said)}; open $page in a" \
    "browser on this machine and run this again, or share headless without a display: env -u DISPLAY bash scripts/run.sh" >&2
  return 1
}

# page_place SCREEN: where the page goes on a screen of SCREEN (WxH) beside
# the Lumaspire window, which opens 420x640 in its middle: the free width on
# the window's left, as WxH+X+Y; nothing when that is too narrow for a page.
page_place() {
  local gap=16 width height space
  [[ "$1" =~ ^([0-9]+)x([0-9]+)$ ]] || return 0
  width=${BASH_REMATCH[1]}
  height=${BASH_REMATCH[2]}
  space=$(((width - 420) / 2 - 2 * gap))
  ((space >= 320)) || return 0
  echo "${space}x$((height - 2 * gap))+$gap+$gap"
}

# room_summary [LOG]: what the room decoded in the share that ended last;
# LOG, the sharing program's, says whether sound was shared.
room_summary() {
  [[ ! -f "$work/result.json" ]] ||
    /usr/bin/python3 "$root/scripts/lib/room_page.py" summary "$work/result.json" "$@" || true
}

# keep_logs: with LUMASPIRE_LOGS=FOLDER, the run's logs (the room's, the
# share's, Chromium's, Xvfb's) are copied there before the work folder goes.
keep_logs() {
  [[ -n "${LUMASPIRE_LOGS:-}" ]] || return 0
  mkdir -p "$LUMASPIRE_LOGS" && cp "$work"/*.log "$LUMASPIRE_LOGS"/ 2>/dev/null || true
}

#!/usr/bin/env bash
# The main job: installs, builds, starts the bundled test room on 127.0.0.1
# (a code of its own, its display page as the receiver) and opens the
# Lumaspire window beside it; type the printed address and code into the
# window. Without a display the window opens on a private Xvfb and the room's
# page runs in headless Chromium; LUMASPIRE_HEADLESS=1 shares headless through
# tools/share instead of opening the window (scripts/share-headless.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
if [[ "${LUMASPIRE_HEADLESS:-0}" == 1 ]]; then
  exec bash "$root/scripts/share-headless.sh"
fi
[[ -n "${LUMASPIRE_SKIP_BUILD:-}" ]] || bash "$root/scripts/build.sh"

for program in tools/room/room apps/client-ui/lumaspire tools/share/share; do
  if [[ ! -x "$build/$program" ]]; then
    echo "$program is not built" >&2
    exit 1
  fi
done

pids=()
log="$(mktemp)"
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  rm -f "$log"
}
trap cleanup EXIT

room_args=(--port 0 --receiver page)
headless_page=0
if [[ -z "${DISPLAY:-}" ]]; then
  # A private X server: the screen that is shared and where the window opens.
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$number_file" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 150); do
    [[ -s "$number_file" ]] && break
    sleep 0.1
  done
  number=$(head -n1 "$number_file")
  rm -f "$number_file"
  [[ -n "$number" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  room_args+=(--headless-display)
  headless_page=1
  echo "no display: the window opens on a private X server, $DISPLAY"
fi

"$build/tools/room/room" "${room_args[@]}" >"$log" 2>&1 &
pids+=($!)
for _ in $(seq 1 150); do
  grep -q '^listening on ' "$log" && grep -q '^code ' "$log" && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$log" | head -n1)
code=$(sed -n 's/^code //p' "$log" | head -n1)
page=$(sed -n 's/^display //p' "$log" | head -n1)
if [[ -z "$address" || -z "$code" ]]; then
  cat "$log" >&2
  exit 1
fi
echo "test room at $address shows code $code"
[[ -n "$page" ]] && echo "its display page: $page"

if [[ "$headless_page" == 0 && -n "$page" ]] && command -v chromium >/dev/null; then
  chromium --app="$page" --user-data-dir="$(mktemp -d)" --no-first-run --disable-background-networking \
    --use-fake-ui-for-media-stream --allow-loopback-in-peer-connection >/dev/null 2>&1 &
  pids+=($!)
fi
echo "type $address and the code $code into the Lumaspire window; close the window to end"
"$build/apps/client-ui/lumaspire"

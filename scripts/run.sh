#!/usr/bin/env bash
# The main job: installs, builds and starts the bundled test room on
# 127.0.0.1 (a code of its own, its display page as the receiver).
# Without a display, or with LUMASPIRE_HEADLESS=1, it shares headless to the
# room's page and prints what the room decodes (scripts/share-headless.sh).
# With a display it opens the Lumaspire window beside the room's page; type
# the printed address and code into the window. Ctrl-C, SIGINT or SIGTERM to
# this script ends everything it started within a few seconds, and so does
# killing it outright (its watcher, scripts/lib/children.sh, does it then).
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
log="$(mktemp)"
profile=""
pids=()
window=""
cleanup() {
  set +m  # no job notices while ending them
  # The window first, so the share says bye while the room still runs.
  end_first_then_rest "$window" 3 "${pids[@]}"
  stop_watching
  rm -f "$log"
  [[ -z "$profile" ]] || rm -rf "$profile"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
watch_children

if [[ -z "${LUMASPIRE_SKIP_BUILD:-}" ]]; then
  bash "$root/scripts/build.sh" run &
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

"$build/tools/room/room" --port 0 --receiver page >"$log" 2>&1 &
pids+=($!)
watched $!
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

if [[ -n "$page" ]] && command -v chromium >/dev/null; then
  profile="$(mktemp -d)"
  browser=(chromium --app="$page" --user-data-dir="$profile" --no-first-run --disable-background-networking
           --use-fake-ui-for-media-stream --allow-loopback-in-peer-connection)
  # Chromium refuses to run as root with its sandbox.
  ((EUID != 0)) || browser+=(--no-sandbox)
  "${browser[@]}" >/dev/null 2>&1 &
  pids+=($!)
  watched $!
fi
echo "type $address and the code $code into the Lumaspire window; close the window to end"
"$build/apps/client-ui/lumaspire" &
window=$!
pids+=("$window")
watched_first "$window"
wait "$window" && status=0 || status=$?
exit "$status"

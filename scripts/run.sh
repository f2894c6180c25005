#!/usr/bin/env bash
# The main job, as far as the project has got: installs, builds, starts the
# bundled test room on 127.0.0.1 with a code it chooses, and pairs with it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"

if [[ ! -x "$build/tools/room/room" || ! -x "$build/tools/pair/pair" ]]; then
  echo "the test room and the pair tool are not built yet" >&2
  exit 1
fi

log="$(mktemp)"
"$build/tools/room/room" --port 0 >"$log" 2>&1 &
room_pid=$!
trap 'kill "$room_pid" 2>/dev/null || true; rm -f "$log"' EXIT

# The room prints "listening on <address>" and "code <digits>" once it is ready.
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$log" && grep -q '^code ' "$log" && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$log" | head -n1)
code=$(sed -n 's/^code //p' "$log" | head -n1)
echo "test room at $address shows code $code"
"$build/tools/pair/pair" "$address" "$code"

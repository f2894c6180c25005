#!/usr/bin/env bash
# Whole-share CPU: the share program sends the synthetic source (fitted into
# the room's 1920x1080 view: 1728x1080) at the normal preset (15 fps,
# 3000 kbps, VP8 cpu_used 8) to the test room with aiortc receiving, for each
# scenario; prints the share process's user+system CPU over the run in % of
# one core, and the "media" thread's own share: over the run and in its median
# second (with nothing to send, the static scenario's median second is the
# thread idle). Runs in a private network namespace with only loopback.
# Usage: whole_share.sh [seconds] [build dir]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/share/whole_share.sh [seconds] [build dir]
The share program's CPU per synthetic scenario: it shares each for SECONDS
(default 60) to the test room with aiortc receiving, in a private network
namespace, and prints the share process's CPU in % of one core and its
"media" thread's, over the run and in its median second.
Environment:
  SCENARIOS  the scenarios (default "static scroll video")
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 1 1 "$@"
seconds="${1:-60}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
if [[ "${LUMASPIRE_IN_NETNS:-}" != 1 ]]; then
  exec unshare -n env LUMASPIRE_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$seconds" "$build"
fi
ip link set lo up
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ticks="$(getconf CLK_TCK)"

# user+system ticks of a process or thread, from its stat line.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1"; }

for scenario in ${SCENARIOS:-static scroll video}; do
  "$build/tools/room/room" --port 0 --code 123456 --receiver aiortc --view 1920x1080 \
    > "$work/room.out" 2> "$work/room.log" &
  room=$!
  for _ in $(seq 100); do grep -q listening "$work/room.out" && break; sleep 0.1; done
  address="$(awk '/listening/ { print $3 }' "$work/room.out")"
  "$build/tools/share/share" "$address" --code 123456 --source synthetic --scenario "$scenario" \
    --fps 15 --bitrate-kbps 3000 --cpu-used 8 --audio off --seconds $((seconds + 15)) 2> "$work/share.log" &
  share=$!
  # Measure a window that starts once media is up and the first period passed.
  for _ in $(seq 300); do grep -q "media connected" "$work/share.log" && break; [[ -d /proc/$share ]] || break; sleep 0.1; done
  sleep 5
  if [[ ! -d /proc/$share ]]; then
    echo "$scenario: the share ended early:"; tail -5 "$work/share.log"; kill -INT "$room"; wait "$room" || true; continue
  fi
  media_stat="$(grep -l '^media$' /proc/$share/task/*/comm | head -1 | sed 's/comm$/stat/')"
  media_sched="${media_stat%stat}schedstat"
  p0="$(cpu_ticks /proc/$share/stat)"; m0="$(cpu_ticks "$media_stat")"; t0="$(date +%s.%N)"
  # The media thread's CPU second by second (schedstat counts nanoseconds):
  # its median second is the thread idle, between the frames it sends.
  : > "$work/media_seconds"
  last="$(awk '{ print $1 }' "$media_sched")"
  for _ in $(seq "$seconds"); do
    sleep 1
    now="$(awk '{ print $1 }' "$media_sched")"
    echo $((now - last)) >> "$work/media_seconds"; last="$now"
  done
  p1="$(cpu_ticks /proc/$share/stat)"; m1="$(cpu_ticks "$media_stat")"; t1="$(date +%s.%N)"
  wait "$share" || true
  kill -INT "$room"; wait "$room" || true
  awk -v s="$scenario" -v p=$((p1 - p0)) -v m=$((m1 - m0)) -v hz="$ticks" -v t0="$t0" -v t1="$t1" 'BEGIN {
    wall = t1 - t0; printf "%-7s share process %6.1f %% of one core, media thread %5.2f %%\n", s, 100 * p / hz / wall, 100 * m / hz / wall }'
  sort -n "$work/media_seconds" | awk '{ v[NR] = $1 } END { printf "        media thread, median second %.3f %% of one core\n", v[int((NR + 1) / 2)] / 1e7 }'
  grep "stats:" "$work/share.log" | tail -2 | sed 's/^/        /'
done

#!/usr/bin/env bash
# Footprint of a native share: the share program, with its default options
# (GPU conversion first, as a person's share starts), shares a private
# 1920x1080 Xvfb screen showing a moving test picture to the test room
# (aiortc receiving, view 1920x1080) for a while; prints the share process's
# peak resident size (VmHWM) and the most threads it ran at once, against the
# targets: at most 120 MB and 8 threads. Extra share options after the build
# folder (say --convert cpu) measure another form. Runs in a private network
# namespace with only loopback. Exits 1 when a target is missed.
# PICTURE=still leaves the screen unchanged after the first frame; KEEP_WORK=1
# keeps the logs.
# Usage: share_footprint.sh [seconds] [build dir] [share options...]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/share/share_footprint.sh [seconds] [build dir] [share option ...]
Peak resident size and most threads of a native share: the share program,
with its default options (or those given), shares a private 1920x1080 screen
with a moving test picture to the test room for SECONDS (default 30), in a
private network namespace, against the targets (120 MB, 8 threads); exits 1
when one is missed.
Environment:
  PICTURE=still  a screen unchanged after the first frame
  KEEP_WORK=1    keep the logs
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 1 1 "${@:1:2}"
seconds="${1:-30}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
extra=("${@:3}")
source "$(dirname "${BASH_SOURCE[0]}")/private_network.sh" "$seconds" "$build" "${extra[@]}"
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

# A private screen with a picture that keeps changing.
number_file="$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$number_file" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$number_file" ]] && break; sleep 0.1; done
[[ -s "$number_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$number_file")"
if [[ "${PICTURE:-moving}" != still ]] && command -v ffplay >/dev/null; then
  SDL_AUDIODRIVER=dummy ffplay -loglevel quiet -an -noborder -left 0 -top 0 -x 1920 -y 1080 \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30" >"$work/picture.log" 2>&1 &
  pids+=($!)
fi

"$build/tools/room/room" --port 0 --code 123456 --receiver aiortc --view 1920x1080 \
  >"$work/room.out" 2>"$work/room.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/room.out" && break; sleep 0.1; done
address="$(awk '/listening/ { print $3 }' "$work/room.out")"
[[ -n "$address" ]] || { echo "the test room did not start:" >&2; cat "$work/room.log" >&2; exit 1; }

"$build/tools/share/share" "$address" --code 123456 "${extra[@]}" 2>"$work/share.log" &
share=$!
pids+=($share)

# The thread count, sampled every 0.2 s while the share runs; the peak
# resident size is the kernel's high-water mark, read just before the end.
# It counts the screen grab's segment shared with the X server (RssShmem)
# like any other page the share touches.
threads=0
peak_kb=0
shared_kb=0
connected=0
deadline=$((SECONDS + seconds))
while ((SECONDS < deadline)) && [[ -r /proc/$share/status ]]; do
  now="$(awk '/^Threads:/ { print $2 }' /proc/$share/status 2>/dev/null || echo 0)"
  ((now > threads)) && threads=$now
  hwm="$(awk '/^VmHWM:/ { print $2 }' /proc/$share/status 2>/dev/null || echo 0)"
  ((hwm > peak_kb)) && peak_kb=$hwm
  shm="$(awk '/^RssShmem:/ { print $2 }' /proc/$share/status 2>/dev/null || echo 0)"
  ((shm > shared_kb)) && shared_kb=$shm
  ((connected)) || ! grep -q "media connected" "$work/share.log" || connected=1
  sleep 0.2
done
if [[ ! -r /proc/$share/status ]] || ((!connected)); then
  echo "the share did not run the whole time or never connected its media:" >&2
  tail -5 "$work/share.log" >&2
  exit 1
fi
kill -INT "$share"
wait "$share" || true

peak_mb=$(awk -v kb="$peak_kb" 'BEGIN { printf "%.1f", kb / 1024 }')
fallback="$(grep -m1 -o 'GPU conversion unavailable.*' "$work/share.log" || true)"
echo "share ${extra[*]:-(default options)}, ${seconds} s of a ${PICTURE:-moving} 1920x1080 screen"
[[ -z "$fallback" ]] || echo "$fallback"
shared_mb=$(awk -v kb="$shared_kb" 'BEGIN { printf "%.1f", kb / 1024 }')
echo "peak resident size ${peak_mb} MB (target at most 120 MB), of which shared with the X server at most ${shared_mb} MB"
echo "threads at most ${threads} (target at most 8)"
if ((peak_kb > 120 * 1024 || threads > 8)); then
  echo "target missed"
  exit 1
fi
echo "targets met"

#!/usr/bin/env bash
# Capture to first datagram on the wire, p50 and p99, at 15 and 30 fps: the
# share program sends the synthetic scroll scenario (fitted into the room's
# 1920x1080 view: 1728x1080, 3000 kbps, VP8 cpu_used 8) to the test room's
# display page in headless Chromium, which takes the abs-capture-time header
# extension (aiortc does not), while first_datagram.py reads each frame's
# capture stamp off its first packet as the kernel sends it. Runs in a
# private network namespace with only loopback.
# Usage: first_datagram.sh [seconds] [build dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage="$(cat <<'USAGE'
usage: bash bench/share/first_datagram.sh [seconds] [build dir]
Capture to first datagram on the wire, p50 and p99: the share program sends
the synthetic scroll scenario for SECONDS (default 30) at each frame rate to
the test room's display page in headless Chromium, in a private network
namespace.
Environment:
  FPS_LIST  the frame rates (default "15 30")
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 1 1 "$@"
seconds="${1:-30}"
build="${2:-$here/../../build}"
source "$(dirname "${BASH_SOURCE[0]}")/private_network.sh" "$seconds" "$build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for fps in ${FPS_LIST:-15 30}; do
  python3 "$here/first_datagram.py" > "$work/sniff.out" 2>&1 &
  sniffer=$!
  "$build/tools/room/room" --port 0 --code 123456 --receiver page --headless-display --view 1920x1080 \
    > "$work/room.out" 2> "$work/room.log" &
  room=$!
  for _ in $(seq 100); do grep -q listening "$work/room.out" && break; sleep 0.1; done
  for _ in $(seq 100); do grep -q sniffing "$work/sniff.out" && break; sleep 0.1; done
  address="$(awk '/listening/ { print $3 }' "$work/room.out")"
  "$build/tools/share/share" "$address" --code 123456 --source synthetic --scenario scroll \
    --fps "$fps" --bitrate-kbps 3000 --cpu-used 8 --audio off --seconds "$seconds" 2> "$work/share.log" || true
  kill -INT "$sniffer"; wait "$sniffer" || true
  kill -INT "$room"; wait "$room" || true
  awk -v fps="$fps" '/^frames/ { printf "%2d fps (frame interval %.1f ms): capture stamp to first datagram: %s\n", fps, 1000 / fps, $0 }' "$work/sniff.out"
  grep "stats:" "$work/share.log" | sed 's/^/        /'
done

# What comes before the stamp: drawing the synthetic frame and converting it.
"$build/bench/convert/bench_convert" --benchmark_filter='^(BM_ConvertFullFrame|synthetic/Scroll)$' \
  --benchmark_format=csv 2>/dev/null | awk -F, '/^"?(BM_ConvertFullFrame|synthetic\/Scroll)/ { sum += $3; parts = parts " " $1 "=" $3 }
  END { printf "before the stamp (drawn and converted, per frame): %.2f ms (%s )\n", sum, parts }'

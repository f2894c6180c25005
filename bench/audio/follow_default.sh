#!/usr/bin/env bash
# Following the default playback device against a private PulseAudio server:
# the gap of each kind of change (the new sink kept at a low latency, then
# idle), the private memory over many follows, two changes close together,
# and changes between formats 250 ms apart, idle and pulled at nice 10 beside
# 16 busy threads. The machine's own load comes on top: compare within a run.
# Usage: follow_default.sh [rounds] [follows] [tries] [switches] [build dir]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/audio/follow_default.sh [rounds] [follows] [tries] [switches] [build dir]
Following the default playback device against a private PulseAudio server:
the gap of each kind of change (ROUNDS, default 10), the private memory over
FOLLOWS follows (default 1000), two changes close together (TRIES, default
300), and changes between formats (SWITCHES, default 100), idle and beside
busy threads.
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 4 1 "$@"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bench="${5:-$here/../../build}/bench/audio/bench_follow_default"
"$bench" gaps "${1:-10}" kept
"$bench" gaps "${1:-10}"
"$bench" memory "${2:-1000}"
"$bench" close "${3:-300}"
"$bench" formats "${4:-100}"
"$bench" formats "${4:-100}" 250 16 10

#!/usr/bin/env bash
# Capture opens on a busy machine: 100 opens of the loopback capture from a
# thread at nice 10 beside 16 spinning threads, against a private PulseAudio
# server (failures with their texts, open times), then 10 opens on a server
# that never answers (each should cost about the 250 ms wait limit). The
# machine's own load comes on top: run it a few times and compare within a
# run.
# Usage: capture_open.sh [opens] [busy threads] [nice] [silent opens] [build dir]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/audio/capture_open.sh [opens] [busy threads] [nice] [silent opens] [build dir]
Capture opens on a busy machine: OPENS (default 100) opens of the loopback
capture from a thread at NICE (default 10) beside BUSY THREADS (default 16)
spinning threads, against a private PulseAudio server (failures with their
texts, open times), then SILENT OPENS (default 10) on a server that never
answers.
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 4 1 "$@"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${5:-$here/../../build}"
exec "$build/bench/audio/bench_capture_open" "${1:-100}" "${2:-16}" "${3:-10}" "${4:-10}"

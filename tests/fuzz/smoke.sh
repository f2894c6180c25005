#!/usr/bin/env bash
# Runs one fuzz target from its seeds for a few seconds, in a scratch corpus.
# A failing input is kept beside the program (artifacts/) and shown in hex.
# usage: smoke.sh <fuzz program> <seed folder> <seconds>
set -euo pipefail
program=$1 seeds=$2 seconds=$3
artifacts="$(dirname "$program")/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$program")
status=0
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/$name-" "$work" "$seeds" || status=$?
if ((status != 0)); then
  for f in "$artifacts/$name-"*; do
    [[ -f "$f" ]] && { echo "input $f:"; od -A x -t x1z -v "$f" | head -40; }
  done
fi
exit "$status"

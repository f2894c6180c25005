#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test command's few seconds: each
# named target (all when none is named) for the given seconds, one after the
# other, each with one process per core. The corpora grow in
# build-fuzz/corpus/<target> from run to run; failing inputs land in
# build-fuzz/artifacts/.
# usage: scripts/fuzz.sh [seconds per target, default 600] [target ...]
#   targets: frame message json stun rtcp sdp_answer room_address
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_FUZZ_DIR:-$root/build-fuzz}"
seconds="${1:-600}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(frame message json stun rtcp sdp_answer room_address)

bash "$root/scripts/deps.sh"
cmake -S "$root/tests/fuzz/targets" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" --parallel "$(nproc)"
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  echo "== $target: $seconds s" >&2
  (cd "$build" && "./${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -fork="$(nproc)" -ignore_crashes=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
     "corpus/$target" "$root/tests/fuzz/seeds/$target")
done
ls "$build/artifacts" | sed 's/^/failing input: /' >&2

#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test command's few seconds (its
# usage below says how).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMASPIRE_FUZZ_DIR:-$root/build-fuzz}"
all_targets=(frame message json stun rtcp sdp_answer room_address)
usage="$(cat <<USAGE
usage: bash scripts/fuzz.sh [seconds] [target ...]
Builds the libFuzzer targets with clang-16 (installing what is missing) into
build-fuzz/ and runs each named target (all when none is named) for the
given seconds (default 600), one after the other, each with one process per
core. The corpora grow in build-fuzz/corpus/TARGET from run to run; failing
inputs land in build-fuzz/artifacts/.
  targets: ${all_targets[*]}
Environment:
  LUMASPIRE_FUZZ_DIR=DIR  the build folder (default build-fuzz/)
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
seconds=600
if (($#)) && [[ "$1" =~ ^[0-9]+$ ]]; then
  # libFuzzer takes 0 seconds as no limit at all.
  ((10#$1 > 0)) || refuse "no seconds to fuzz for (libFuzzer would run without end): $1"
  seconds="$1"
  shift
fi
targets=("$@")
for target in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $target "* ]] || refuse "no fuzz target named $target"
done
((${#targets[@]})) || targets=("${all_targets[@]}")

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

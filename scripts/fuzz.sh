#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# from the seeds in fuzz/corpus/. A finding stops the script with the input
# that shows it, saved under build-test/fuzz/findings/.
#   NELVO_FUZZ_SECONDS=60   time per target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${NELVO_FUZZ_SECONDS:-60}
build=build-test/fuzz
targets=(repair_reference repair_twice options_masks)

echo "== fuzz (${seconds} s per target)"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELVO_FUZZ=ON -DNELVO_TESTS=OFF \
  -DNELVO_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/findings"
pids=()
for target in "${targets[@]}"; do
  # What a run learns goes to a corpus of the build's own; the seeds in the
  # repository are only read.
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" \
    "$build/corpus/$target" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done

# One outcome a line per target, for the test command's summary.
mkdir -p "$build/results"
outcomes=$build/results/fuzz.txt
: >"$outcomes"
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz_$target: nothing found in ${runs:-?} inputs"
    echo "passed fuzz_$target" >>"$outcomes"
  else
    failed=1
    echo "fuzz_$target: FOUND A FAULT"
    echo "failed fuzz_$target: a finding, see $build/findings/" >>"$outcomes"
    tail -n 40 "$build/$target.log"
  fi
done
exit $failed

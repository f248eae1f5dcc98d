#!/usr/bin/env bash
# The whole test suite: installs what it needs, checks the layout of the code,
# then builds and tests nelvo natively (and makes the Debian package), under
# AddressSanitizer and UBSan, under ThreadSanitizer, fuzzed for a minute per
# target, and as nelvo.exe under Wine. Every stage runs even when one before
# it failed; the summary at the end gives each stage's passed, failed and
# skipped cases and the reason for each skip, and the exit status is 1 when
# anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
jobs=$(nproc)
stages=(format linux sanitizers tsan fuzz windows)

# Runs a stage with its results in build-test/NAME/results: its exit status
# and its length in seconds there, beside what its runners wrote (see
# scripts/test_summary.py).
stage() {  # name, command...
  local name=$1; shift
  local results=build-test/$name/results
  rm -rf "$results"
  mkdir -p "$results"
  local start=$SECONDS
  set +e
  (set -e; "$@")
  local status=$?
  set -e
  echo "$status" >"$results/status"
  echo $((SECONDS - start)) >"$results/seconds"
}

format() {
  echo "== format"
  local results=build-test/format/results files=() bad
  mapfile -d '' files < <(find cli support repair platform tests fuzz bench \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
  if clang-format --dry-run -Werror "${files[@]}" 2>"$results/clang-format.log"; then
    bad=""
  else
    cat "$results/clang-format.log"
    bad=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' "$results/clang-format.log" | sort -u)
  fi
  local file failed=0
  for file in "${files[@]}"; do
    if grep -qxF "$file" <<<"$bad"; then
      echo "failed $file: not clang-formatted"
      failed=1
    else
      echo "passed $file"
    fi
  done >"$results/format.txt"
  return $failed
}

run_suite() {  # name, cmake options... [-- ctest options...]
  local name=$1; shift
  local build=build-test/$name options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  if [ $# -gt 0 ]; then shift; fi
  echo "== $name"
  cmake -S . -B "$build" -G Ninja -DNELVO_WERROR=ON "${options[@]}" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" \
    --output-junit "$top/$build/results/ctest.xml"
}

# Any report fails the run that made it (its status 66, its report on
# standard error); the suppressions say why in their file. build-and-repair
# makes a plain build of its own, which the stages before have tested.
tsan() {
  export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
  TSAN_OPTIONS+=":suppressions=$top/tests/sanitizers/tsan.supp"
  run_suite tsan -DCMAKE_BUILD_TYPE=Debug -DNELVO_SANITIZE=thread \
    -- -E '^build-and-repair$'
}

linux() {
  run_suite linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
  local build=build-test/linux
  rm -f "$build"/nelvo_*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  python3 scripts/check_package.py deb "$(ls "$build"/nelvo_*.deb)" |
    tee "$build/results/packages.txt"
}

stage format format
stage linux linux
stage sanitizers run_suite sanitizers -DCMAKE_BUILD_TYPE=Debug \
  -DNELVO_SANITIZE=address,undefined
stage tsan tsan
stage fuzz bash scripts/fuzz.sh
if [ "${NELVO_WINDOWS:-1}" != 0 ]; then
  stage windows bash scripts/test-windows.sh
else
  rm -rf build-test/windows/results
  mkdir -p build-test/windows/results
  echo "skipped: NELVO_WINDOWS=0" >build-test/windows/results/status
fi

python3 scripts/test_summary.py build-test "${stages[@]}"

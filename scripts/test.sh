#!/usr/bin/env bash
# The whole test suite: installs what it needs, checks the layout of the code,
# then builds and tests nelvo natively, under AddressSanitizer and UBSan,
# fuzzed for a minute per target, and as nelvo.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {  # name, cmake options...
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build-test/$name" -G Ninja -DNELVO_WERROR=ON "$@" >/dev/null
  cmake --build "build-test/$name" -j "$jobs"
  ctest --test-dir "build-test/$name" --output-on-failure -j "$jobs"
}

echo "== format"
find cli support repair platform tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

run_suite linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite sanitizers -DCMAKE_BUILD_TYPE=Debug -DNELVO_SANITIZE=address,undefined
bash scripts/fuzz.sh
if [ "${NELVO_WINDOWS:-1}" != 0 ]; then
  bash scripts/test-windows.sh
fi

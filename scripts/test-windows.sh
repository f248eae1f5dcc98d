#!/usr/bin/env bash
# nelvo.exe and nelvo-check.exe: cross-built with mingw-w64, then the unit
# tests and the whole end-to-end suite run under Wine, in a Wine prefix of the
# build's own. Makes the release ZIP (one folder: both exes, README.txt and
# LICENSE.txt) and checks what it holds. Run by scripts/test.sh; on its own:
#   bash scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=build-test/windows

bash scripts/install-deps.sh
jobs=$(nproc)

echo "== windows (mingw-w64, under Wine)"
# The faults the cases inject by preloading a library into Wine itself: a
# Linux library, built with the host's compiler.
mkdir -p "$build/host"
c++ -std=c++17 -O1 -Wall -Wextra -Werror -shared -fPIC -o "$build/host/libnelvo_faults.so" \
  tests/faults/*.cpp -ldl
cmake -S . -B "$build" -G Ninja -DNELVO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNELVO_HOST_FAULTS="$top/$build/host/libnelvo_faults.so" \
  --toolchain "$top/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"

# Wine, headless and quiet: UTF-8 names (a C locale drops their high bit), no
# Mono or Gecko installer prompts, no debugger writing crash dumps to stdout.
export WINEPREFIX="$top/$build/wineprefix"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# One persistent server, and the services it keeps, for the whole suite: a
# cold Wine start takes seconds, a warm one a twentieth of that. A server
# left by an earlier run of this prefix makes way for it.
mkdir -p "$WINEPREFIX"
wineserver --kill 2>/dev/null || true
wineserver --wait 2>/dev/null || true
# The server stays after this script has started it and says what it meets
# on standard error ("file_set_error() can't map error" for a Linux error
# Windows has no code for, as the cases provoke): to a log, not the test
# command's output.
wineserver --persistent </dev/null >>"$build/wineserver.log" 2>&1
stop_wine() { wineserver --kill 2>/dev/null || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
# The services start here, with no pipe of a test to hold open.
wine cmd /c exit >/dev/null 2>&1

# Results for the test command's summary: ctest's, the end-to-end cases'
# own (written by the e2e case) and the package's.
mkdir -p "$build/results"
status=0
# Under load Wine now and then fails to start a test's program at all (it
# ends at once, with nothing printed): a test that fails is run once more,
# and one that fails twice fails the stage.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 \
  --output-junit "$top/$build/results/ctest.xml" || status=$?

rm -f "$build"/nelvo-*-windows-x64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
python3 scripts/check_package.py zip "$(ls "$build"/nelvo-*-windows-x64.zip)" |
  tee "$build/results/packages.txt" || status=1
exit $status

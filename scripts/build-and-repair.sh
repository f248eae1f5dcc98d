#!/usr/bin/env bash
# Builds nelvo and runs it in the folder given, with any nelvo options after it:
#   bash scripts/build-and-repair.sh ~/docs -t
set -euo pipefail
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: bash scripts/build-and-repair.sh FOLDER [nelvo options]" >&2
  exit 2
fi
folder=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
NELVO_DEPS=build bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DNELVO_TESTS=OFF >/dev/null
cmake --build "$top/build-release" --target nelvo -j "$(nproc)" >/dev/null
cd "$folder"
exec "$top/build-release/nelvo" "$@"

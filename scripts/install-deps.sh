#!/usr/bin/env bash
# Installs what building and testing nelvo needs, where it is missing.
# Debian packages only; safe to run again.
set -euo pipefail

# NELVO_DEPS=build: just what building nelvo takes.
if [ "${NELVO_DEPS:-all}" = build ]; then
  want=(cmake make g++)
else
  want=(cmake make ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev
        googletest python3 util-linux dpkg-dev file strace)
  if [ "${NELVO_WINDOWS:-1}" != 0 ]; then
    want+=(g++-mingw-w64-x86-64-posix wine wine64)
  fi
fi

missing=()
for package in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

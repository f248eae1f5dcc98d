#!/usr/bin/env bash
# Installs what building and testing nelvo needs, where it is missing.
# Debian packages only; safe to run again.
set -euo pipefail

# NELVO_DEPS=build: just what building nelvo takes. NELVO_DEPS=bench: what
# the benchmark takes (bench/README.md): the build, and the programs it times
# beside nelvo. The default is everything: the build, the tests and the
# benchmark.
bench=(cmake make ninja-build g++ python3 perl ripgrep)
if [ "${NELVO_DEPS:-all}" = build ]; then
  want=(cmake make g++)
elif [ "${NELVO_DEPS:-all}" = bench ]; then
  want=("${bench[@]}")
else
  want=(cmake make ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev
        googletest python3 util-linux e2fsprogs xfsprogs btrfs-progs mount dpkg-dev
        file strace lintian pre-commit git fuse3 ntfs-3g exfat-fuse exfatprogs
        sshfs openssh-server "${bench[@]}")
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

# Another install running (an unattended upgrade on a fresh machine, say)
# holds the package manager's locks: wait for it instead of failing. dpkg's
# lock is waited for by apt itself; the package lists' lock is not, so a
# refusal that names a lock is tried again.
apt_get() {
  local said tries=0
  until said=$($sudo env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1 >/dev/null); do
    if ! grep -qi 'lock' <<<"$said" || [ $((tries += 1)) -gt 120 ]; then
      echo "$said" >&2
      return 1
    fi
    [ "$tries" -eq 1 ] && echo "waiting for the package manager's lock"
    sleep 5
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"

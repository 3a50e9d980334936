#!/usr/bin/env bash
# Installs the Debian packages that are missing. `install-deps.sh run` installs only what building
# and running the program needs; without an argument it adds what the tests, benchmarks, fuzzing
# and packaging need.
set -euo pipefail
packages=(cmake ninja-build g++ ccache qt6-base-dev libgtest-dev libgmock-dev
          rsync xvfb xauth x11vnc)
if [ "${1:-all}" != run ]; then
  packages+=(x11-utils xdotool imagemagick python3-pyftpdlib libbenchmark-dev hyperfine curl time
             clang libclang-rt-14-dev dpkg-dev exfat-fuse exfatprogs ntfs-3g dosfstools
             dbus-daemon dbus-bin dunst systemd clang-format
             openssh-server openssh-client util-linux mount sshfs)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"

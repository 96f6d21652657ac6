#!/usr/bin/env bash
# Installs the Debian packages kivo needs to build and test. Quiet and quick when all are present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libsodium-dev libicu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libsecret-1-dev gnome-keyring dbus-daemon dbus-bin
  iproute2 util-linux libc-bin
  qt6-base-dev qt6-svg-dev libgl-dev libavahi-client-dev avahi-daemon avahi-utils libqrencode-dev
  fonts-lato xvfb xauth trayer xdotool x11-utils zbar-tools python3-dbusmock imagemagick libglib2.0-bin
  python3-pyatspi at-spi2-core
  pkexec passwd libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

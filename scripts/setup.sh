#!/usr/bin/env bash
# Installs the Debian packages kivo needs. Quiet and quick when all are present.
#
#   scripts/setup.sh          everything: building and running kivo, its tests and benchmarks
#   scripts/setup.sh --run    only what building and running kivo needs (scripts/run.sh)
set -euo pipefail

# Building kivo (cmake -DKIVO_TESTS=OFF) and running it: the LAN discovery needs avahi-daemon, the
# website helper's setup runs through pkexec and its install creates a group with groupadd (passwd).
run_packages=(
  build-essential g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libsodium-dev libicu-dev
  libsecret-1-dev
  qt6-base-dev qt6-svg-dev libgl-dev libavahi-client-dev libqrencode-dev libxcb1-dev
  fonts-lato
  avahi-daemon pkexec passwd
)
# The tests, benchmarks, fuzz targets, gallery and the private services the tests start.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  gnome-keyring dbus-daemon dbus-bin
  iproute2 util-linux libc-bin
  # real .deb packages installed in a private mount namespace, on an ext4 image of its own
  dpkg mount e2fsprogs
  avahi-utils
  xvfb xauth trayer xdotool x11-utils zbar-tools python3-dbusmock imagemagick libglib2.0-bin
  python3-pyatspi at-spi2-core
  libx11-dev
)

case "${1:-}" in
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --run) packages=("${run_packages[@]}") ;;
  *)
    echo "usage: $0 [--run]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo drops the environment, so the setting goes on apt-get's own command line: debconf then asks
# nothing and shows no dialog.
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
echo "setup: installing ${missing[*]}"
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and packaging need.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config file dpkg-dev tzdata desktop-file-utils
  lintian appstream
  libssl-dev libargon2-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  libre2-dev qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core fonts-urw-base35 nlohmann-json3-dev
  python3 python3-argon2 python3-cryptography
  xvfb xauth xdotool x11-xkb-utils libxcb1-dev dbus-daemon
  librsvg2-bin fonts-noto-color-emoji qt6-wayland sway wtype at-spi2-core python3-pyatspi
  time syncthing
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2

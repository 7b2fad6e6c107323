#!/usr/bin/env bash
# Installs the Debian 12 packages Vellicor builds, runs and tests with. Quick when all are present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang-format
  qt6-base-dev libqt6svg6 libgl-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcmark-dev
  libsecret-1-dev libglib2.0-dev libatspi2.0-dev at-spi2-core libatk-adaptor
  libx11-dev libx11-xcb-dev libxtst-dev libxfixes-dev libxi-dev libxcb-damage0-dev appstream dpkg-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev libxcb-xfixes0-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils openbox dbus dbus-x11 libglib2.0-bin gnome-keyring libsecret-tools
  xdotool xclip trayer mousepad xterm fonts-dejavu-core python3-gi gir1.2-gtk-4.0
  libreoffice-writer libreoffice-impress libreoffice-calc libreoffice-gtk3 firefox-esr chromium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# install-deps.sh [--tests]
# Installs the Debian 12 packages Vellicor needs to build and run; with --tests also the test
# desktop (Xvfb, openbox, a keyring, a tray), the programs the tests drive and the test and
# benchmark libraries. One dpkg-query answers for every package, so with everything present it
# takes a moment.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++
  qt6-base-dev libqt6svg6 libgl-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcmark-dev
  libsecret-1-dev libglib2.0-dev libatspi2.0-dev at-spi2-core libatk-adaptor
  libx11-dev libx11-xcb-dev libxtst-dev libxfixes-dev libxi-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev libxcb-xfixes0-dev
)
test_packages=(
  clang-format libxcb-damage0-dev appstream dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils openbox dbus dbus-x11 libglib2.0-bin gnome-keyring libsecret-tools
  xdotool xclip trayer mousepad xterm fonts-dejavu-core python3-gi gir1.2-gtk-4.0 copyq
  libreoffice-writer libreoffice-impress libreoffice-calc libreoffice-gtk3 firefox-esr chromium
)

case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# Names dpkg does not know are simply absent from the answer.
declare -A installed=()
while read -r name status; do
  [[ $status == installed ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs the Debian packages Quillet needs to build, test and run.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed only when something has to be installed. Further package names
# given as arguments are installed too (scripts/screenshot.sh needs a panel).
# python3 runs the start-up and memory harnesses of bench/.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  liblua5.4-dev libicu-dev libglib2.0-dev libjson-glib-dev libplist-dev libboost-dev
  libgdk-pixbuf-2.0-dev libcurl4-openssl-dev libxml2-dev libgtk-3-dev
  libdbusmenu-glib-dev libx11-dev libxtst-dev libxi-dev libxrandr-dev libxkbcommon-dev
  libatspi2.0-dev at-spi2-core
  xvfb xauth dbus openbox fonts-dejavu-core desktop-file-utils shared-mime-info
  libwebkit2gtk-4.1-dev libpoppler-glib-dev
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good sound-theme-freedesktop
  libgtest-dev libgmock-dev libbenchmark-dev python3
  clang-format clang-tidy
  # A real notification server for the notification tests.
  dunst
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

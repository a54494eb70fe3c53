#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libexpected-dev libcpp-httplib-dev libsimdjson-dev
  libsoup-3.0-dev glib-networking nettle-dev libssl-dev libgtest-dev libgmock-dev
  libsodium-dev libarchive-dev minisign libglib2.0-dev openssl
  libvips-dev libheif-dev libbrotli-dev brotli
  libicu-dev
  libpng-dev
  libyaml-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libnotify-dev
  xvfb xauth dbus dbus-x11 at-spi2-core xdotool
  fonts-noto-cjk python3 file xdg-user-dirs
  fonts-noto-color-emoji fonts-symbola
  ffmpeg
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the project needs: to build and run the app
# (what ./scripts/start.sh asks for), and with --test also what the test
# suites need (./scripts/test.sh). Idempotent and non-interactive: packages
# already present are skipped.
set -euo pipefail

# Building the app: compilers, build tools and the libraries' headers.
BUILD=(
  build-essential cmake ninja-build pkg-config ca-certificates
  nlohmann-json3-dev libexpected-dev libsimdjson-dev
  libsoup-3.0-dev nettle-dev libglib2.0-dev
  libsodium-dev libarchive-dev
  libvips-dev libheif-dev libbrotli-dev
  libicu-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
)
# Running it: TLS for the web view and the app, the session and
# accessibility buses, fonts with CJK glyphs and emoji, the pictures folder's
# name, voice entry and the outside Python scripts.
RUN=(
  glib-networking
  dbus dbus-x11 at-spi2-core
  fonts-noto-cjk fonts-noto-color-emoji fonts-symbola
  xdg-user-dirs ffmpeg python3
)
# Testing it: the unit-test framework, the HTTPS fakes, the YAML reader of
# the vault checks, the signing and certificate tools the update tests use,
# the sanitizer and fuzz builds (clang), the end-to-end tests (web driver,
# virtual display, window tools) and a few tools the test scripts call.
TEST=(
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev libyaml-dev
  minisign openssl
  clang libclang-rt-14-dev
  webkit2gtk-driver xvfb xauth xdotool x11-utils
  git brotli file
)

PACKAGES=("${BUILD[@]}" "${RUN[@]}")
case "${1:-}" in
  --test) PACKAGES+=("${TEST[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--test]" >&2; exit 64 ;;
esac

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

#!/usr/bin/env bash
# Installs what is missing, builds and starts VeskOS.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ -x build/veskshots-app ]; then
  exec build/veskshots-app "$@"
fi
# Until the desktop host is built, start shows the settings through the headless tool.
exec build/vesk-invoke get_app_config

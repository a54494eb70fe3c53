#!/usr/bin/env bash
# Installs what is missing, builds and starts VeskOS.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Only what the app needs: the app, the headless tool, the stand-ins and the
# photo bridge; the test suites and benchmarks stay off. It builds in build/
# like ./scripts/build.sh (which builds everything, for developers) and
# ./scripts/test.sh: switching between them only reconfigures, since no
# option here changes how the app's own files are compiled.
./scripts/build.sh -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
if [ -x build/veskshots-app ]; then
  exec build/veskshots-app "$@"
fi
# Until the desktop host is built, start shows the settings through the headless tool.
exec build/vesk-invoke get_app_config

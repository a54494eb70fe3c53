#!/usr/bin/env bash
# End-to-end tests of the real app (build/veskshots-app, built beforehand)
# through WebKitWebDriver under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/veskshots-app ]; then
  echo "e2e: build/veskshots-app is missing; build first (./scripts/build.sh)" >&2
  exit 1
fi
cd tests/e2e
npm ci --no-audit --no-fund --loglevel=error
export VESK_BUILD_DIR="$PWD/../../build"
xvfb-run -a -s "-screen 0 1600x1000x24" npm test

#!/usr/bin/env bash
# Web UI: clean install from the lock file, production build into ui/dist, Vitest suite.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npm ci --no-audit --no-fund
npm run build
npx vitest run

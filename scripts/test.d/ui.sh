#!/usr/bin/env bash
# Web UI: the Vitest suite (scripts/build.sh has already installed from the
# lock file and built ui/dist).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npx vitest run

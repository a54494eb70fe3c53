#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit suites,
# the same suites under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the front-end and end-to-end suites when present.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}

echo "== build"
./scripts/build.sh
echo "== unit tests"
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== sanitizer build (ASan + UBSan)"
SKIP_UI=1 BUILD_DIR=build-asan BUILD_TYPE=Debug ./scripts/build.sh -DVESK_SANITIZE=ON -DVESK_BUILD_HOST=OFF
echo "== unit tests under sanitizers"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
echo "== all tests passed"

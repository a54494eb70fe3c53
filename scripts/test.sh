#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit suites
# under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded ones under
# ThreadSanitizer, and the front-end, end-to-end, crash and fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
JOBS=${JOBS:-$(nproc)}

# The app as users get it, for the end-to-end tests and crash trials. The unit
# suites are compiled once, in the sanitizer build below: on two cores a
# second compilation of every suite costs more than the rest of the run.
echo "== build"
./scripts/build.sh -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF

# One clang build serves both the unit suites under sanitizers and the fuzz
# targets (scripts/test.d/fuzz.sh runs them from here). It compiles every
# source of the project, the desktop host's included, and a warning in any of
# them fails it (the thread-sanitizer build below does the same with gcc's
# optimising warnings); the app's own build keeps its flags, so switching
# between start.sh and this script compiles nothing again.
echo "== sanitizer build (ASan + UBSan, clang, with the fuzz targets)"
CC=clang CXX=clang++ SKIP_UI=1 BUILD_DIR=build-asan BUILD_TYPE=Debug ./scripts/build.sh \
  -DVESK_SANITIZE=ON -DVESK_FUZZ=ON -DVESK_BUILD_HOST=ON -DVESK_BUILD_BENCH=OFF -DVESK_WERROR=ON
echo "== unit tests under sanitizers"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# The suites whose code starts threads (dispatcher, HTTP, classification run,
# vault and automatic filing, photo fill, state-file locks, file watches) under ThreadSanitizer.
TSAN_SUITES="commands http classifyrun vaultapply pipeline photos lib platform"
echo "== thread sanitizer build"
SKIP_UI=1 BUILD_DIR=build-tsan BUILD_TYPE=RelWithDebInfo TARGETS="vesk-invoke $(printf 'test_%s ' $TSAN_SUITES)" \
  ./scripts/build.sh -DVESK_TSAN=ON -DVESK_BUILD_HOST=OFF -DVESK_BUILD_BENCH=OFF -DVESK_WERROR=ON
echo "== unit tests under the thread sanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -R "^($(echo $TSAN_SUITES | tr ' ' '|'))\$"

export FUZZ_BUILD_DIR=build-asan FUZZ_SECONDS=${FUZZ_SECONDS:-10}
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
echo "== all tests passed"

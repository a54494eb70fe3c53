#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# short smoke time, starting from its seed corpus in fuzz/corpus.
# FUZZ_SECONDS sets the time per target (default 30), FUZZ_TARGETS a
# space-separated subset (default: all). A finding stops the script with the
# crashing input saved in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_EACH=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-4}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # Needed for ccache to cache sources built with precompiled headers.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The test script names its sanitizer build (clang, with the fuzz targets)
# in FUZZ_BUILD_DIR; run on its own, build-fuzz/ gets an optimised build of
# only the targets and what they link (the photo bridge's shared library,
# for one, is not needed).
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
if [ "$BUILD" = build-fuzz ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
    -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_HOST=OFF >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target fuzz
TARGETS=${FUZZ_TARGETS:-$(cd fuzz && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
mkdir -p build-fuzz/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in $TARGETS; do
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  echo "-- $t (${SECONDS_EACH}s)"
  # The working corpus grows across runs; the seeds are read but never written.
  # The code under test logs to standard error; -close_fd_mask=2 drops that
  # and keeps libFuzzer's and the sanitizers' reports.
  "$BUILD/${t}_fuzz" "$work" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/${t}-" \
    2>"build-fuzz/$t.log" || { tail -n 60 "build-fuzz/$t.log"; exit 1; }
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "build-fuzz/$t.log" || true
done

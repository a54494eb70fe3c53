#!/usr/bin/env bash
# Crash consistency of filing, moving, deleting, importing, vault switching
# and the video run: the headless tool killed at random moments, then run
# again (a modest number of trials here; see the README for a long run).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 tests/crash/crash_trials.py --trials "${CRASH_TRIALS:-20}" --jobs "${CRASH_JOBS:-2}" --op apply,switch,video
python3 tests/crash/crash_trials.py --trials "${CRASH_FEW_TRIALS:-5}" --jobs "${CRASH_JOBS:-2}" \
  --op change,soft,relink,import

#!/usr/bin/env python3
"""The video run over 600 new links against one over 150.

Each round makes a fresh HOME whose links file holds N new links and times
`vesk-invoke video_inbox_process_native` over it, against local fakes of the
transcription service and of the model that answer at once (the crash
trials' fakes). The two sizes take turns, so a busy moment of the machine
falls on both; the medians count. The goal is at most 4.4 times (linear).
Exits 1 when it is missed.

    python3 bench/video_bench.py [--small 150] [--large 600] [--rounds 3] [--build build]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests/crash"))
import crash_trials  # noqa: E402


def one_run(build, count):
    home = Path(tempfile.mkdtemp(prefix="vesk-video-bench-"))
    try:
        crash_trials.VIDEO_LINKS = count
        crash_trials.setup_video(home, None)
        argv = crash_trials.invoke_argv(build, "video_inbox_process_native", {})
        t0 = time.monotonic()
        r = subprocess.run(argv, env=crash_trials.video_env(home), capture_output=True, text=True, timeout=3600)
        took = time.monotonic() - t0
        if r.returncode != 0 or f'"ok":{count},' not in r.stdout:
            sys.exit(f"{count} links: the run failed: {r.stdout} {r.stderr}")
        return took
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--small", type=int, default=150)
    ap.add_argument("--large", type=int, default=600)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", default=str(ROOT / "build"))
    a = ap.parse_args()
    build = Path(a.build).resolve()
    crash_trials.VIDEO_SERVICES = crash_trials.VideoServices(hold=0)
    small, large = [], []
    for _ in range(a.rounds):
        small.append(one_run(build, a.small))
        large.append(one_run(build, a.large))
    ts, tl = statistics.median(small), statistics.median(large)
    ratio = tl / ts
    print(f"{a.small} new links: median {ts:.2f} s ({ts / a.small * 1000:.1f} ms per link)")
    print(f"{a.large} new links: median {tl:.2f} s ({tl / a.large * 1000:.1f} ms per link), "
          f"{ratio:.2f}x the {a.small} time (goal <= 4.4x)")
    return 0 if ratio <= 4.4 else 1


if __name__ == "__main__":
    sys.exit(main())

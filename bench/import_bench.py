#!/usr/bin/env python3
"""Folder import against `sha256sum` + `cp` of the same files.

Makes N screenshots (PNG signature, then random bytes: nothing compresses or
repeats) in a folder, then times, in alternating rounds, the reference
(`sha256sum` of every file, then `cp` of every file into a fresh folder) and
`vesk-invoke scan_folders_now` over the folder with a fresh HOME each round
(a fresh process, so every file is read, digested and copied). Prints the
medians and their ratio; the goal is at most 1.0. Exits 1 when it is missed.

    python3 bench/import_bench.py [--count 1000] [--kib 300] [--rounds 5] [--build build]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_files(folder, count, kib):
    os.makedirs(folder)
    past = time.time() - 60
    for i in range(count):
        path = os.path.join(folder, "Screenshot %04d.png" % i)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + os.urandom(kib * 1024 - 8))
        os.utime(path, (past, past))


def timed(argv, **kw):
    t0 = time.monotonic()
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE, **kw).stdout
    return time.monotonic() - t0, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--kib", type=int, default=300)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    a = ap.parse_args()
    invoke = os.path.abspath(os.path.join(a.build, "vesk-invoke"))
    work = tempfile.mkdtemp(prefix="vesk-import-bench-")
    try:
        shots = os.path.join(work, "shots")
        make_files(shots, a.count, a.kib)
        files = sorted(os.path.join(shots, n) for n in os.listdir(shots))
        refs, ours = [], []
        for r in range(a.rounds):
            dest = os.path.join(work, "cp-%d" % r)
            os.makedirs(dest)
            t0 = time.monotonic()
            subprocess.run(["sha256sum", *files], check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cp", *files, dest], check=True)
            refs.append(time.monotonic() - t0)
            shutil.rmtree(dest)

            home = os.path.join(work, "home-%d" % r)
            os.makedirs(home)
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share",
                       XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache")
            took, out = timed([invoke, "scan_folders_now", json.dumps({"folders": [shots]})], env=env)
            summary = json.loads(out)
            if summary["imported"] != a.count:
                sys.exit("expected %d imported, got %s" % (a.count, summary))
            ours.append(took)
            shutil.rmtree(home)
            print("round %d: sha256sum + cp %.3f s, scan_folders_now %.3f s" % (r + 1, refs[-1], ours[-1]))
        ref, our = statistics.median(refs), statistics.median(ours)
        ratio = our / ref
        print("%d files of %d KiB: sha256sum + cp median %.3f s, scan_folders_now median %.3f s, ratio %.2f (goal <= 1.0)"
              % (a.count, a.kib, ref, our, ratio))
        return 0 if ratio <= 1.0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Start and idle memory of the app against a bare WebKitGTK window.

Runs, on one Xvfb server and in alternating rounds, the bare window
(build/bench/bare-window: one static page) and the app (build/veskshots-app
with a fresh, onboarded HOME, so the desktop home with its cards comes up),
once per rendering mode asked for. The bare window of each mode draws with
the rendering settings the app uses in that mode (on a machine without a GPU:
no accelerated compositing, no WebGL); one more bare window keeps WebKit's
default settings, for reference. For each run:

- start: seconds from starting the program until its text is on the screen:
  the screen is read about twenty times a second and counts as painted once
  it holds more than 1,000 dark pixels (the home's cards, the static page's
  headings; the app's window buttons alone are about 150);
- memory: after --idle seconds more, the proportional set size (PSS) summed
  over the program and every process below it (web, network, sandbox);
- idle CPU: the processor time those processes used during that wait.

Every program runs inside one session bus of the benchmark's own, as in a
desktop session (the app's single-instance check asks it; without a bus the
check would start a bus of its own on every launch, which no desktop user
sees).

Prints the medians and the ratios to the bare window with the same settings
and to the one with WebKit's defaults. The goals, in the automatically chosen
mode against the bare window with the same settings: start at most 1.5x,
memory at most 1.2x; exits 1 when one is missed.

    python3 bench/start_bench.py [--rounds 5] [--idle 8] [--modes auto,gpu] [--build DIR]

Modes: "auto" is what the app chooses on this machine; "gpu" and "software"
force the web view settings of that kind (VESKOS_RENDERING), for the app and
its bare window alike.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1280, 880
DARK_PIXELS = 1000


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads the X screen and counts its dark pixels."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            sys.exit("cannot open display " + display)
        self.root = self.x.XDefaultRootWindow(self.dpy)
        # Green channel below 70: dark text on the light pages.
        self.table = bytes(1 if b < 70 else 0 for b in range(256))

    def dark_pixels(self):
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, 2)  # ZPixmap
        try:
            i = img.contents
            data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        finally:
            self.x.XFree(img.contents.data)
            self.x.XFree(img)
        return data[1::4].translate(self.table).count(1)  # 32-bit pixels, blue-green-red-pad


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-wr",
                             "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        display += chunk
    os.close(r)
    return xvfb, ":" + display.decode().strip()


def start_session_bus():
    """A session bus for the whole run, as a desktop session has; its address."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        sys.exit("dbus-daemon did not start")
    return bus, address


def children_of():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(pid))
    return kids


def tree(root):
    kids, out, todo = children_of(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime
    except (OSError, IndexError, ValueError):
        return 0.0


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(screen, argv, env, idle, timeout=120):
    if screen.dark_pixels() >= DARK_PIXELS:
        sys.exit("the screen is not clear before the start")
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        painted = None
        while painted is None:
            seen = time.monotonic() - t0
            if seen > timeout or p.poll() is not None:
                raise RuntimeError("%s: nothing painted within %d s" % (argv[0], timeout))
            if screen.dark_pixels() >= DARK_PIXELS:
                painted = seen
            else:
                time.sleep(0.02)
        busy0 = sum(cpu_seconds(q) for q in tree(p.pid))
        time.sleep(idle)
        pids = tree(p.pid)
        busy = (sum(cpu_seconds(q) for q in pids) - busy0) / idle
        names = set()
        for q in pids:
            try:
                with open("/proc/%d/comm" % q) as f:
                    names.add(f.read().strip())
            except OSError:
                pass
        memory = sum(pss_kib(q) for q in pids) / 1024
        return painted, memory, busy, sorted(names)
    finally:
        # The program's own session: it and the helpers it started.
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        # The window is gone before the next start is timed.
        end = time.monotonic() + 10
        while screen.dark_pixels() >= DARK_PIXELS and time.monotonic() < end:
            time.sleep(0.05)


def fresh_env(work, display, extra, bus_address=None):
    home = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(home, ".veskshots"))
    with open(os.path.join(home, ".veskshots", "config.json"), "w") as f:
        json.dump({"user_name": "Vesk", "onboarded": True}, f)
    env = dict(os.environ, HOME=home, DISPLAY=display, NO_AT_BRIDGE="1",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               XDG_CONFIG_HOME=home + "/.config", XDG_RUNTIME_DIR=home + "/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    for k in ("VESKOS_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    if bus_address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    env.update(extra)
    return env


START_GOAL, MEMORY_GOAL = 1.5, 1.2
DEFAULTS = "bare window, WebKit defaults"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--idle", type=float, default=8)
    ap.add_argument("--modes", default="auto")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    bare = build + "/bench/bare-window"
    # (name, argv, environment, the bare window it is compared with)
    subjects = [(DEFAULTS, [bare, "--webkit-defaults"], {}, None)]
    for mode in a.modes.split(","):
        extra = {} if mode == "auto" else {"VESKOS_RENDERING": mode}
        subjects.append(("bare window (%s)" % mode, [bare], extra, None))
        subjects.append(("app (%s)" % mode, [build + "/veskshots-app"], extra, "bare window (%s)" % mode))
    xvfb, display = start_xvfb()
    bus, bus_address = start_session_bus()
    screen = Screen(display)
    work = tempfile.mkdtemp(prefix="vesk-start-bench-")
    results = {name: ([], [], []) for name, _, _, _ in subjects}
    try:
        for r in range(a.rounds):
            for name, argv, extra, _ in subjects:
                painted, memory, busy, names = run_once(screen, argv, fresh_env(work, display, extra, bus_address),
                                                        a.idle)
                for series, value in zip(results[name], (painted, memory, busy)):
                    series.append(value)
                print("round %d, %-28s painted %6.2f s, idle PSS %6.1f MB, idle CPU %4.0f %%  (%s)"
                      % (r + 1, name, painted, memory, busy * 100, " ".join(names)), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        bus.terminate()
        bus.wait()
        shutil.rmtree(work, ignore_errors=True)
    medians = {name: [statistics.median(x) for x in series] for name, series in results.items()}
    dt, dm, _ = medians[DEFAULTS]
    met = True
    for name, _, _, ref in subjects:
        t, m, c = medians[name]
        line = "%-28s start median %5.2f s, idle PSS median %4.0f MB, idle CPU %3.0f %%" % (name, t, m, c * 100)
        if ref:
            rt, rm, _ = medians[ref]
            line += "; vs the same settings %.2fx and %.2fx" % (t / rt, m / rm)
            line += ", vs WebKit defaults %.2fx and %.2fx" % (t / dt, m / dm)
            if name == "app (auto)":
                met = t / rt <= START_GOAL and m / rm <= MEMORY_GOAL
        print(line)
    print("goals (automatic mode, vs the bare window with the same settings: start <= %.1fx, memory <= %.1fx): %s"
          % (START_GOAL, MEMORY_GOAL, "met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

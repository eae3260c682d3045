#!/usr/bin/env python3
"""Soak test of the viewer: drives orrelin with random input in an X server for a given time.

    soak.py SECONDS BINARY [--points N] [--seed S] [--log FILE]

The X server is the one named by DISPLAY. The viewer runs on N random points (4000 by default) in a
scratch directory, which is its working directory (where it writes its figures and captures) and is
removed at the end. Random actions: pointer moves, drags of the probe, of the slider (to both ends
and past them, so also width 0) and of the boundaries between the bands, popup menus with every entry
(every weight type, every projection count, line and quadratic on and off, the frame rate, Snapshot
and Video, whose console questions the soak answers on the viewer's standard input), window sizes
from 1 x 1 to 1200 x 1000, every key of the viewer (c, d, r, the figures e and E, the snapshot s) and
keys that do nothing, double clicks, wheel and side buttons. The run ends with Escape or Quit, chosen
at random, just after a last figure was asked for: the viewer must end with status 0 and write it.

Every figure and capture must be reported as written ("Wrote to file: ..."; "Couldn't" fails the
run) within HANG_SECONDS of the next check, and must read back: SVG through Python's XML parser, PDF,
BMP and JPEG by their headers and ends. Checked files are deleted, so that a long run does not fill
the disk.

The warm-up first visits the extremes (largest and smallest window, every menu entry, the slider at
both ends), then goes on at random. Every few seconds the viewer must answer: a resize to a new size must be reported on standard output
within HANG_SECONDS. Memory (VmRSS from /proc) is sampled throughout. The run fails on a crash (the
viewer ends), a hang (no answer in time), anything on standard error, or resident memory at the end
more than a bound (see GROWTH_MB_LONG) above its highest value in the warm-up. A summary is printed at the
end: actions by kind, memory first, after warm-up, highest and last, crashes and hangs.
"""

import argparse
import collections
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

# A resize must be reported within this time; slower builds (sanitizers) may ask for more.
HANG_SECONDS = float(os.environ.get("SOAK_HANG_SECONDS", "5"))
CHECK_EVERY = 4.0      # seconds between two answer checks
SAMPLE_EVERY = 2.0     # seconds between two memory samples
# Allowed growth of resident memory after the warm-up. Memory rises to a plateau over the first minute
# or two of random input (window-sized buffers at the largest size seen, the allocator's per-thread
# pools of the fit and rendering threads) and stays there: 16 MB for runs of five minutes or more,
# whose warm-up reaches the plateau, 48 MB for shorter ones, which still catch a leak of a megabyte a
# second. AddressSanitizer's quarantine of freed memory alone grows by up to 256 MB, so a sanitizer
# build asks for a bound of its own (SOAK_GROWTH_MB).
LONG_RUN_SECONDS = 300
GROWTH_MB_LONG, GROWTH_MB_SHORT = 16.0, 48.0
XDOTOOL_SECONDS = 10   # bound of every xdotool call


class Failure(Exception):
    pass


def xdotool(*args, check=True):
    try:
        result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                                timeout=XDOTOOL_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure("xdotool %s did not answer within %d s" % (" ".join(map(str, args)), XDOTOOL_SECONDS))
    if check and result.returncode != 0:
        raise Failure("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
    return result.stdout


def visible_windows(name):
    out = xdotool("search", "--onlyvisible", "--name", "^%s$" % name, check=False)
    return [line for line in out.split() if line]


def geometry(window):
    values = {}
    for line in xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    return values


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


class Viewer:
    def __init__(self, binary, points_file, workdir):
        self.stdout_path = os.path.join(workdir, "stdout.txt")
        self.stderr_path = os.path.join(workdir, "stderr.txt")
        before = set(visible_windows("Orrelin"))
        self.stdout = open(self.stdout_path, "wb")
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([binary, points_file], cwd=workdir, stdin=subprocess.PIPE,
                                        stdout=self.stdout, stderr=self.stderr)
        deadline = time.time() + 60
        self.window = None
        while time.time() < deadline and self.window is None:
            self.ensure_running()
            new = [w for w in visible_windows("Orrelin") if w not in before]
            if new:
                self.window = new[0]
            else:
                time.sleep(0.2)
        if self.window is None:
            raise Failure("the window did not appear within 60 s")
        xdotool("windowmove", "--sync", self.window, 0, 0)
        self.width, self.height = 500, 500
        self.wait_for_output("500 500\n", 30)

    def output(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1")

    def errors(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def ensure_running(self):
        status = self.process.poll()
        if status is not None:
            raise Failure("the viewer ended with status %d; stderr: %r" % (status, self.errors()[-2000:]))

    def wait_for_output(self, text, seconds):
        start = time.time()
        while time.time() - start < seconds:
            self.ensure_running()
            if self.output().endswith(text) or ("\n" + text) in self.output()[-4096:]:
                return time.time() - start
            time.sleep(0.02)
        raise Failure("hang: %r not printed within %.1f s" % (text.strip(), seconds))

    def answer(self, prompt, count, line):
        """Waits for the `count`-th console prompt `prompt` and answers it with `line`."""
        start = time.time()
        while self.output().count(prompt) < count:
            self.ensure_running()
            if time.time() - start > HANG_SECONDS:
                raise Failure("hang: the prompt %r did not come within %.0f s" % (prompt, HANG_SECONDS))
            time.sleep(0.02)
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def resize(self, width, height):
        xdotool("windowsize", self.window, width, height)
        self.width, self.height = width, height

    def wait_for_exit(self, seconds):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure("hang: the viewer did not end within %.0f s" % seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stdout.close()
        self.stderr.close()


def check_file(path):
    """Raises Failure unless the file at `path` reads back as the kind its name says."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Failure("%s was reported written but cannot be read: %s" % (os.path.basename(path), e))
    name = os.path.basename(path)
    if name.endswith(".svg"):
        try:
            root = ET.fromstring(data)
        except ET.ParseError as e:
            raise Failure("%s is no valid XML: %s" % (name, e))
        if not root.tag.endswith("svg"):
            raise Failure("%s is no SVG document: %s" % (name, root.tag))
    elif name.endswith(".pdf"):
        if not data.startswith(b"%PDF-") or b"%%EOF" not in data[-32:]:
            raise Failure("%s is no complete PDF file" % name)
    elif name.endswith(".bmp"):
        if data[:2] != b"BM" or int.from_bytes(data[2:6], "little") != len(data):
            raise Failure("%s is no complete BMP file" % name)
    elif name.endswith(".jpg"):
        if data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
            raise Failure("%s is no complete JPEG file" % name)


class Driver:
    """Random actions on the viewer's window, which sits at the screen's top-left corner."""

    def __init__(self, viewer, rng):
        self.viewer = viewer
        self.rng = rng
        self.counts = collections.Counter()
        self.asked = collections.Counter()  # files asked for, by kind (see FILE_KINDS)
        self.read_upto = 0  # standard output up to here has been checked
        self.snapshots = 0  # console dialogues started (their "Header: " prompts)
        self.videos = 0  # of them, videos (their "Frames: " prompts)

    # Positions: framework (origin bottom-left) to screen.
    def screen(self, x, y):
        return int(round(x)), int(round(self.viewer.height - y))

    def bands(self):
        h = self.viewer.height
        return {"slider": (0.0, 0.05 * h), "graph": (0.05 * h, 0.15 * h), "panel": (0.15 * h, h)}

    def panel_centre(self):
        low, high = self.bands()["panel"]
        return self.viewer.width / 2.0, (low + high) / 2.0

    def random_point(self, margin=0):
        w, h = self.viewer.width, self.viewer.height
        return self.rng.uniform(-margin, w + margin), self.rng.uniform(-margin, h + margin)

    def move_to(self, x, y):
        sx, sy = self.screen(x, y)
        xdotool("mousemove", max(sx, 0), max(sy, 0))

    def drag(self, start, end, button=1, steps=6):
        sx, sy = self.screen(*start)
        command = ["mousemove", max(sx, 0), max(sy, 0), "mousedown", button, "sleep", "0.02"]
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i / steps
            y = start[1] + (end[1] - start[1]) * i / steps
            px, py = self.screen(x, y)
            command += ["mousemove", max(px, 0), max(py, 0), "sleep", "0.01"]
        command += ["mouseup", button]
        xdotool(*command)

    # --- Actions -----------------------------------------------------------------------------------

    def move(self):
        self.move_to(*self.random_point())

    def drag_probe(self):
        if self.rng.random() < 0.5:
            self.move_to(*self.panel_centre())
            xdotool("key", "r")  # back at the centre, where the drag starts
            time.sleep(0.05)
        start = self.panel_centre()
        end = self.random_point(margin=200 if self.rng.random() < 0.2 else 0)
        self.drag(start, end)

    def drag_slider(self):
        low, high = self.bands()["slider"]
        y = (low + high) / 2
        start = (self.rng.uniform(0, self.viewer.width), y)
        ends = [-50, 0, self.viewer.width, self.viewer.width + 50, self.rng.uniform(0, self.viewer.width)]
        self.drag(start, (self.rng.choice(ends), y + self.rng.uniform(-20, 20)))

    def drag_boundary(self):
        bands = self.bands()
        y = self.rng.choice([bands["slider"][1], bands["graph"][1]])
        x = self.rng.uniform(5, max(self.viewer.width - 5, 6))
        self.drag((x, y), (x, self.rng.uniform(-30, self.viewer.height + 30)))

    # Popup paths: (entry of the popup, then entries of the sub-menus). Snapshot (2) and Video (3) are
    # answered on the console; Quit (4) ends the run.
    MENU_PATHS = ([(0, 0, 0), (0, 0, 1), (0, 1, 0), (0, 1, 1)] + [(0, 2, i) for i in range(9)] +
                  [(0, 3, i) for i in range(7)] + [(1, 0), (1, 1), (2,), (3,)])
    SNAPSHOT, VIDEO, QUIT = (2,), (3,), (4,)

    def menu(self):
        self.menu_path(self.rng.choice(self.MENU_PATHS))

    def menu_path(self, path):
        if self.viewer.width < 20 or self.viewer.height < 20:
            self.viewer.resize(500, 500)
            self.viewer.wait_for_output("500 500\n", HANG_SECONDS)
        x, y = self.rng.uniform(5, self.viewer.width - 5), self.rng.uniform(5, self.viewer.height - 5)
        self.move_to(x + 1, y)
        self.move_to(x, y)  # a passive motion attaches the popup
        time.sleep(0.05)
        known = set(visible_windows("freeglut menu"))
        xdotool("click", 3)
        for level, entry in enumerate(path):
            menu = None
            deadline = time.time() + HANG_SECONDS
            while menu is None and time.time() < deadline:
                new = [w for w in visible_windows("freeglut menu") if w not in known]
                if new:
                    menu = new[0]
                else:
                    time.sleep(0.05)
            if menu is None:
                raise Failure("hang: menu level %d did not open" % level)
            known.add(menu)
            g = geometry(menu)
            mx, my = g["X"] + g["WIDTH"] // 2, g["Y"] + 2 + 25 * entry + 12
            xdotool("mousemove", "--sync", mx, my, "sleep", "0.05", "mousemove", mx + 1, my, "sleep", "0.05")
        xdotool("click", 1)
        if path == self.QUIT:
            return
        if path in (self.SNAPSHOT, self.VIDEO):
            # The dialogue holds the event loop, popup included, until it is answered.
            self.snapshots += 1
            header = "soak_%d" % self.snapshots
            self.viewer.answer("Header: ", self.snapshots, header)
            if path == self.SNAPSHOT:
                self.asked["snapshot"] += 1
            else:
                frames = self.rng.randint(1, 3)
                self.videos += 1
                self.viewer.answer("Frames: ", self.videos, str(frames))
                self.asked["video"] += frames
        deadline = time.time() + HANG_SECONDS
        while visible_windows("freeglut menu"):
            if time.time() > deadline:
                xdotool("key", "Escape_L", check=False)
                raise Failure("hang: the popup stayed open")
            time.sleep(0.05)
        self.counts["menu %s" % "/".join(map(str, path))] += 1

    def resize(self):
        sizes = [(1, 1), (1, 1000), (1200, 1), (1200, 1000), (2, 3), (500, 500)]
        if self.rng.random() < 0.5:
            w, h = self.rng.choice(sizes)
        else:
            w, h = self.rng.randint(1, 1200), self.rng.randint(1, 1000)
        self.viewer.resize(w, h)

    def key(self):
        # Keys that change the view or do nothing; the window under the pointer has the keyboard.
        self.move_to(*self.random_point())
        xdotool("key", self.rng.choice(["c", "d", "r", "a", "z", "1", "space", "Up", "Left", "F1", "Home",
                                        "shift+r"]))

    # The keys that write files, with the kind of file each asks for.
    FILE_KEYS = {"e": "svg", "E": "pdf", "s": "bmp"}

    def file_key(self, key=None):
        """A figure or snapshot key, with the pointer inside the window whatever its size."""
        key = key or self.rng.choice(sorted(self.FILE_KEYS))
        xdotool("mousemove", self.viewer.width // 2, self.viewer.height // 2, "key", key)
        self.asked[self.FILE_KEYS[key]] += 1
        self.counts["key %s" % key] += 1

    def double_click(self):
        self.move_to(*self.random_point())
        xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def other_buttons(self):
        self.move_to(*self.random_point())
        xdotool("click", self.rng.choice([2, 4, 5, 6, 7, 8, 9]))

    def shift_click(self):
        self.move_to(*self.random_point())
        xdotool("keydown", "shift", "click", 1, "keyup", "shift")

    ACTIONS = [("move", 20), ("drag_probe", 15), ("drag_slider", 10), ("drag_boundary", 6), ("menu", 12),
               ("resize", 8), ("key", 8), ("file_key", 3), ("double_click", 5), ("other_buttons", 4),
               ("shift_click", 3)]

    # What standard output reports for each kind of file asked for.
    FILE_KINDS = {"svg": r"Wrote to file: (orrelin_\d{3,}\.svg)\n", "pdf": r"Wrote to file: (orrelin_\d{3,}\.pdf)\n",
                  "bmp": r"Wrote to file: (orrelin_\d{3,}\.bmp)\n", "snapshot": r"Wrote to file: (soak_\d+\.bmp)\n",
                  "video": r"(soak_\d+_\d{3,}\.jpg)\n"}

    def check_files(self, seconds=HANG_SECONDS, delete=True):
        """Every file asked for must be reported as written within `seconds` (figures are written in
        the background) and read back; checked files are deleted."""
        deadline = time.time() + seconds
        while True:
            out = self.viewer.output()
            if "Couldn't" in out:
                line = out[out.index("Couldn't"):].splitlines()[0]
                raise Failure("a file could not be written: %r" % line)
            reported = {kind: re.findall(pattern, out) for kind, pattern in self.FILE_KINDS.items()}
            missing = {k: self.asked[k] - len(v) for k, v in reported.items() if len(v) < self.asked[k]}
            if not missing:
                break
            if time.time() > deadline:
                raise Failure("hang: files asked for were not reported written within %.0f s: %s" %
                              (seconds, missing))
            time.sleep(0.05)
        for kind, pattern in self.FILE_KINDS.items():
            for match in re.finditer(pattern, out[self.read_upto:]):
                path = os.path.join(os.path.dirname(self.viewer.stdout_path), match.group(1))
                check_file(path)
                if delete:
                    os.remove(path)
                self.counts["checked %s" % kind] += 1
        self.read_upto = len(out)

    def finish(self):
        """Asks for a last figure and ends the viewer at once, with Escape or Quit: it must end with
        status 0 and have written the figure."""
        if self.viewer.width < 20 or self.viewer.height < 20:
            self.viewer.resize(500, 500)
            self.viewer.wait_for_output("500 500\n", HANG_SECONDS)
        self.file_key(self.rng.choice(["e", "E"]))
        if self.rng.random() < 0.5:
            self.menu_path(self.QUIT)
            self.counts["menu 4"] += 1
        else:
            xdotool("mousemove", self.viewer.width // 2, self.viewer.height // 2, "key", "Escape")
            self.counts["key Escape"] += 1
        status = self.viewer.wait_for_exit(HANG_SECONDS)
        if status != 0:
            raise Failure("the viewer ended with status %d" % status)
        self.check_files(seconds=0)

    def visit_extremes(self):
        """The warm-up's fixed part: the largest and smallest windows, every menu entry, the slider at
        both ends. Memory that grows to a high-water mark (window-sized buffers, the allocator's pools)
        reaches it here, so that later growth means growth without bound."""
        for w, h in [(1200, 1000), (1, 1), (1200, 1), (1, 1000), (1200, 1000)]:
            self.viewer.resize(w, h)
            self.viewer.wait_for_output("%d %d\n" % (w, h), HANG_SECONDS)
        self.viewer.resize(500, 500)
        self.viewer.wait_for_output("500 500\n", HANG_SECONDS)
        for path in self.MENU_PATHS:
            self.menu_path(path)
        for key in ("c", "d", "c", "e", "E", "s", "c", "d"):  # curve, field, off; diagnostics on, off
            if key in self.FILE_KEYS:
                self.file_key(key)
            else:
                xdotool("mousemove", self.viewer.width // 2, self.viewer.height // 2, "key", key)
                time.sleep(0.5)
        self.check_files()
        for end in (-50, self.viewer.width + 50, -50):
            low, high = self.bands()["slider"]
            self.drag((self.viewer.width / 2, (low + high) / 2), (end, (low + high) / 2))

    def act(self):
        names = [n for n, _ in self.ACTIONS]
        weights = [w for _, w in self.ACTIONS]
        name = self.rng.choices(names, weights)[0]
        getattr(self, name)()
        if name not in ("menu", "file_key"):
            self.counts[name] += 1

    def check_answer(self):
        """A resize to a new size must be reported in time; returns the seconds it took."""
        while True:
            w, h = self.rng.randint(200, 900), self.rng.randint(200, 900)
            if (w, h) != (self.viewer.width, self.viewer.height):
                break
        before = len(self.viewer.output())
        self.viewer.resize(w, h)
        start = time.time()
        while time.time() - start < HANG_SECONDS:
            self.viewer.ensure_running()
            if ("%d %d\n" % (w, h)) in self.viewer.output()[before:]:
                return time.time() - start
            time.sleep(0.02)
        raise Failure("hang: the resize to %d x %d was not reported within %.0f s" % (w, h, HANG_SECONDS))


def write_points(path, count, rng):
    with open(path, "w") as f:
        for i in range(count):
            t = i / max(count - 1, 1) * 10.0
            f.write("%.6f %.6f\n" % (t + rng.gauss(0, 0.05), (t - 5) ** 2 / 5 + rng.gauss(0, 0.2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", type=float)
    parser.add_argument("binary")
    parser.add_argument("--points", type=int, default=4000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    # The warm-up: the fixed visit of the extremes, then random input up to this time.
    warmup = min(max(30.0, args.seconds * 0.2), 120.0)
    print("soak: %.0f s, %d points, seed %d, warm-up %.0f s, display %s" %
          (args.seconds, args.points, seed, warmup, os.environ.get("DISPLAY")), flush=True)

    with tempfile.TemporaryDirectory(prefix="orrelin-soak-") as workdir:
        points_file = os.path.join(workdir, "points.txt")
        write_points(points_file, args.points, rng)
        viewer = Viewer(os.path.abspath(args.binary), points_file, workdir)
        driver = Driver(viewer, rng)
        start = time.time()
        samples = []  # (seconds since start, MB)
        answers = []
        failure = None
        next_check = start + CHECK_EVERY
        actions = 0
        sampling = threading.Event()

        def sample():  # memory every SAMPLE_EVERY seconds, whatever the driver is doing
            while not sampling.wait(SAMPLE_EVERY if samples else 0):
                mb = rss_mb(viewer.process.pid)
                if mb is not None:
                    samples.append((time.time() - start, mb))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        try:
            driver.visit_extremes()
            while time.time() - start < args.seconds:
                now = time.time()
                if now >= next_check:
                    answers.append(driver.check_answer())
                    driver.check_files()
                    next_check = time.time() + CHECK_EVERY
                driver.act()
                actions += 1
                viewer.ensure_running()
                if viewer.errors():
                    raise Failure("standard error: %r" % viewer.errors()[-2000:])
            answers.append(driver.check_answer())
            mb = rss_mb(viewer.process.pid)
            if mb is not None:
                samples.append((time.time() - start, mb))
            sampling.set()
            sampler.join()
            driver.finish()
        except Failure as e:
            failure = str(e)
        finally:
            sampling.set()
            sampler.join()
            errors = viewer.errors()
            viewer.stop()
        if failure is None and errors:
            failure = "standard error: %r" % errors[-2000:]

    elapsed = time.time() - start
    print("soak: %d actions in %.0f s (seed %d)" % (actions, elapsed, seed))
    for name, count in sorted(driver.counts.items()):
        print("  %-22s %d" % (name, count))
    if answers:
        print("answers to a resize: %d, slowest %.2f s" % (len(answers), max(answers)))
    growth = 0.0
    if samples:
        warm = [mb for t, mb in samples if t <= warmup] or [samples[0][1]]
        peak_warm = max(warm)
        last = samples[-1][1]
        growth = last - peak_warm
        print("memory (VmRSS): first %.1f MB at %.0f s, highest in warm-up %.1f MB, highest %.1f MB, "
              "last %.1f MB at %.0f s" % (samples[0][1], samples[0][0], peak_warm, max(mb for _, mb in samples),
                                          last, samples[-1][0]))
        step = max(1, len(samples) // 12)
        print("  samples: " + ", ".join("%.0fs %.1f" % s for s in samples[::step]))
    crashed = failure is not None and "ended with status" in failure
    hung = failure is not None and failure.startswith("hang")
    print("crashes: %d, hangs: %d" % (int(crashed), int(hung)))
    bound = float(os.environ.get("SOAK_GROWTH_MB", GROWTH_MB_LONG if args.seconds >= LONG_RUN_SECONDS
                                 else GROWTH_MB_SHORT))
    if failure is None and samples and elapsed > warmup and growth > bound:
        failure = "memory grew by %.1f MB after the warm-up (bound %.0f MB)" % (growth, bound)
    if failure:
        print("soak: FAILED: " + failure)
        return 1
    print("soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

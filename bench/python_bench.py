#!/usr/bin/python3
"""orrelin.project from Python against the engine's projectAll from C++ on the same points, in one run.

The points: a noisy closed curve r = 1 + 0.1 cos 5t of N points in random order, the width chosen so
that about 30 points lie within one width of a point (as bench/mls_tool_bench.sh). Both sides build
the engine and project every point three steps on all cores; orrelin.project also orients the
normals and fills its numpy arrays. The runs alternate, REPEATS of each, and the fastest of each
counts (other work on the machine only ever adds time).

    bench/python_bench.py [--points N] [--repeats R] [--build build/release]
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent


def cloud(n):
    t = np.linspace(0, 2 * np.pi, 100001)
    r = 1 + 0.1 * np.cos(5 * t)
    length = np.sum(np.hypot(np.diff(r * np.cos(t)), np.diff(r * np.sin(t))))
    width = 15 * length / n
    rng = np.random.default_rng(1)
    t = rng.uniform(0, 2 * np.pi, n)
    r = 1 + 0.1 * np.cos(5 * t) + 0.25 * width * rng.standard_normal(n)
    return np.column_stack([r * np.cos(t), r * np.sin(t)]), width


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--points", type=int, default=1000000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--build", default=str(ROOT / "build/release"), help="build folder with both targets")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    timer = build / "bench/orrelin_project_all_timer"
    if not timer.exists() or not list((build / "python").glob("orrelin*.so")):
        sys.exit(f"build {timer} and the python module first: "
                 f"cmake --build {build} --target orrelin_project_all_timer orrelin_python")
    sys.path.insert(0, str(build / "python"))
    import orrelin

    points, width = cloud(args.points)
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "points.f64")
        points.tofile(raw)
        cpp, python = [], []
        for _ in range(args.repeats):
            line = subprocess.run([str(timer), raw, repr(width)], check=True, capture_output=True, text=True).stdout
            fields = line.split()
            cpp.append(float(fields[fields.index("total") + 1]))
            cpp_stable = int(fields[fields.index("stable") + 1])
            start = time.perf_counter()
            result = orrelin.project(points, width=width)
            python.append(time.perf_counter() - start)
            del result
    result = orrelin.project(points[:1000], width=width)  # the module works: numbers checked by the tests
    print(f"load before: {os.getloadavg()[0]:.2f}; {args.points} points, width {width:.3g}, {args.repeats} runs each, "
          f"{cpp_stable} stable")
    print(f"{'':28s} {'fastest s':>10s} {'all runs s':>30s}")
    print(f"{'C++ engine + projectAll':28s} {min(cpp):10.3f} {' '.join(f'{s:.3f}' for s in cpp):>30s}")
    print(f"{'orrelin.project (Python)':28s} {min(python):10.3f} {' '.join(f'{s:.3f}' for s in python):>30s}")
    print(f"ratio Python / C++: {min(python) / min(cpp):.3f} (target <= 1.1)")


if __name__ == "__main__":
    main()

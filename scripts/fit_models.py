#!/usr/bin/env python3
"""Compares the engine's fit models (quadratic, circle, robust) on curves of known shape and in cost.

Builds bench/fitModels (the release preset) and runs it: prints, as Markdown, the RMS distance of the
projected points from the true curve and the RMS angle of the normals for a noisy circle at three
widths, a noisy square (with the distance of the projected corners), a noisy sine with 10 % uniform
outliers and a sparse ellipse; then the cost per point of each model relative to the quadratic, from
one run.

    scripts/fit_models.py              build, run, print the tables
    scripts/fit_models.py --quick      the cost on a smaller set, one run
    scripts/fit_models.py --cost       the cost only (processor time), no accuracy tables
    scripts/fit_models.py --binary B   run an existing orrelin_fit_models instead of building
"""

import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build():
    env = dict(os.environ)
    ccache = "/usr/bin/ccache"
    if os.path.exists(ccache):
        env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
        env.setdefault("CMAKE_C_COMPILER_LAUNCHER", "ccache")
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "-j2", "--target", "orrelin_fit_models"],
                   cwd=ROOT, env=env, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "release", "bench", "orrelin_fit_models")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="cost on 20000 points, one run")
    parser.add_argument("--cost", action="store_true", help="the cost only, no accuracy tables")
    parser.add_argument("--binary", help="an orrelin_fit_models to run instead of building one")
    args = parser.parse_args()
    binary = args.binary or build()
    command = [binary] + (["--quick"] if args.quick else []) + (["--cost"] if args.cost else [])
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = float("nan")
    result = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    sys.stdout.write(result.stdout)
    print(f"\n(load average before the run: {load:.2f})")


if __name__ == "__main__":
    main()

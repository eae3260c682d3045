#!/usr/bin/python3
"""Draws the picture of the fit models for the README (docs/fit_models.png) from real orrelin-mls runs.

Three data sets, made here with a fixed seed, each smoothed by orrelin-mls with --fit quadratic, circle
and robust and traced with --curve; the traced curves are drawn over the points:
  - a noisy circle at a wide width (half the radius): the quadratic misses the radius, the circle
    keeps it (drawn as the distance of each curve from the true circle, magnified);
  - a noisy square: the corners, where the robust model lets the other side of a corner go;
  - a sine with a fifth as many outliers up to a tenth off it: the robust model keeps to the sine
    (drawn as the height of each curve above the true sine).

    /usr/bin/python3 scripts/fit_models_figure.py [--tool build/release/batch/orrelin-mls] [--output docs/fit_models.png]

Needs Debian's python3-numpy and python3-matplotlib.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODELS = (("quadratic", "#d95f02"), ("circle", "#1b9e77"), ("robust", "#7570b3"))


def default_tool():
    for preset in ("release", "dev"):
        path = os.path.join(ROOT, "build", preset, "batch", "orrelin-mls")
        if os.path.exists(path):
            return path
    return "orrelin-mls"


def noisy_circle(rng):
    t = rng.uniform(0, 2 * np.pi, 2000)
    r = 1 + rng.normal(0, 0.01, t.size)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


def noisy_square(rng):
    s = rng.uniform(0, 1, 2400)
    e = rng.normal(0, 0.003, s.size)
    side = np.arange(s.size) % 4
    x = np.select([side == 0, side == 1, side == 2], [s, 1 + e, s], e)
    y = np.select([side == 0, side == 1, side == 2], [e, s, 1 + e], s)
    return np.column_stack([x, y])


def sine_with_outliers(rng):
    x = rng.uniform(0, 1, 2000)
    y = 0.2 * np.sin(2 * np.pi * x) + rng.normal(0, 0.002, x.size)
    ox = rng.uniform(0, 1, 400)
    oy = 0.2 * np.sin(2 * np.pi * ox) + rng.choice([-1, 1], ox.size) * rng.uniform(0.01, 0.1, ox.size)
    return np.vstack([np.column_stack([x, y]), np.column_stack([ox, oy])])


def traced(tool, points, width, model, workdir):
    """The pieces of the curve orrelin-mls traces with the model: a list of (n, 2) arrays."""
    source = os.path.join(workdir, "points.txt")
    curve = os.path.join(workdir, f"curve-{model}.csv")
    np.savetxt(source, points, fmt="%.17g")
    subprocess.run([tool, "--width", repr(width), "--fit", model, "--quiet", "--curve", curve, source, os.devnull],
                   check=True)
    table = np.loadtxt(curve, delimiter=",", skiprows=1, ndmin=2)
    pieces = []
    for piece in np.unique(table[:, 0]):
        rows = table[table[:, 0] == piece]
        xy = rows[:, 2:4]
        if rows[0, 7] == 1:  # closed: back to the start
            xy = np.vstack([xy, xy[:1]])
        pieces.append(xy)
    return pieces


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=default_tool(), help="orrelin-mls to run")
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "fit_models.png"))
    args = parser.parse_args()

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rng = np.random.default_rng(2)
    circle, square, sine = noisy_circle(rng), noisy_square(rng), sine_with_outliers(rng)
    fig, axes = plt.subplots(1, 3, figsize=(13, 4.4), dpi=100)
    with tempfile.TemporaryDirectory(prefix="fit-models-") as workdir:
        # The circle: each curve's distance from the true circle against the angle.
        ax = axes[0]
        for model, colour in MODELS:
            for xy in traced(args.tool, circle, 0.5, model, workdir):
                angle = np.degrees(np.arctan2(xy[:, 1], xy[:, 0]))
                order = np.argsort(angle)
                ax.plot(angle[order], (np.hypot(xy[:, 0], xy[:, 1]) - 1)[order], color=colour, lw=1.5, label=model)
        ax.axhline(0, color="black", lw=0.6)
        ax.set_xlim(-180, 180)
        ax.set_xticks([-180, -90, 0, 90, 180])
        ax.set_xlabel("angle (degrees)")
        ax.set_ylabel("curve radius - true radius")
        ax.set_title("circle r = 1, noise 0.01, width 0.5")
        ax.legend(loc="upper right", fontsize=9)

        # The square's corner (1, 1).
        ax = axes[1]
        near = (square[:, 0] > 0.93) & (square[:, 1] > 0.93)
        ax.plot(square[near, 0], square[near, 1], ".", color="0.6", ms=3)
        for model, colour in MODELS:
            for xy in traced(args.tool, square, 0.04, model, workdir):
                ax.plot(xy[:, 0], xy[:, 1], color=colour, lw=1.5, label=model)
        ax.set_xlim(0.94, 1.01)
        ax.set_ylim(0.94, 1.01)
        ax.set_aspect("equal")
        ax.set_title("square, noise 0.003, width 0.04: a corner")

        # The sine with outliers: each curve's height above the true sine, where it follows the sine.
        ax = axes[2]
        for model, colour in MODELS:
            if model == "circle":
                continue
            for xy in traced(args.tool, sine, 0.03, model, workdir):
                offset = xy[:, 1] - 0.2 * np.sin(2 * np.pi * xy[:, 0])
                keep = (np.abs(offset) < 0.01) & (xy[:, 0] > 0.05) & (xy[:, 0] < 0.95)
                if np.count_nonzero(keep) > 20:
                    order = np.argsort(xy[keep, 0])
                    ax.plot(xy[keep, 0][order], offset[keep][order], color=colour, lw=1.2, label=model)
        ax.axhline(0, color="black", lw=0.6)
        ax.set_xlabel("x")
        ax.set_ylabel("curve height - 0.2 sin(2 pi x)")
        ax.set_title("sine with 20 % outliers, width 0.03")
        handles, labels = ax.get_legend_handles_labels()
        unique = dict(zip(labels, handles))
        ax.legend(unique.values(), unique.keys(), loc="upper right", fontsize=9)

    fig.tight_layout()
    fig.savefig(args.output)
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

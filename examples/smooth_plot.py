#!/usr/bin/python3
"""Smooths the bundled sample with the orrelin module and draws it with matplotlib: the input points,
the MLS curve (the zero set of the engine's field), the projected points coloured by their curvature
and their oriented normals.

    examples/smooth_plot.py [OUTPUT.png] [--points FILE] [--width W]

OUTPUT defaults to docs/smooth_plot.png in the source tree (the README's picture).
"""
import argparse
import pathlib

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import orrelin  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default=str(ROOT / "docs/smooth_plot.png"), help="PNG file to write")
    parser.add_argument("--points", default=str(ROOT / "data/sample.txt"), help="point file to smooth")
    parser.add_argument("--width", type=float, default=0.05, help="kernel width in the file's units")
    args = parser.parse_args()

    points = orrelin.read_points(args.points)
    smooth = orrelin.project(points, width=args.width)
    stable = smooth.stable

    # The curve: the zero set of the field on a grid a little larger than the points.
    engine = orrelin.Engine(points, width=args.width)
    lo, hi = points.min(axis=0), points.max(axis=0)
    margin = 0.1 * (hi - lo).max()
    xs = np.linspace(lo[0] - margin, hi[0] + margin, 300)
    ys = np.linspace(lo[1] - margin, hi[1] + margin, 300)
    field = engine.field(xs, ys)
    # Where the fits of two arms meet between them the field's sign jumps: keep the samples near the
    # curve only (field within half a width of 0, a width from some input point), so that the contour
    # follows the zero set and not the jumps.
    step = xs[1] - xs[0], ys[1] - ys[0]
    seen = np.zeros(field.shape, bool)
    seen[np.round((points[:, 1] - ys[0]) / step[1]).astype(int), np.round((points[:, 0] - xs[0]) / step[0]).astype(int)] = True
    reach = int(np.ceil(args.width / min(step)))
    near = np.zeros_like(seen)
    for dj in range(-reach, reach + 1):
        for di in range(-reach, reach + 1):
            if di * di + dj * dj <= reach * reach:
                near |= np.roll(seen, (dj, di), axis=(0, 1))
    field[~near | (np.abs(field) > 0.5 * args.width)] = np.nan

    figure, axes = plt.subplots(figsize=(7.5, 7), dpi=100)
    axes.scatter(points[:, 0], points[:, 1], s=14, facecolors="none", edgecolors="0.6", linewidths=0.8,
                 label="input points")
    axes.contour(xs, ys, field, levels=[0.0], colors="black", linewidths=1.2)
    axes.plot([], [], color="black", linewidth=1.2, label="MLS curve")
    length = 0.04 * (hi - lo).max()
    axes.quiver(smooth.points[stable, 0], smooth.points[stable, 1], smooth.normals[stable, 0],
                smooth.normals[stable, 1], angles="xy", scale_units="xy", scale=1 / length, width=0.0025,
                color="tab:blue", alpha=0.7, label="normals")
    limit = np.nanpercentile(np.abs(smooth.curvature[stable]), 95)
    dots = axes.scatter(smooth.points[stable, 0], smooth.points[stable, 1], c=smooth.curvature[stable], s=16,
                        cmap="coolwarm", vmin=-limit, vmax=limit, zorder=3, label="projected points")
    figure.colorbar(dots, ax=axes, shrink=0.8, label="curvature (sign follows the normal)")
    axes.set_aspect("equal")
    axes.set_title(f"{len(points)} points smoothed with a Gaussian of width {args.width:g} "
                   f"({int(stable.sum())} stable fits)", fontsize=10)
    axes.legend(loc="lower right", fontsize=8)
    figure.tight_layout()
    figure.savefig(args.output, metadata={"Software": None})
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()

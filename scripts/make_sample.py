#!/usr/bin/env python3
"""Writes the bundled sample point file: noisy points along an Archimedean spiral.

The spiral's curvature falls steadily from its tight inner end to its wide outer turn, and its arms
stay well apart, so the fitted lines, quadratics and projections behave differently along it.
Points are spaced evenly by arc length, then moved by Gaussian noise. The fixed seed makes the
output reproducible:

    python3 scripts/make_sample.py > data/sample.txt
"""

import math
import random
import sys

SEED = 20240611
COUNT = 260           # points written
TURNS = 1.75          # angle range of the spiral, in full turns
INNER_RADIUS = 0.25   # radius at the inner end
OUTER_RADIUS = 1.0    # radius at the outer end
NOISE = 0.01          # standard deviation of the noise in each coordinate


def spiral(theta):
    """Point of the spiral at angle theta (0 at the inner end)."""
    r = INNER_RADIUS + (OUTER_RADIUS - INNER_RADIUS) * theta / (2 * math.pi * TURNS)
    return r * math.cos(theta), r * math.sin(theta)


def arc_length_table(steps):
    """Angles and the arc length up to each, sampled finely."""
    total = 2 * math.pi * TURNS
    angles = [total * i / steps for i in range(steps + 1)]
    lengths = [0.0]
    for a, b in zip(angles, angles[1:]):
        (x0, y0), (x1, y1) = spiral(a), spiral(b)
        lengths.append(lengths[-1] + math.hypot(x1 - x0, y1 - y0))
    return angles, lengths


def main():
    rng = random.Random(SEED)
    angles, lengths = arc_length_table(20000)
    total = lengths[-1]
    out = sys.stdout
    k = 0
    for i in range(COUNT):
        target = total * i / (COUNT - 1)
        while k < len(lengths) - 2 and lengths[k + 1] < target:
            k += 1
        span = lengths[k + 1] - lengths[k]
        f = (target - lengths[k]) / span if span > 0 else 0.0
        theta = angles[k] + f * (angles[k + 1] - angles[k])
        x, y = spiral(theta)
        out.write("%.6f %.6f\n" % (x + rng.gauss(0.0, NOISE), y + rng.gauss(0.0, NOISE)))


if __name__ == "__main__":
    main()

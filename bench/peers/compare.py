"""orrelin-mls side by side with a peer MLS smoother (pcl_mls_smoothing), on the same noisy curves.

usage: compare.py [--bin PATH] [--sizes N ...] [--repeats R] [--curves circle,g] [--ribbon E] [--work DIR]

For each curve (the unit circle, a DejaVu Sans glyph outline in em units) and each size N: N noisy
points, 15 per width on either side along the curve (width w = 15 L / N for a curve of length L), with
Gaussian noise of NOISE widths in each coordinate. Then every tool below is run REPEATS times (the
tools alternating) on the same numbers, and the table lists the fastest wall time of each whole
command (reading, fitting, writing), the CPU time (user + system) of the same run, the RMS distance of
the projected points to the true curve and the RMS unoriented angle of their normals against the true
curve's normal at the nearest point.

Matching the weights. orrelin-mls's Gaussian kernel weighs a point at distance d by exp(-(d/w)^2)
with no cut (it sums up to a reach beyond which the weight left out is negligible); the peer weighs by
exp(-d^2/G) over the points within its search radius r only. With r = w and G = r^2 (its recommended
setting) the weights are the same within r and the peer leaves out everything beyond r, where the
Gaussian still gives exp(-1) = 0.37 at d = r; with r = 3w and G = w^2 they are the same to exp(-9) =
1.2e-4 everywhere.

The peer fits surfaces in 3D: it gets the curve extruded into a ribbon of three layers, each point
copied at z = -e, 0, +e with e = RIBBON r, and only the middle layer is scored. Its neighbourhoods are
then symmetric in z, so its plane's normal lies in the xy plane as long as the z spread of the
neighbours is wider than their spread across the curve, noise and corners included (a thinner ribbon
gives the plane z = 0 at the glyph's corners, where the points then stay unsmoothed; any such normal is
counted and left out of the normal error); its quadratic in two variables sees data constant in z. The
Gaussian factors by layer, so the outer layers' weights are the middle layer's times exp(-e^2/G), cut
at sqrt(r^2 - e^2). It fits all 3N points; its points per second count the N curve points.
"""
import argparse
import math
import os
import subprocess
import sys
import time

import numpy as np

import curves
import pcd

NOISE = 0.1  # widths, each coordinate
RIBBON = 0.5  # half thickness of the peer's ribbon, in search radii
POINTS_PER_WIDTH = 15  # on either side along the curve


def run_timed(command):
    """Wall and CPU seconds (user + system) of one run of a command; stops on failure."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    error = child.stderr.read().decode(errors="replace")
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({child.returncode}):\n{error}")
    return wall, usage.ru_utime + usage.ru_stime


class Orrelin:
    """orrelin-mls on the plane points, Gaussian kernel of width w."""

    def __init__(self, binary, iterations):
        self.binary, self.iterations = binary, iterations
        self.name = "orrelin-mls"
        self.setting = f"w, {iterations} step{'s' if iterations > 1 else ''}"

    def prepare(self, points, width, directory):
        self.input, self.output = os.path.join(directory, "plane.txt"), os.path.join(directory, f"orrelin-{self.iterations}.txt")
        if not os.path.exists(self.input):
            np.savetxt(self.input, points, fmt="%.9g")
        self.command = [self.binary, "--quiet", "--kernel", "gaussian", "--width", repr(width),
                        "--iterations", str(self.iterations), "--columns", "x,y,nx,ny", self.input, self.output]
        self.count = len(points)

    def result(self):
        out = np.loadtxt(self.output, ndmin=2)
        if len(out) != self.count:
            sys.exit(f"orrelin-mls wrote {len(out)} rows for {self.count} points")
        return out[:, :2], out[:, 2:4], 0


class Peer:
    """pcl_mls_smoothing on the three-layer ribbon, polynomial order 2, radius `reach` widths, Gaussian
    parameter G = (gauss widths)^2."""

    def __init__(self, reach, gauss, ribbon):
        self.reach, self.gauss, self.ribbon = reach, gauss, ribbon
        self.name = "pcl_mls_smoothing"
        widths = lambda k: "w" if k == 1 else f"{k:g}w"
        self.setting = f"r = {widths(reach)}, G = {'r' if reach == gauss else widths(gauss)}^2"

    def prepare(self, points, width, directory):
        radius = self.reach * width
        self.e = self.ribbon * radius
        self.count = len(points)
        self.input = os.path.join(directory, f"ribbon-{self.reach:g}.pcd")
        self.output = os.path.join(directory, f"peer-{self.reach:g}-{self.gauss:g}.pcd")
        layers = [np.column_stack([points, np.full(len(points), z)]) for z in (-self.e, 0.0, self.e)]
        pcd.write_xyz(self.input, np.concatenate(layers))
        self.command = ["pcl_mls_smoothing", self.input, self.output, "-radius", repr(radius),
                        "-sqr_gauss_param", repr((self.gauss * width) ** 2), "-polynomial_order", "2"]
        self.points = points

    def result(self):
        cloud = pcd.read(self.output)
        n = self.count
        if len(cloud) != 3 * n:
            sys.exit(f"pcl_mls_smoothing wrote {len(cloud)} points for {3 * n} (3 layers of {n})")
        middle = cloud[n:2 * n]  # the output keeps the input's order (checked below)
        xy = np.column_stack([middle["x"], middle["y"]]).astype(np.float64)
        if np.max(np.abs(middle["z"])) > 1e-3 * self.e or np.max(np.hypot(*(xy - self.points).T)) > self.e / self.ribbon:
            sys.exit("pcl_mls_smoothing's middle layer is not rows N..2N of its output")
        normals = np.column_stack([middle["normal_x"], middle["normal_y"]]).astype(np.float64)
        along_z = np.hypot(normals[:, 0], normals[:, 1]) < math.sqrt(0.5)
        return xy, normals, int(np.count_nonzero(along_z))


def make_curve(name):
    return curves.Circle() if name == "circle" else curves.glyph(name)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "release", "batch", "orrelin-mls"))
    parser.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--curves", default="circle,g", help="circle and/or single characters")
    parser.add_argument("--ribbon", type=float, default=RIBBON, help="the peer's ribbon half thickness, in radii")
    parser.add_argument("--work", default=os.path.join(here, "..", "..", "build", "release", "peers"))
    args = parser.parse_args()

    tools = [Orrelin(args.bin, 3), Orrelin(args.bin, 1), Peer(1, 1, args.ribbon), Peer(3, 1, args.ribbon)]
    print(f"noise {NOISE} w per coordinate, {POINTS_PER_WIDTH} points per width on either side, peer ribbon "
          f"z = 0, +-{args.ribbon} r; fastest of {args.repeats} runs")
    print(f"load before: {open('/proc/loadavg').read().split()[:3]}", flush=True)
    rows = []
    for curve_name in args.curves.split(","):
        curve = make_curve(curve_name)
        for n in args.sizes:
            rows += compare(curve, n, tools, args)
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}\n")
    print_table(rows)


def compare(curve, n, tools, args):
    """Runs every tool on one noisy curve of n points; one table row each."""
    width = 2 * POINTS_PER_WIDTH * curve.length / (2 * n)
    noise = NOISE * width
    rng = np.random.default_rng(n)
    points = curve.sample(n, noise, rng)
    directory = os.path.join(args.work, f"{curve.name.replace(' ', '-').replace(chr(39), '')}-{n}")
    os.makedirs(directory, exist_ok=True)
    for stale in os.listdir(directory):
        os.remove(os.path.join(directory, stale))
    for tool in tools:
        tool.prepare(points, width, directory)
    best = {id(tool): (math.inf, math.inf) for tool in tools}
    for _ in range(args.repeats):
        for tool in tools:
            wall, cpu = run_timed(tool.command)
            if wall < best[id(tool)][0]:
                best[id(tool)] = (wall, cpu)
    print(f"{curve.name}, {n} points: w = {width:.4g}, noise {noise:.3g}", flush=True)
    rows = []
    for tool in tools:
        xy, normals, along_z = tool.result()
        distance, true_normals = curve.distance_and_normal(xy)
        in_plane = np.hypot(normals[:, 0], normals[:, 1]) >= math.sqrt(0.5)
        angle = curves.angle_error_degrees(normals[in_plane], true_normals[in_plane])
        if along_z:
            print(f"  {tool.name} ({tool.setting}): {along_z} normals closer to z than to the xy plane, left out of "
                  "the normal error")
        wall, cpu = best[id(tool)]
        rows.append((tool.name, tool.setting, curve.name, n, wall, n / wall, cpu, math.sqrt(np.mean(distance ** 2)),
                     math.sqrt(np.mean(distance ** 2)) / noise, math.sqrt(np.mean(angle ** 2))))
    return rows


def print_table(rows):
    head = ["tool", "setting", "curve", "points", "wall s", "points/s", "CPU s", "RMS dist", "/ noise", "RMS normal °"]
    cells = [[name, setting, curve, f"{n:,}", f"{wall:.3f}", f"{rate:.3g}", f"{cpu:.2f}", f"{dist:.3g}",
              f"{ratio:.3f}", f"{angle:.3f}"] for name, setting, curve, n, wall, rate, cpu, dist, ratio, angle in rows]
    widths = [max(len(r[i]) for r in cells + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(c.ljust(w) if i < 3 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 1) + (":" if i >= 3 else "-") for i, w in enumerate(widths)) + "|")
    for r in cells:
        print(line(r))


if __name__ == "__main__":
    main()

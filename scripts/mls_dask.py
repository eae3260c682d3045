#!/usr/bin/python3
"""Tiled MLS projection of a large point file with orrelin-mls on a Dask cluster.

    /usr/bin/python3 scripts/mls_dask.py --tool build/release/batch/orrelin-mls \\
        --width 0.01 --tiles 8x8 [--scheduler tcp://127.0.0.1:8786] INPUT OUTPUT
    /usr/bin/python3 scripts/mls_dask.py --self-test --tool PATH

Network: the local cluster (without --scheduler) listens on the loopback interface only (--host
127.0.0.1), so that nobody else on the network can reach it: a Dask scheduler runs whatever code it is
sent. Name another address with --host only on a network you trust. A scheduler and workers started
by hand listen on every interface unless given --host: on one machine,
    dask scheduler --host 127.0.0.1 --port 8786
    dask worker tcp://127.0.0.1:8786 --host 127.0.0.1
and across machines, the address of each on a private network that only they share.

Waiting: the driver gives up when no tile has finished for --timeout seconds (default 600), naming the
tiles still pending, and exits with status 1 (every worker gone, a worker stuck).

The points' bounding box is cut into a grid of tiles. Each tile is one task: orrelin-mls reads the
points of the tile grown by a halo and projects, with --only, the points of the tile grown by an
overlap; every point is thus fitted with all the points that can weigh in its fits. The outputs are
joined in input order and the normals oriented across tiles, so the result equals the run over the
whole file within rounding (the self-test checks 1e-12 of the width).

Halo (in widths): the kernel's reach plus one width for the movement of a point during its projection
(the join checks that no point moved farther; it stops with an error otherwise).
  - wendland: reach 1 (the kernel is 0 beyond one width).
  - gaussian: the reach the engine certifies for the whole file (fit/reach.h): the X solving
    X^2 - 4 log X = log(16 N / 1e-17) + 1, i.e. the weight of every point beyond X widths, and its
    moments, stay below 1e-17 of the weight kept for a query within one width of a point. About 8
    widths for N = 10^6.
  - inverse powers: no finite reach (the engine sums every point): refused.
  - adaptive widths (--neighbours): the width is not known before the fit: refused.
  - --fit robust: twice the reach plus one width: a robust fit weighs each point by its own normal,
    which the plain fit at that point gives from the points within the reach of it in turn.
    --fit circle needs no more than the quadratic.
The traced curve (orrelin-mls --curve) is refused too: each tile would trace its own pieces of the
curve, and joining pieces across tile borders is not implemented; run orrelin-mls --curve on the whole
file (its tracing costs about as much as one projection step per point).
Overlap (one width, the link distance of the normal orientation): the points near a tile's border are
projected by the two tiles beside it too; where their pieces meet, the join learns whether one tile's
normals must be reversed to agree with the other's, and then turns every piece as the single run does
(its normals summed against the offsets from its centroid point outwards).

Tiles exchange files through --workdir, which every worker must see (a shared file system on a real
cluster; a temporary directory with a local cluster). The driver holds the coordinates of all points
(16 bytes each) and the joined columns; the fitting is spread over the workers. Output: txt or csv by
OUTPUT's extension, computed columns only (input columns do not travel through the tiles).
"""

import argparse
import asyncio
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

COMPUTED = ["x", "y", "nx", "ny", "curvature", "residual", "neighbours", "weight", "width", "stable", "steps", "piece"]
INTEGER = {"stable", "steps", "piece"}


def certified_reach(kernel, count, relative_bound=1e-17, x_min=1.0):
    """Reach in widths beyond which points weigh nothing that matters, as the engine certifies it."""
    if kernel == "wendland":
        return 1.0
    if kernel != "gaussian":
        raise SystemExit(f"mls_dask: kernel {kernel} has no finite reach (the engine sums every point): "
                         "tiles cannot reproduce it; use gaussian or wendland")
    target = math.log(16.0 * max(count, 1) / relative_bound) + x_min * x_min
    x = math.sqrt(max(target, 2.0))
    for _ in range(100):
        nxt = math.sqrt(max(target + 4.0 * math.log(x), 2.0))
        if nxt == x:
            break
        x = nxt
    return max(x, math.sqrt(2.0), 1.0) * (1.0 + 1e-9)


def read_table(path):
    """Header names (from the '# ' line) and the rows of a text output of orrelin-mls."""
    with open(path) as f:
        names = f.readline()[1:].split()
    data = np.loadtxt(path, comments="#", ndmin=2)
    return names, data.reshape(-1, len(names))


def run_tile(tool, tool_args, tile_input, tile_output, box):
    """One task: orrelin-mls --only on a tile file. Returns the output path."""
    only = ",".join(repr(float(v)) for v in box)
    command = [tool, *tool_args, "--quiet", "--only", only, tile_input, tile_output]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: status {done.returncode}: {done.stderr.strip()}")
    return tile_output


class Pieces:
    """Union-find over (tile, piece) with a parity: whether a piece's normals are reversed relative to
    its root's."""

    def __init__(self):
        self.parent, self.parity = {}, {}

    def find(self, a):
        if a not in self.parent:
            self.parent[a], self.parity[a] = a, 0
            return a, 0
        path, p = [], 0
        while self.parent[a] != a:
            path.append(a)
            a = self.parent[a]
        root, acc = a, 0
        for node in reversed(path):
            acc ^= self.parity[node]
            self.parent[node], self.parity[node] = root, acc
        return root, self.parity[path[0]] if path else 0

    def union(self, a, b, odd):
        ra, pa = self.find(a)
        rb, pb = self.find(b)
        if ra != rb:
            self.parent[rb], self.parity[rb] = ra, pa ^ pb ^ odd


def collect(futures, names, timeout):
    """Waits for every tile; a SystemExit naming the tiles still pending when none finishes within
    timeout seconds."""
    from dask.distributed import wait
    pending = list(futures)
    while pending:
        try:
            _, not_done = wait(pending, timeout=timeout, return_when="FIRST_COMPLETED")
        except (TimeoutError, asyncio.TimeoutError):
            left = [names[futures.index(f)] for f in pending]
            shown = ", ".join(left[:20]) + (f" and {len(left) - 20} more" if len(left) > 20 else "")
            raise SystemExit(f"mls_dask: no tile finished in {timeout:g} s (are any workers left?); "
                             f"{len(left)} of {len(futures)} pending: {shown}")
        pending = list(not_done)


def tiled_run(args, client, workdir, log=print):
    tool = os.path.abspath(args.tool)
    width = args.width
    # All points, in input order, as the tool reads them.
    points_file = os.path.join(workdir, "points.txt")
    read = [tool, "--width", repr(width), "--iterations", "0", "--columns", "x,y", "--quiet"]
    for option in ("x", "y"):
        if getattr(args, option):
            read += [f"--{option}", getattr(args, option)]
    subprocess.run(read + [args.input, points_file], check=True)
    _, xy = read_table(points_file)
    n = len(xy)
    reach = certified_reach(args.kernel, n)
    halo = ((2.0 * reach if args.fit == "robust" else reach) + 1.0) * width
    overlap = width

    columns = args.columns.split(",")
    unknown = [c for c in columns if c not in COMPUTED]
    if unknown:
        raise SystemExit(f"mls_dask: only computed columns travel through tiles, not {', '.join(unknown)}")
    wanted = list(dict.fromkeys(columns + ["x", "y", "nx", "ny", "piece", "input:row"]))
    tool_args = ["--kernel", args.kernel, "--width", repr(width), "--iterations", str(args.iterations),
                 "--tolerance", repr(args.tolerance), "--threads", str(args.tile_threads), "--columns", ",".join(wanted)]
    tool_args += fit_args(args)

    lo, hi = xy.min(axis=0), xy.max(axis=0)
    tiles_x, tiles_y = args.tiles
    ex = np.linspace(lo[0], hi[0], tiles_x + 1)
    ey = np.linspace(lo[1], hi[1], tiles_y + 1)
    ex[-1] = ey[-1] = math.inf  # half-open boxes; the last ones take the maximum
    ex[0] = ey[0] = -math.inf
    futures, boxes, names = [], [], []
    for i in range(tiles_x):
        for j in range(tiles_y):
            box = (ex[i], ey[j], ex[i + 1], ey[j + 1])
            grown = (box[0] - overlap, box[1] - overlap, box[2] + overlap, box[3] + overlap)
            support = ((xy[:, 0] >= grown[0] - halo) & (xy[:, 0] < grown[2] + halo) &
                       (xy[:, 1] >= grown[1] - halo) & (xy[:, 1] < grown[3] + halo))
            rows = np.nonzero(support)[0]
            if not np.any((xy[rows, 0] >= box[0]) & (xy[rows, 0] < box[2]) &
                          (xy[rows, 1] >= box[1]) & (xy[rows, 1] < box[3])):
                continue
            tile_in = os.path.join(workdir, f"tile-{i}-{j}.txt")
            with open(tile_in, "w") as f:
                f.write("x y row\n")
                np.savetxt(f, np.column_stack([xy[rows], rows]), fmt=["%.17g", "%.17g", "%d"])
            finite = tuple(max(min(v, 1e300), -1e300) for v in grown)
            futures.append(client.submit(run_tile, tool, tool_args, tile_in, tile_in + ".out", finite, pure=False))
            boxes.append(box)
            names.append(f"tile {i},{j}")
    log(f"mls_dask: {n} points, {len(futures)} tiles, halo {halo / width:.3g} widths")
    collect(futures, names, args.timeout)

    # Join: owned rows fill the result; rows computed twice link the pieces of two tiles.
    result = {name: np.full(n, np.nan) for name in wanted if name != "input:row"}
    owner_piece = np.full(n, -1, dtype=np.int64)  # node id of the (tile, piece) that owns each row
    seen = {}  # row -> (node, nx, ny) of its first appearance
    pieces = Pieces()
    nodes = {}
    for t, (future, box) in enumerate(zip(futures, boxes)):
        names, data = read_table(future.result())
        col = {name: data[:, k] for k, name in enumerate(names)}
        rows = col["row"].astype(np.int64)
        local_piece = col["piece"].astype(np.int64)
        node_ids = np.array([nodes.setdefault((t, p), len(nodes)) for p in local_piece], dtype=np.int64)
        for k, row in enumerate(rows):
            node = int(node_ids[k])
            pieces.find(node)
            if row in seen:
                other, ox, oy = seen[row]
                pieces.union(other, node, 1 if ox * col["nx"][k] + oy * col["ny"][k] < 0 else 0)
            else:
                seen[row] = (node, col["nx"][k], col["ny"][k])
        x, y = xy[rows, 0], xy[rows, 1]
        own = (x >= box[0]) & (x < box[2]) & (y >= box[1]) & (y < box[3])
        for name in result:
            result[name][rows[own]] = col[name][own]
        owner_piece[rows[own]] = node_ids[own]
    if np.any(owner_piece < 0):
        raise SystemExit("mls_dask: some points were projected by no tile")
    moved = np.hypot(result["x"] - xy[:, 0], result["y"] - xy[:, 1])
    if np.nanmax(moved, initial=0.0) > width:
        raise SystemExit("mls_dask: a point moved more than one width while projected: the halo does not "
                         "certify this run; use more width or fewer iterations")

    # Orientation: reverse each tile piece relative to its root, then turn every root's piece outwards.
    root_of = np.empty(len(nodes), dtype=np.int64)
    flip = np.empty(len(nodes), dtype=bool)
    for node in range(len(nodes)):
        root, parity = pieces.find(node)
        root_of[node], flip[node] = root, parity
    row_flip = flip[owner_piece]
    row_root = root_of[owner_piece]
    nxs = np.where(row_flip, -result["nx"], result["nx"])
    nys = np.where(row_flip, -result["ny"], result["ny"])
    finite = np.isfinite(nxs) & np.isfinite(nys)
    roots = np.unique(row_root[finite])
    index = np.searchsorted(roots, row_root[finite])
    count = np.bincount(index, minlength=len(roots)).astype(float)
    px, py = result["x"][finite], result["y"][finite]
    cx = np.bincount(index, px, len(roots)) / count
    cy = np.bincount(index, py, len(roots)) / count
    outward = np.bincount(index, nxs[finite] * (px - cx[index]) + nys[finite] * (py - cy[index]), len(roots))
    turn = np.zeros(len(nodes), dtype=bool)
    turn[roots] = outward < 0
    row_flip ^= turn[row_root]
    for name in ("nx", "ny", "curvature"):
        if name in result:
            result[name] = np.where(row_flip, -result[name], result[name])
    if "piece" in result:
        first = np.full(len(nodes), n, dtype=np.int64)
        np.minimum.at(first, row_root, np.arange(n))
        piece = first[row_root].astype(float)
        piece[~finite] = np.arange(n)[~finite]
        result["piece"] = piece

    separator = "," if args.output.lower().endswith(".csv") else " "
    partial = args.output + ".partial"
    with open(partial, "w") as f:
        f.write(("" if separator == "," else "# ") + separator.join(columns) + "\n")
        out = [result[c] for c in columns]
        for r in range(n):
            f.write(separator.join(str(int(v[r])) if c in INTEGER and np.isfinite(v[r]) else repr(float(v[r]))
                                   for c, v in zip(columns, out)) + "\n")
    os.replace(partial, args.output)


def fit_args(args):
    """The fit model's options of orrelin-mls, as given (none for the default quadratic)."""
    out = [] if args.fit is None else ["--fit", args.fit]
    for option in ("robust_residual_scale", "robust_normal_scale"):
        if getattr(args, option) is not None:
            out += ["--" + option.replace("_", "-"), repr(getattr(args, option))]
    return out


def tile_grid(text):
    parts = text.lower().split("x")
    if len(parts) == 1:
        parts = parts * 2
    return int(parts[0]), int(parts[1])


def parse(argv):
    notes = [part for part in __doc__.split("\n\n") if part.startswith(("Network:", "Waiting:"))]
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog="\n\n".join(notes),
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("input", nargs="?")
    p.add_argument("output", nargs="?")
    p.add_argument("--tool", default="orrelin-mls", help="path of orrelin-mls")
    p.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    p.add_argument("--host", default="127.0.0.1",
                   help="address the local cluster listens on (default: 127.0.0.1, the loopback only; "
                        "another address lets anyone who reaches it run code)")
    p.add_argument("--timeout", type=float, default=600.0,
                   help="give up, naming the pending tiles, when no tile has finished for this many "
                        "seconds (default: 600)")
    p.add_argument("--workers", type=int, default=2, help="workers of the local cluster (default: 2)")
    p.add_argument("--tile-threads", type=int, default=1, help="--threads of each tile's run (default: 1)")
    p.add_argument("--tiles", type=tile_grid, default=(4, 4), help="tile grid, N or NXxNY (default: 4x4)")
    p.add_argument("--workdir", help="directory for tile files, seen by every worker (default: a temporary one)")
    p.add_argument("--kernel", default="gaussian")
    p.add_argument("--width", type=float)
    p.add_argument("--neighbours", type=int)
    p.add_argument("--iterations", type=int, default=3)
    p.add_argument("--tolerance", type=float, default=0.0)
    p.add_argument("--columns", default="x,y,nx,ny,curvature")
    p.add_argument("--fit", choices=("quadratic", "circle", "robust"),
                   help="local model of every fit, passed to orrelin-mls (default: its quadratic)")
    p.add_argument("--robust-residual-scale", type=float, metavar="S", help="passed to orrelin-mls (--fit robust)")
    p.add_argument("--robust-normal-scale", type=float, metavar="S", help="passed to orrelin-mls (--fit robust)")
    p.add_argument("--x")
    p.add_argument("--y")
    p.add_argument("--curve", metavar="FILE", help="refused: pieces are not joined across tiles (run "
                   "orrelin-mls --curve on the whole file)")
    p.add_argument("--curve-spacing", metavar="S", help="refused, as --curve")
    p.add_argument("--self-test", action="store_true", help="compare a tiled run with a single run and exit")
    args = p.parse_args(argv)
    if args.curve is not None or args.curve_spacing is not None:
        p.error("--curve: not supported through tiles: each tile would trace its own pieces of the curve, and "
                "joining pieces across tile borders is not implemented; run orrelin-mls --curve on the whole file")
    if (args.robust_residual_scale is not None or args.robust_normal_scale is not None) and args.fit != "robust":
        p.error("--robust-residual-scale and --robust-normal-scale need --fit robust")
    if args.neighbours is not None:
        p.error("--neighbours: adaptive widths have no reach known before the fit; tiles need --width")
    if not args.self_test and (args.width is None or args.input is None or args.output is None):
        p.error("INPUT, OUTPUT and --width are required")
    if not args.timeout > 0:
        p.error("--timeout: expected a number of seconds > 0")
    return args


def connect(args):
    from dask.distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler), None
    # Every listening socket on the host named: the scheduler, the workers, their nannies and the
    # dashboards (which a dashboard_address of None does not turn off: they would listen everywhere).
    any_port = f"[{args.host}]:0" if ":" in args.host else f"{args.host}:0"
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host=args.host,
                           dashboard_address=any_port, worker_dashboard_address=any_port)
    return Client(cluster), cluster


def check_loopback(client):
    """Every socket that the local cluster listens on (this process and its children: scheduler,
    workers, nannies, dashboards) is on the loopback."""
    import psutil
    me = psutil.Process()
    pids = {me.pid} | {p.pid for p in me.children(recursive=True)}
    listening = sorted({c.laddr.ip for c in psutil.net_connections("tcp") if c.status == psutil.CONN_LISTEN
                        and c.pid in pids})
    ok = bool(listening) and all(ip.startswith("127.") or ip == "::1" for ip in listening)
    print(f"mls_dask self-test loopback: listening on {', '.join(listening)}: {'ok' if ok else 'FAILED'}")
    return ok


def check_timeout(args, client, cluster, source, workdir):
    """With every worker gone, a run stops after --timeout naming the pending tiles."""
    cluster.scale(0)
    deadline = time.time() + 30
    while client.scheduler_info()["workers"] and time.time() < deadline:
        time.sleep(0.1)
    run_args = parse(["--tool", args.tool, "--width", "0.05", "--tiles", "2x1", "--timeout", "2", source,
                      os.path.join(workdir, "never.txt")])
    started = time.time()
    try:
        tiled_run(run_args, client, workdir, log=lambda m: None)
        message = "returned"
    except SystemExit as e:
        message = str(e.code)
    took = time.time() - started
    ok = ("no tile finished in 2 s" in message and "2 of 2 pending: tile 0,0, tile 1,0" in message
          and not os.path.exists(run_args.output) and took < 60)
    print(f"mls_dask self-test timeout: {message!r} after {took:.1f} s: {'ok' if ok else 'FAILED'}")
    return ok


def self_test(args):
    """A tiled run equals the single run within 1e-12 of the width, per kernel."""
    rng = np.random.default_rng(7)
    workdir = tempfile.mkdtemp(prefix="mls-dask-test-")
    failures = 0
    try:
        n = 20000
        t = np.linspace(0, 2 * np.pi, n, endpoint=False)
        r = 1 + 0.2 * np.cos(3 * t) + 0.002 * rng.standard_normal(n)
        # A wobbly closed curve far from the origin and a second, open curve; rows shuffled.
        curve = np.column_stack([5e5 + r * np.cos(t), -3e5 + r * np.sin(t)])
        s = np.linspace(-1, 1, n // 4)
        arc = np.column_stack([5e5 + 2.0 * s, -3e5 - 1.6 + 0.3 * s * s + 0.002 * rng.standard_normal(len(s))])
        points = np.vstack([curve, arc])[rng.permutation(n + len(s))]
        source = os.path.join(workdir, "cloud.txt")
        np.savetxt(source, points, fmt="%.17g")
        # The curve is refused with a usage error, not traced per tile.
        try:
            parse(["--tool", args.tool, "--width", "0.05", "--curve", "c.csv", source, source + ".out"])
            print("FAIL: --curve accepted through tiles")
            failures += 1
        except SystemExit as e:
            if e.code != 2:
                print(f"FAIL: --curve refused with status {e.code}, expected 2")
                failures += 1
        client, cluster = connect(args)
        try:
            # Each kernel, and the other fit models with their options passed through to every tile.
            for kernel, width, fit in (("gaussian", 0.01, []), ("wendland", 0.03, []),
                                       ("gaussian", 0.01, ["--fit", "circle"]),
                                       ("wendland", 0.03, ["--fit", "robust", "--robust-residual-scale", "0.4",
                                                           "--robust-normal-scale", "0.3"])):
                label = kernel + (" " + fit[1] if fit else "")
                columns = "x,y,nx,ny,curvature,residual,neighbours,piece,steps"
                single = os.path.join(workdir, f"single-{kernel}.txt")
                subprocess.run([args.tool, "--kernel", kernel, "--width", repr(width), "--columns", columns,
                                "--quiet", *fit, source, single], check=True)
                tiled = os.path.join(workdir, f"tiled-{kernel}.txt")
                run_args = parse(["--tool", args.tool, "--kernel", kernel, "--width", repr(width), "--columns",
                                  columns, "--tiles", "3x4", *fit, source, tiled])
                started = time.time()
                tiled_run(run_args, client, workdir)
                names, a = read_table(single)
                _, b = read_table(tiled)
                scale = {"x": width, "y": width, "residual": width, "curvature": 1 / width}
                worst = 0.0
                for k, name in enumerate(names):
                    d = np.abs(a[:, k] - b[:, k]) / scale.get(name, 1.0)
                    if name == "neighbours":
                        d /= np.abs(a[:, k])
                    worst = max(worst, float(np.max(d)))
                    if name in ("piece", "steps") and not np.array_equal(a[:, k], b[:, k]):
                        worst = math.inf
                ok = a.shape == b.shape and worst <= 1e-12
                failures += not ok
                print(f"mls_dask self-test {label}: {len(a)} rows, largest difference {worst:.3g} "
                      f"(relative to the width), {time.time() - started:.1f} s: {'ok' if ok else 'FAILED'}")
            if cluster:
                failures += not check_loopback(client)
                failures += not check_timeout(args, client, cluster, source, workdir)
        finally:
            client.close()
            if cluster:
                cluster.close()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failures else 0


def main(argv):
    args = parse(argv)
    if args.self_test:
        return self_test(args)
    client, cluster = connect(args)
    workdir = args.workdir or tempfile.mkdtemp(prefix="mls-dask-")
    try:
        tiled_run(args, client, workdir, log=lambda m: print(m, file=sys.stderr))
    except SystemExit as e:
        print(e.code, file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster:
            cluster.close()
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

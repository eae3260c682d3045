"""orrelin.project against orrelin-mls on the same files: every column the tool writes (shortest
round-trip text of each double) must equal the module's number bit for bit, NaN for NaN and sign of
zero included; and the module's behaviour as a citizen of numpy: any array-like input, progress."""
import csv
import subprocess

import numpy as np
import pytest

from conftest import circle, noisy_curves

COLUMNS = ["x", "y", "nx", "ny", "curvature", "residual", "neighbours", "weight", "width", "stable", "steps", "piece"]


def tool_columns(tool, path, args):
    out = subprocess.run(
        [tool, "--quiet", "--format", "csv", "--columns", ",".join(COLUMNS), *args, str(path), "-"],
        check=True, capture_output=True, text=True,
    ).stdout
    rows = list(csv.reader(out.splitlines()))
    assert rows[0] == COLUMNS
    return {name: np.array([float(r[k]) for r in rows[1:]]) for k, name in enumerate(COLUMNS)}


def module_columns(result):
    return {
        "x": result.points[:, 0], "y": result.points[:, 1], "nx": result.normals[:, 0], "ny": result.normals[:, 1],
        "curvature": result.curvature, "residual": result.residual, "neighbours": result.neighbours,
        "weight": result.weight, "width": result.width, "stable": result.stable, "steps": result.steps,
        "piece": result.piece,
    }


def assert_identical(name, ours, theirs):
    ours = np.asarray(ours, dtype=np.float64)
    assert ours.shape == theirs.shape, name
    same = (ours == theirs) & (np.signbit(ours) == np.signbit(theirs)) | (np.isnan(ours) & np.isnan(theirs))
    bad = np.flatnonzero(~same)
    assert bad.size == 0, f"{name}: {bad.size} rows differ, first row {bad[0]}: {ours[bad[0]]!r} vs {theirs[bad[0]]!r}"


def far_sample(source):
    """The sample scaled by 1000 and moved 1e7 away from the origin (the tool's exact frame)."""
    return np.loadtxt(source / "data/sample.txt").reshape(-1, 2) * 1000.0 + 1e7


# (name, points maker, module options); the tool gets the same options on the command line.
CASES = [
    ("sample", lambda s: s / "data/sample.txt", dict(width=0.05)),
    ("sample-adaptive", lambda s: s / "data/sample.txt", dict(neighbours=8, neighbour_factor=1.5)),
    ("sample-far", far_sample, dict(width=50.0, kernel="inverse8")),
    ("curves-wendland", lambda s: noisy_curves(20000), dict(width=0.03, kernel="wendland", iterations=5, tolerance=1e-6)),
    ("curves-gaussian-1-thread", lambda s: noisy_curves(20000, seed=4), dict(width=0.02, threads=1)),
    ("curves-fit-only", lambda s: noisy_curves(3000, seed=5), dict(width=0.05, kernel="inverse6", iterations=0)),
]


def command_line(options):
    args = []
    for key, value in options.items():
        args += ["--" + key.replace("_", "-"), repr(value) if isinstance(value, float) else str(value)]
    return args


@pytest.mark.parametrize("name, make, options", CASES, ids=[c[0] for c in CASES])
def test_equals_the_tool_bit_for_bit(orrelin, tool, source, tmp_path, name, make, options):
    made = make(source)
    if isinstance(made, np.ndarray):
        path = tmp_path / f"{name}.txt"
        np.savetxt(path, made, fmt="%.17g", header="x y", comments="")
    else:
        path = made
    points = orrelin.read_points(path)
    result = orrelin.project(points, **options)
    theirs = tool_columns(tool, path, command_line(options))
    ours = module_columns(result)
    for column in COLUMNS:
        assert_identical(column, ours[column], theirs[column])
    assert len(result) == len(points)
    assert result.points.dtype == np.float64 and result.points.shape == (len(points), 2)
    assert result.stable.dtype == np.bool_ and result.steps.dtype == np.int32 and result.piece.dtype == np.uint32
    # The data are curves: most points have a stable fit (the tool and the module could agree on nonsense).
    assert result.stable.mean() > 0.9, name


def test_pieces_and_orientation_on_two_curves(orrelin):
    points = noisy_curves(8000, seed=7)
    result = orrelin.project(points, width=0.03)
    closed = np.hypot(points[:, 0], points[:, 1]) < 2
    arc = (~closed) & (points[:, 0] < 5)
    # One piece for the closed curve, one for the arc, each numbered by its first row.
    assert set(result.piece[closed]) == {np.flatnonzero(closed)[0]}
    assert set(result.piece[arc]) == {np.flatnonzero(arc)[0]}
    # Normals out of the closed curve (radial within its wobble), curvature negative on average there;
    # the arc y = 0.3 (x - 3)^2 opens upwards: its normals point to its convex side, down.
    radial = result.points[closed] / np.hypot(*result.points[closed].T)[:, None]
    assert np.all(np.sum(result.normals[closed] * radial, axis=1) > 0.5)
    assert np.mean(result.curvature[closed]) < 0
    assert np.all(result.normals[arc, 1] < 0)
    # The isolated points: no stable fit, position kept or moved, never a crash.
    lonely = points[:, 0] >= 5
    assert not result.stable[lonely].any()


@pytest.mark.parametrize(
    "convert, unit",
    [
        pytest.param(lambda p: np.asfortranarray(p), 1.0, id="fortran-order"),
        pytest.param(lambda p: np.repeat(p, 2, axis=0)[::2], 1.0, id="strided-rows"),
        pytest.param(lambda p: np.column_stack([p[:, 0], np.zeros(len(p)), p[:, 1]])[:, ::2], 1.0, id="strided-columns"),
        pytest.param(lambda p: p.tolist(), 1.0, id="list"),
        pytest.param(lambda p: [tuple(r) for r in p], 1.0, id="tuples"),
        pytest.param(lambda p: p.astype(np.float32), 1.0, id="float32"),
        pytest.param(lambda p: np.round(p * 1000).astype(np.int64), 1000.0, id="int64"),
    ],
)
def test_any_array_like_gives_the_float64_result(orrelin, convert, unit):
    points = circle(400, noise=0.01)
    given = convert(points)
    as_float64 = np.array(given, dtype=np.float64, order="C")
    ours = orrelin.project(given, width=0.1 * unit)
    reference = orrelin.project(as_float64, width=0.1 * unit)
    assert reference.stable.all()
    for column, values in module_columns(ours).items():
        assert_identical(column, values, np.asarray(module_columns(reference)[column], dtype=np.float64))
    # The input is read, never changed.
    if isinstance(given, np.ndarray):
        assert np.array_equal(given, convert(points))


def test_progress_increments_add_up_to_the_point_count(orrelin):
    points = noisy_curves(200000, seed=8)
    steps = []
    orrelin.project(points, width=0.01, progress=steps.append)
    assert sum(steps) == len(points)
    assert all(isinstance(s, int) and s > 0 for s in steps)


def test_empty_and_single_point_sets(orrelin):
    empty = orrelin.project(np.zeros((0, 2)), width=1.0)
    assert empty.points.shape == (0, 2) and empty.piece.shape == (0,)
    one = orrelin.project([[2.0, 3.0]], width=1.0)
    assert one.points.tolist() == [[2.0, 3.0]] and not one.stable[0]

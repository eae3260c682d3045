"""orrelin.Engine against geometry and against orrelin.project, and read_points on the tool's inputs."""
import numpy as np
import pytest

from conftest import circle, noisy_curves


def test_fit_on_a_circle(orrelin):
    radius = 2.0
    engine = orrelin.Engine(circle(720, radius=radius) + [5.0, -3.0], width=0.1)
    assert len(engine) == 720
    angles = np.linspace(0, 2 * np.pi, 50, endpoint=False)
    q = np.column_stack([5 + 2.02 * np.cos(angles), -3 + 2.02 * np.sin(angles)])
    fit = engine.fit(q)
    assert fit.foot.shape == (50, 2) and fit.quadratic.shape == (50, 3) and fit.stable.all()
    # The foot lies on the circle's tangent line at q's angle, the normal is radial (either sign) and
    # the curvature is 1 / radius in magnitude.
    radial = np.column_stack([np.cos(angles), np.sin(angles)])
    assert np.allclose(np.abs(np.sum(fit.normal * radial, axis=1)), 1.0, atol=1e-6)
    assert np.allclose(np.abs(fit.curvature), 1 / radius, rtol=1e-2)
    assert np.allclose(fit.width, 0.1)
    assert np.all(fit.neighbours > 10) and np.all(fit.eigenvalue_ratio < 0.1)
    # The local quadratic's point above the foot is on the circle.
    on_curve = fit.foot + fit.normal * fit.quadratic[:, :1]
    assert np.allclose(np.hypot(on_curve[:, 0] - 5, on_curve[:, 1] + 3), radius, atol=1e-4)
    # One point gives scalars, the same numbers as its row.
    one = engine.fit(q[3])
    assert one.foot.shape == (2,) and np.array_equal(one.foot, fit.foot[3])
    assert float(one.curvature) == fit.curvature[3] and bool(one.stable)


def test_project_matches_orrelin_project_on_the_set(orrelin):
    points = noisy_curves(5000, seed=11)
    whole = orrelin.project(points, width=0.03, kernel="wendland")
    engine = orrelin.Engine(points, width=0.03, kernel="wendland")
    queried = engine.project(points)
    assert queried.piece is None
    # Same frame, same steps: the same points; normals only up to the sign the orientation gives.
    assert np.array_equal(queried.points, whole.points)
    assert np.array_equal(queried.stable, whole.stable)
    assert np.array_equal(np.abs(queried.normals), np.abs(whole.normals), equal_nan=True)
    assert np.array_equal(np.abs(queried.curvature), np.abs(whole.curvature), equal_nan=True)
    single = engine.project(points[10], steps=0)
    assert np.array_equal(single.points, points[10]) and int(single.steps) == 0


def test_field_zero_on_the_curve(orrelin):
    radius = 1.0
    engine = orrelin.Engine(circle(600, radius=radius), width=0.08)
    xs = np.linspace(-1.5, 1.5, 61)
    ys = np.linspace(-1.2, 1.2, 49)
    field = engine.field(xs, ys)
    assert field.shape == (49, 61)
    gx, gy = np.meshgrid(xs, ys)
    distance = np.hypot(gx, gy) - radius
    near = np.abs(distance) < 0.2
    assert np.isfinite(field[near]).all()
    # The sign is consistent: the field is the signed distance to the circle, up to one global sign.
    sign = np.sign(np.nansum(field[near] * distance[near]))
    assert np.allclose(sign * field[near], distance[near], atol=0.02)


def test_read_points_reads_the_tools_inputs(orrelin, source, tmp_path):
    sample = orrelin.read_points(source / "data/sample.txt")
    numbers = np.loadtxt(source / "data/sample.txt").reshape(-1, 2)
    assert np.array_equal(sample, numbers)
    table = tmp_path / "table.csv"
    table.write_text("# a comment\nid,y,x,label\n1,2.5,-1e-3,a\n2,0.25,7,\"b,c\"\n")
    assert orrelin.read_points(table).tolist() == [[-1e-3, 2.5], [7.0, 0.25]]
    assert orrelin.read_points(str(table), x="id", y=3).tolist()[0] == [1.0, -1e-3]
    spaces = tmp_path / "spaces.txt"
    spaces.write_text("t u v\n0 1 2\n3 4 5\n")
    assert orrelin.read_points(spaces, x="v", y="t").tolist() == [[2.0, 0.0], [5.0, 3.0]]
    assert orrelin.read_points(bytes(spaces)).tolist() == [[0.0, 1.0], [3.0, 4.0]]


def test_version(orrelin, tool):
    import subprocess

    printed = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout.split()
    assert orrelin.__version__ == printed[-1]
    assert orrelin.project.__doc__.startswith("project(points, *, width=None")
    assert "Returns a Projection" in orrelin.project.__doc__
    for name in ("fit", "project", "field"):
        assert getattr(orrelin.Engine, name).__doc__
    assert orrelin.read_points.__doc__ and orrelin.Projection.curvature.__doc__


@pytest.mark.parametrize("kernel", ["gaussian", "inverse2", "wendland"])
def test_engine_with_adaptive_width(orrelin, kernel):
    points = np.concatenate([circle(300, radius=1.0), circle(3000, radius=0.5)])
    engine = orrelin.Engine(points, neighbours=12, neighbour_factor=1.5, kernel=kernel)
    fit = engine.fit(np.array([[1.0, 0.0], [0.5, 0.0]]))
    # The width follows the density: 12 neighbours span a longer arc on the sparse circle.
    assert fit.width[0] > 3 * fit.width[1]
    assert "kernel='" + kernel + "'" in repr(engine)

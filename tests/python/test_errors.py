"""Bad input raises ValueError (TypeError for a wrong type) with orrelin-mls's wording, before any
work, for project and Engine alike; read_points raises OSError and ValueError as the tool reports."""
import re

import numpy as np
import pytest

GOOD = np.column_stack([np.cos(np.linspace(0, 6, 50)), np.sin(np.linspace(0, 6, 50))])
NAN_ROW = GOOD.copy()
NAN_ROW[7, 1] = np.nan
INF_ROW = GOOD.copy()
INF_ROW[3, 0] = -np.inf

# (id, points, options, message pattern)
CASES = [
    ("one-dimensional", np.zeros(6), dict(width=1.0), r"points: expected an array of shape \(N, 2\), got shape \(6,\)"),
    ("three-columns", np.zeros((4, 3)), dict(width=1.0), r"points: expected an array of shape \(N, 2\), got shape \(4, 3\)"),
    ("three-dimensional", np.zeros((2, 2, 2)), dict(width=1.0), r"got shape \(2, 2, 2\)"),
    ("scalar", 3.0, dict(width=1.0), r"got shape \(\)"),
    ("ragged", [[1, 2], [3]], dict(width=1.0), r"points: expected"),
    ("strings", [["a", "b"]], dict(width=1.0), r"points: expected numbers"),
    ("complex", np.zeros((3, 2), complex), dict(width=1.0), r"points: expected numbers"),
    ("nan", NAN_ROW, dict(width=1.0), r"^points row 7: coordinate 'nan' is not finite$"),
    ("infinity", INF_ROW, dict(width=1.0), r"^points row 3: coordinate '-inf' is not finite$"),
    ("neither-width", GOOD, dict(), r"^width or neighbours is required$"),
    ("both-widths", GOOD, dict(width=1.0, neighbours=5), r"^width excludes neighbours$"),
    ("zero-width", GOOD, dict(width=0.0), r"^width: expected a number > 0, got '0.0'$"),
    ("negative-width", GOOD, dict(width=-2.0), r"^width: expected a number > 0, got '-2.0'$"),
    ("nan-width", GOOD, dict(width=float("nan")), r"^width: expected a number > 0, got 'nan'$"),
    ("infinite-width", GOOD, dict(width=float("inf")), r"^width: expected a number > 0, got 'inf'$"),
    ("zero-neighbours", GOOD, dict(neighbours=0), r"^neighbours: Value 0 not in range 1 to 1048576$"),
    ("too-many-neighbours", GOOD, dict(neighbours=1 << 21), r"^neighbours: Value 2097152 not in range 1 to 1048576$"),
    ("zero-factor", GOOD, dict(neighbours=4, neighbour_factor=0.0), r"^neighbour_factor: expected a number > 0, got '0.0'$"),
    ("unknown-kernel", GOOD, dict(width=1.0, kernel="gauss"), r"^kernel: unknown kernel 'gauss'$"),
    ("inverse0", GOOD, dict(width=1.0, kernel="inverse0"), r"^kernel: unknown kernel 'inverse0'$"),
    ("kernel-case", GOOD, dict(width=1.0, kernel="Gaussian"), r"^kernel: unknown kernel 'Gaussian'$"),
]
PROJECT_ONLY = [
    ("negative-iterations", GOOD, dict(width=1.0, iterations=-1), r"^iterations: Value -1 not in range 0 to 1000000$"),
    ("negative-tolerance", GOOD, dict(width=1.0, tolerance=-1e-3), r"^tolerance: expected a number >= 0, got '-0.001'$"),
    ("nan-tolerance", GOOD, dict(width=1.0, tolerance=float("nan")), r"^tolerance: expected a number >= 0, got 'nan'$"),
    ("too-many-threads", GOOD, dict(width=1.0, threads=5000), r"^threads: Value 5000 not in range 0 to 4096$"),
]


@pytest.mark.parametrize("points, options, message", [c[1:] for c in CASES + PROJECT_ONLY],
                         ids=[c[0] for c in CASES + PROJECT_ONLY])
def test_project_refuses(orrelin, points, options, message):
    with pytest.raises(ValueError, match=message):
        orrelin.project(points, **options)


@pytest.mark.parametrize("points, options, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_engine_refuses(orrelin, points, options, message):
    with pytest.raises(ValueError, match=message):
        orrelin.Engine(points, **options)


def test_wrong_types_and_positional_options(orrelin):
    with pytest.raises(TypeError):
        orrelin.project(GOOD, 0.5)  # options are keywords only
    with pytest.raises(TypeError):
        orrelin.project(GOOD, width="wide")
    with pytest.raises(TypeError):
        orrelin.project(GOOD, neighbours=2.5)
    with pytest.raises(TypeError, match="progress: expected a callable or None"):
        orrelin.project(GOOD, width=0.5, progress=10)


def test_engine_queries_refuse_bad_points(orrelin):
    engine = orrelin.Engine(GOOD, width=0.5)
    for method in (engine.fit, engine.project):
        with pytest.raises(ValueError, match=r"q: expected an array of shape \(N, 2\) or \(2,\), got shape \(3,\)"):
            method([1.0, 2.0, 3.0])
        with pytest.raises(ValueError, match=r"^q row 0: coordinate 'nan' is not finite$"):
            method([np.nan, 0.0])
    with pytest.raises(ValueError, match=r"^steps: Value -2 not in range"):
        engine.project([0.0, 0.0], steps=-2)
    with pytest.raises(ValueError, match="xs: values must be evenly spaced"):
        engine.field([0.0, 0.1, 0.3], [0.0, 1.0])
    with pytest.raises(ValueError, match="ys: values must increase"):
        engine.field([0.0, 1.0], [1.0, 0.0])
    with pytest.raises(ValueError, match="xs: expected a one-dimensional array"):
        engine.field(np.zeros((2, 2)), [0.0, 1.0])


def test_read_points_errors(orrelin, tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        orrelin.read_points(tmp_path / "none.txt")
    assert missing.value.filename == str(tmp_path / "none.txt")
    bad = tmp_path / "bad.txt"
    bad.write_text("1 2\n3 4\n5 five\n")
    with pytest.raises(ValueError, match=re.escape(str(bad)) + r":3: .*five"):
        orrelin.read_points(bad)
    lone = tmp_path / "lone.txt"
    lone.write_text("1 2\n3\n")
    with pytest.raises(ValueError, match=re.escape(str(lone)) + r":2"):
        orrelin.read_points(lone)
    table = tmp_path / "table.csv"
    table.write_text("a,b\n1,2\n")
    with pytest.raises(ValueError, match="'z'.*no such column"):
        orrelin.read_points(table, x="z")

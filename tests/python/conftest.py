"""Shared fixtures of the Python module's tests: the module itself (from the build folder on
PYTHONPATH), the tool to compare it with, the source tree and a few point sets."""
import os
import pathlib

import numpy as np
import pytest

SOURCE = pathlib.Path(os.environ.get("ORRELIN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


@pytest.fixture(scope="session")
def orrelin():
    import orrelin as module

    return module


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("ORRELIN_MLS")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("ORRELIN_MLS must name the built orrelin-mls (ctest sets it)")
    return path


@pytest.fixture(scope="session")
def source():
    return SOURCE


def noisy_curves(n, seed=1):
    """Two pieces, rows shuffled: a noisy closed curve r = 1 + 0.1 cos 5t and an open arc beside it,
    with a handful of isolated points far away (no stable fit there)."""
    rng = np.random.default_rng(seed)
    m = n * 3 // 4
    t = rng.uniform(0, 2 * np.pi, m)
    r = 1 + 0.1 * np.cos(5 * t) + 0.004 * rng.standard_normal(m)
    closed = np.column_stack([r * np.cos(t), r * np.sin(t)])
    s = rng.uniform(-1, 1, n - m - 5)
    arc = np.column_stack([3 + s, 0.3 * s**2 + 0.004 * rng.standard_normal(s.size)])
    lonely = rng.uniform(10, 20, (5, 2))
    points = np.concatenate([closed, arc, lonely])
    return points[rng.permutation(len(points))]


def circle(n, radius=1.0, noise=0.0, seed=2):
    rng = np.random.default_rng(seed)
    t = np.linspace(0, 2 * np.pi, n, endpoint=False)
    r = radius + noise * rng.standard_normal(n)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])

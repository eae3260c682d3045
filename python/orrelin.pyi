"""Moving-least-squares (MLS) fits and projections of 2D point sets, on numpy arrays."""
from os import PathLike
from typing import Callable, Optional, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

PointsLike = npt.ArrayLike
"""Any array-like of shape (N, 2); float64 C-contiguous arrays are used without a copy."""

class Projection:
    """Projected points and their fits, one row per point (numpy arrays)."""
    points: np.ndarray
    """projected points, N x 2"""
    normals: np.ndarray
    """unit normals of the last fit, N x 2"""
    curvature: np.ndarray
    """signed curvature, positive when bending towards the normal"""
    residual: np.ndarray
    """weighted RMS distance of the neighbours from the fit"""
    neighbours: np.ndarray
    """effective number of neighbours, (sum w)^2 / sum w^2"""
    weight: np.ndarray
    """total weight of the fit"""
    width: np.ndarray
    """kernel width used"""
    stable: np.ndarray
    """whether the fit is stable (bool)"""
    steps: np.ndarray
    """projection steps taken (int32)"""
    piece: Optional[np.ndarray]
    """smallest row index of the point's connected piece (uint32); None from Engine.project"""
    def __len__(self) -> int: ...

class Fit:
    """Local fits at query points (numpy arrays, or scalars for one point)."""
    foot: np.ndarray
    normal: np.ndarray
    quadratic: np.ndarray
    """c0, c1, c2 of v = c0 + c1 u + c2 u^2 over the line"""
    width: Union[np.ndarray, float]
    curvature: Union[np.ndarray, float]
    residual: Union[np.ndarray, float]
    neighbours: Union[np.ndarray, float]
    weight: Union[np.ndarray, float]
    eigenvalue_ratio: Union[np.ndarray, float]
    stable: Union[np.ndarray, bool]

def project(
    points: PointsLike,
    *,
    width: Optional[float] = None,
    neighbours: Optional[int] = None,
    neighbour_factor: float = 1.0,
    kernel: str = "gaussian",
    iterations: int = 3,
    tolerance: float = 0.0,
    threads: int = 0,
    progress: Optional[Callable[[int], object]] = None,
) -> Projection:
    """Moves every point onto its MLS curve: the numbers orrelin-mls writes for the same points.

    Give exactly one of width (in the points' units) and neighbours (adaptive width:
    neighbour_factor times the distance to the neighbours-th nearest point). kernel: "gaussian",
    "inverse1" ... "inverse8", "wendland". progress gets the number of points done since its previous
    call (a tqdm bar's update); an exception it raises cancels. Normals are oriented along each
    connected piece of the curve. Raises ValueError for bad points or options.
    """

class Engine:
    """An MLS engine over a point set, answering queries in the points' own coordinates."""
    def __init__(
        self,
        points: PointsLike,
        *,
        width: Optional[float] = None,
        neighbours: Optional[int] = None,
        neighbour_factor: float = 1.0,
        kernel: str = "gaussian",
    ) -> None: ...
    def fit(self, q: PointsLike) -> Fit:
        """The local fit at q (one point of shape (2,) or M x 2): line, quadratic and diagnostics."""
    def project(self, q: PointsLike, steps: int = 3, tolerance: float = 0.0) -> Projection:
        """q moved onto its local quadratic step after step; normals not oriented, piece None."""
    def field(self, xs: npt.ArrayLike, ys: npt.ArrayLike) -> np.ndarray:
        """The signed distance to the local fit on the grid xs by ys (evenly spaced), shape
        (len(ys), len(xs)); NaN where the fit is not stable."""
    def __len__(self) -> int: ...

def read_points(
    path: Union[str, bytes, PathLike[str], PathLike[bytes]],
    *,
    x: Union[str, int, None] = None,
    y: Union[str, int, None] = None,
) -> np.ndarray:
    """Reads a point file or table as orrelin-mls does; an array of shape (N, 2)."""

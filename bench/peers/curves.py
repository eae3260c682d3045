"""True curves for the peer comparison: noisy samples of them, and the distance and normal of the true
curve at any point.

A curve is a set of closed polylines dense enough to stand for the curve itself: the unit circle, or a
DejaVu Sans glyph outline in units of the em, its quadratic Beziers flattened 256 times finer than the
samples' spacing needs. Samples lie at uniformly random arc lengths, with Gaussian noise of deviation
`noise` in each coordinate, in random order, rounded to single precision (the peer works in single
precision; both tools read the same numbers).
"""
import math
import os
import sys

import numpy as np
from scipy.spatial import cKDTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "engine"))
from glyphPoints import Flattener  # noqa: E402  (the tests' glyph flattener, made finer below)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BEZIER_STEPS = 256  # per quadratic: chord error below 1e-6 em for DejaVu Sans
MAX_SEGMENT = 1e-4  # em: the straight pieces cut so that the nearest segments are among the nearest midpoints


class FineFlattener(Flattener):
    """The tests' flattener with BEZIER_STEPS steps per quadratic instead of 32."""

    def _qCurveToOne(self, p1, p2):
        p0 = self.current[-1]
        p1, p2 = self._point(p1), self._point(p2)
        t = np.arange(1, BEZIER_STEPS + 1)[:, None] / BEZIER_STEPS
        points = (1 - t) ** 2 * np.array(p0) + 2 * (1 - t) * t * np.array(p1) + t * t * np.array(p2)
        self.current.extend(map(tuple, points))


class Curve:
    """Closed polylines (each a list of vertices, the first repeated at the end)."""

    def __init__(self, name, polylines):
        self.name = name
        self.starts = np.concatenate([p[:-1] for p in polylines])
        self.ends = np.concatenate([p[1:] for p in polylines])
        self.lengths = np.hypot(*(self.ends - self.starts).T)
        self.length = float(self.lengths.sum())
        self.tree = cKDTree(0.5 * (self.starts + self.ends))

    def sample(self, n, noise, rng):
        """n noisy points at uniformly random arc lengths, in random order, rounded to float32."""
        cumulative = np.concatenate([[0.0], np.cumsum(self.lengths)])
        s = rng.uniform(0, self.length, n)
        segment = np.clip(np.searchsorted(cumulative, s, side="right") - 1, 0, len(self.lengths) - 1)
        t = ((s - cumulative[segment]) / self.lengths[segment])[:, None]
        points = self.starts[segment] + t * (self.ends[segment] - self.starts[segment])
        points += noise * rng.standard_normal(points.shape)
        return points.astype(np.float32).astype(np.float64)

    def distance_and_normal(self, points, candidates=16):
        """Distance of each point to the curve and the unit normal of the curve at the nearest point:
        exact over the `candidates` segments whose midpoints are nearest (segments are far shorter
        than the distances scored)."""
        _, index = self.tree.query(points, k=candidates)
        a, b = self.starts[index], self.ends[index]
        ab = b - a
        t = np.clip(np.einsum("nkd,nkd->nk", points[:, None, :] - a, ab) / np.einsum("nkd,nkd->nk", ab, ab), 0, 1)
        foot = a + t[..., None] * ab
        distance = np.hypot(*(points[:, None, :] - foot).transpose(2, 0, 1))
        best = np.argmin(distance, axis=1)
        rows = np.arange(len(points))
        tangent = ab[rows, best] / np.hypot(*ab[rows, best].T)[:, None]
        return distance[rows, best], np.column_stack([-tangent[:, 1], tangent[:, 0]])


class Circle(Curve):
    """The unit circle; samples, distances and normals exact."""

    def __init__(self):
        self.name = "circle"
        self.length = 2 * math.pi

    def sample(self, n, noise, rng):
        angle = rng.uniform(0, 2 * math.pi, n)
        points = np.column_stack([np.cos(angle), np.sin(angle)]) + noise * rng.standard_normal((n, 2))
        return points.astype(np.float32).astype(np.float64)

    def distance_and_normal(self, points, candidates=16):
        radius = np.hypot(points[:, 0], points[:, 1])
        return np.abs(radius - 1), points / radius[:, None]


def _split(polyline, longest):
    """The polyline with every segment longer than `longest` cut into equal parts no longer."""
    parts = np.maximum(1, np.ceil(np.hypot(*np.diff(polyline, axis=0).T) / longest).astype(int))
    pieces = [a + np.arange(k)[:, None] / k * (b - a) for a, b, k in zip(polyline[:-1], polyline[1:], parts)]
    return np.concatenate(pieces + [polyline[-1:]])


def glyph(character):
    """The outline of one DejaVu Sans character, in units of the em."""
    from fontTools.ttLib import TTFont

    font = TTFont(FONT)
    em = font["head"].unitsPerEm
    glyphs = font.getGlyphSet()
    pen = FineFlattener(glyphs, 0)
    glyphs[font.getBestCmap()[ord(character)]].draw(pen)
    polylines = []
    for contour in pen.contours:
        vertices = np.array(contour) / em
        keep = np.concatenate([[True], np.hypot(*np.diff(vertices, axis=0).T) > 0])  # no empty segments
        polylines.append(_split(vertices[keep], MAX_SEGMENT))
    return Curve(f"glyph '{character}'", polylines)


def angle_error_degrees(normals, true_normals):
    """Unoriented angle between each normal and the true one, in degrees."""
    unit = normals / np.hypot(normals[:, 0], normals[:, 1])[:, None]
    cosine = np.abs(np.einsum("nd,nd->n", unit, true_normals))
    return np.degrees(np.arccos(np.clip(cosine, 0, 1)))

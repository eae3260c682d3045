#!/usr/bin/env python3
"""Noisy samples of glyph outlines, for the curve tracer's tests.

usage: glyphPoints.py FONT TEXT SPACING NOISE SEED

Prints one line "contour x y" a sample: the outlines of the characters of TEXT, set side by side, in
units of the em (y up), sampled every SPACING along each contour with Gaussian noise of deviation
NOISE in both coordinates. Contours are numbered from 0 over the whole text.
"""
import math
import random
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class Flattener(BasePen):
    """Collects each contour as a dense polyline."""

    def __init__(self, glyphSet, offset):
        super().__init__(glyphSet)
        self.offset = offset
        self.contours = []
        self.current = None

    def _point(self, p):
        return (p[0] + self.offset, p[1])

    def _moveTo(self, p):
        self.current = [self._point(p)]

    def _lineTo(self, p):
        self.current.append(self._point(p))

    def _qCurveToOne(self, p1, p2):
        p0 = self.current[-1]
        p1, p2 = self._point(p1), self._point(p2)
        for k in range(1, 33):
            t = k / 32
            self.current.append(tuple((1 - t) ** 2 * a + 2 * (1 - t) * t * b + t * t * c for a, b, c in zip(p0, p1, p2)))

    def _curveToOne(self, p1, p2, p3):
        p0 = self.current[-1]
        p1, p2, p3 = self._point(p1), self._point(p2), self._point(p3)
        for k in range(1, 33):
            t = k / 32
            self.current.append(tuple((1 - t) ** 3 * a + 3 * (1 - t) ** 2 * t * b + 3 * (1 - t) * t * t * c + t ** 3 * d
                                      for a, b, c, d in zip(p0, p1, p2, p3)))

    def _closePath(self):
        if self.current[-1] != self.current[0]:
            self.current.append(self.current[0])
        self.contours.append(self.current)
        self.current = None

    _endPath = _closePath


def resample(polyline, spacing):
    lengths = [0.0]
    for a, b in zip(polyline, polyline[1:]):
        lengths.append(lengths[-1] + math.dist(a, b))
    count = max(3, round(lengths[-1] / spacing))
    out, j = [], 0
    for k in range(count):
        s = lengths[-1] * k / count
        while lengths[j + 1] < s:
            j += 1
        t = (s - lengths[j]) / max(lengths[j + 1] - lengths[j], 1e-300)
        a, b = polyline[j], polyline[j + 1]
        out.append((a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])))
    return out


def main():
    font_path, text, spacing, noise, seed = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    font = TTFont(font_path)
    em = font["head"].unitsPerEm
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    random.seed(seed)
    offset, contour = 0, 0
    for ch in text:
        name = cmap[ord(ch)]
        pen = Flattener(glyphs, offset)
        glyphs[name].draw(pen)
        for polyline in pen.contours:
            for x, y in resample(polyline, spacing * em):
                print(contour, repr(x / em + random.gauss(0, noise)), repr(y / em + random.gauss(0, noise)))
            contour += 1
        offset += glyphs[name].width


if __name__ == "__main__":
    main()

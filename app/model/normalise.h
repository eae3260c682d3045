#pragma once
// Brings the points of a file into the unit square of the viewer's world, and back.

#include "points/point2DList.h"
#include "util/geometry.h"

// The map from file coordinates to world coordinates that normalisePoints applied:
//   world = (mirror(file) - centre) * scale + offset,   mirror(x, y) = (x, -y) when mirrorY,
// evaluated in this order, so toWorld of a file point gives the normalised point to the bit.
// scale 0 stands for a set without extent (every point the same): it maps to offset, and back to
// that one point.
struct NormaliseTransform {
  bool mirrorY = true;       // larger file y is drawn lower
  Point2D centre;            // centroid of the mirrored points (their common point if all coincide)
  double scale = 1.0;        // world units per file unit
  Point2D offset{0.5, 0.5};  // where the centre goes

  Point2D toWorld(Point2D file) const;
  // The inverse: a world point (a fit, a projection) in the file's own coordinates.
  Point2D toFile(Point2D world) const;
};

// Brings the points of a file into the unit square, in place: mirror y (larger file y is drawn
// lower), subtract the centroid, scale by 1 / (2 r) with r the largest distance from the centre, and
// move the centre to (0.5, 0.5). Every point then lies within 0.5 of (0.5, 0.5). Points that all
// coincide (r = 0) end at (0.5, 0.5); an empty list stays empty (and gets the default transform).
//
// r and the scale are rounded to 32-bit floats, unless either is out of the float range (extents
// near the float limits, or points closer than about 1e-38): such sets are scaled in double precision
// instead, so any finite set of points that are not all equal is spread over the square.
//
// Returns the transform applied.
NormaliseTransform normalisePoints(Point2DList& points);

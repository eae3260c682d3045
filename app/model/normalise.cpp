#include "app/model/normalise.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

bool allCoincide(const Point2DList& points) {
  for (int i = 1; i < points.size(); ++i) {
    if (points[i].x != points[0].x || points[i].y != points[0].y) return false;
  }
  return true;
}

Point2D mirror(Point2D p, bool mirrorY) { return mirrorY ? Point2D(p.x, -p.y) : p; }

// Largest distance of a point from c, in double precision.
double farthestFrom(const Point2DList& points, Point2D c) {
  double largest = 0.0;
  for (int i = 0; i < points.size(); ++i) largest = std::max(largest, (c - points[i]).length());
  return largest;
}

}  // namespace

// normalisePoints applies the same operations in the same order to the mirrored points.
Point2D NormaliseTransform::toWorld(Point2D file) const { return (mirror(file, mirrorY) - centre) * scale + offset; }

Point2D NormaliseTransform::toFile(Point2D world) const {
  if (scale == 0.0) return mirror(centre, mirrorY);
  Point2D p = world - offset;
  p /= scale;
  return mirror(p + centre, mirrorY);
}

NormaliseTransform normalisePoints(Point2DList& points) {
  NormaliseTransform transform;
  if (points.size() == 0) return transform;

  // World y grows upwards, so a larger y in the file is shown lower. Mirrored in place; the rest of
  // the transform then applies to the mirrored points.
  for (int i = 0; i < points.size(); ++i) points[i] = mirror(points[i], transform.mirrorY);

  if (allCoincide(points)) {
    // Coincident points have no extent to scale (and centring them may leave rounding residue that a
    // huge scale factor would blow up), so they go straight to the centre of the square.
    transform.centre = points[0];
    transform.scale = 0.0;
  } else {
    transform.centre = points.centroid();
    const float r = points.maxDistanceFrom(transform.centre);
    const double s = 1.0 / (2.0 * r);
    if (std::isfinite(r) && s <= FLT_MAX) {
      transform.scale = static_cast<float>(s);
    } else {
      // The farthest distance overflows a float (r infinite, scale 0) or is so small that the scale
      // does: scale in double precision, where both are finite for any two distinct float points.
      transform.scale = 1.0 / (2.0 * farthestFrom(points, transform.centre));
    }
  }
  for (int i = 0; i < points.size(); ++i)
    points[i] = (points[i] - transform.centre) * transform.scale + transform.offset;
  return transform;
}

#include "app/core/normalise.h"

#include <cfloat>

namespace {

bool allCoincide(const Point2DList& points) {
  for (int i = 1; i < points.size(); ++i) {
    if (points[i].x != points[0].x || points[i].y != points[0].y) return false;
  }
  return true;
}

void collapseToCentre(Point2DList& points) {
  for (int i = 0; i < points.size(); ++i) points[i] = Point2D(0.5, 0.5);
}

}  // namespace

void normalisePoints(Point2DList& points) {
  // World y grows upwards, so a larger y in the file is shown lower.
  for (int i = 0; i < points.size(); ++i) points[i][1] *= -1;
  if (points.size() == 0) return;

  // Coincident points have no extent to scale (and centring them may leave rounding residue that a
  // huge scale factor would blow up), so they go straight to the centre of the square.
  if (allCoincide(points)) {
    collapseToCentre(points);
    return;
  }

  points.translate(-points.centroid());
  const float r = points.maxDistanceFrom(Point2D(0.0, 0.0));
  const double s = 1.0 / (2.0 * r);
  // An extent too small for a representable float scale is treated like coincident points.
  if (!(s <= FLT_MAX)) {
    collapseToCentre(points);
    return;
  }
  const float scale = static_cast<float>(s);
  points.scale(scale);
  points.translate(Point2D(0.5, 0.5));
}

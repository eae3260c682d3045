#pragma once
// The weighted fits computed point by point in plain scalar code, pass for pass as the algorithm is
// stated: two passes for the line (centroid, then the scatter about it) and one for the quadratic,
// each weight evaluated with exp or pow. Slow but easy to check; the tests use it as the oracle of
// the vectorised WeightedFits and the benchmarks time both side by side.

#include "PointList/point2DList.h"
#include "app/core/weightedFit.h"
#include "util/geometry.h"

class ReferenceFits {
 public:
  // Holds pointers only; both must outlive it. A null list stands for no points.
  ReferenceFits(const Point2DList* points, const WeightParams* params) : points_(points), params_(params) {}

  double weight(double distance) const { return ::weight(*params_, distance); }
  LineFit fitLine(Point2D q) const;
  Point3D fitQuadratic(Point2D q, const LineFit& line) const;
  Point2D project(Point2D q) const;

 private:
  const Point2DList* points_;
  const WeightParams* params_;
};

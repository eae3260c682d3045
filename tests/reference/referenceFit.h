#pragma once
// The weighted fits computed point by point in plain scalar code, pass for pass as the algorithm is
// stated: two passes for the line (centroid, then the scatter about it) and one for the quadratic,
// each weight evaluated with exp or pow. Slow but easy to check; the tests use it as the oracle of
// the vectorised WeightedFits (app/model/weightedFit.h) and the benchmarks time both side by side.
// Built for them only, as the library orrelin_reference; the program does not link it.

#include <span>

#include "fit/fitResult.h"
#include "app/model/weightParams.h"
#include "util/geometry.h"

using mls::LineFit;

class ReferenceFits {
 public:
  // Views the points (they must outlive it) and keeps a copy of the parameters, as WeightedFits.
  ReferenceFits(std::span<const Point2D> points, WeightParams params) : points_(points), params_(params) {}

  double weight(double distance) const { return ::weight(params_, distance); }
  LineFit fitLine(Point2D q) const;
  Point3D fitQuadratic(Point2D q, const LineFit& line) const;
  Point2D project(Point2D q) const;

 private:
  std::span<const Point2D> points_;
  WeightParams params_;
};

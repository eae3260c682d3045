#pragma once
// Moving-least-squares fits of a point set around a query point q.
//
// Every point is weighted by a function of its distance from q (a Gaussian or 1/(x^n + 1)); the
// weighted total-least-squares line through the points gives a foot point and a unit normal, the
// weighted quadratic v = c0 + c1*u + c2*u^2 is fitted in the frame (foot, tangent, normal), and the
// projection of q is the point of that quadratic above q's tangent coordinate.
//
// When every weight is 0 (width 0, a Gaussian that underflows for every point, no points at all)
// the results are not finite; LineFit::isFinite() and LocalFit::isFinite() (fit/fitResult.h) tell
// the caller cheaply.
//
// WeightedFits evaluates the weights with vectorised code on two threads and gets the line and the
// quadratic from one pass over all the points (weighted moments about q up to order 4), through the
// fit layer's shared steps (fit/localFit.h) with the viewer's solver: the SVD of the scatter for the
// line and three conjugate-gradient steps for the quadratic. Extra passes about the centroid and the
// foot run only where moments about q would lose accuracy to cancellation.
// The tests and benchmarks hold it against a point-by-point implementation of the same algorithm
// (tests/reference/referenceFit.h, not part of the library). The two differ by rounding, the vectorised
// results being at least as close to an exact evaluation; besides, when the total weight is tiny the
// vectorised fits scale every weight by the same factor (which changes no fit) so that their solves
// do not underflow, and Gaussian weights below e^-620 count as 0.

#include <span>

#include "fit/fitResult.h"
#include "fit/fitKernels.h"
#include "fit/localFit.h"
#include "app/model/weightParams.h"
#include "util/geometry.h"

// The fits over a set of points with given weight parameters. Views the points (they must outlive it)
// and keeps its own copy of the parameters, so a worker can fit while the caller's parameters change.
// The weight type must not be negative (checked: a fatal error). Cheap to make: the helper thread is
// shared by all instances.
using mls::LineFit;
using mls::LocalFit;

class WeightedFits {
 public:
  WeightedFits(std::span<const Point2D> points, WeightParams params);

  double weight(double distance) const { return ::weight(params_, distance); }
  LineFit fitLine(Point2D q) const;
  Point3D fitQuadratic(Point2D q, const LineFit& line) const;
  Point2D project(Point2D q) const;
  // fitLine(q) and fitQuadratic(q, line) together, usually in one pass over the points instead of two
  // (the coefficients then taken about the exact foot rather than the rounded one). The panel's fit of
  // a probe costs half as much this way.
  LocalFit fit(Point2D q) const;

 private:
  mls::MomentFit momentFit(Point2D q) const;
  // The pass of a fit at q, with the width and weight type; false when no point can have weight.
  bool prepare(Point2D q, fitkernels::Pass& pass) const;

  std::span<const Point2D> points_;
  WeightParams params_;
};

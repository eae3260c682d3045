#pragma once
// What one local fit around a query point q produces, for every caller of the fit layer: the weighted
// best-fit line (a foot point and a unit normal), the quadratic v = c0 + c1 u + c2 u^2 over it in the
// frame (foot, tangent, normal), the diagnostics of the fit and the result of a projection.
//
// A fit without any weight (width 0, every weight underflowed, no points) has results that are not
// numbers; LineFit::isFinite(), LocalFit::isFinite() and PointFit::isFinite() tell the caller cheaply.

#include <cstddef>
#include <limits>

#include "util/geometry.h"

namespace mls {

// The weighted total-least-squares line. The tangent is (normal.y, -normal.x).
struct LineFit {
  Point2D foot;    // orthogonal foot of the query point on the fitted line
  Point2D normal;  // unit normal of the fitted line

  Point2D tangent() const { return {normal.y, -normal.x}; }
  bool isFinite() const { return ::isFinite(foot) && ::isFinite(normal); }
};

// The quadratic v = c0 + c1 u + c2 u^2 over a line, u along its tangent and v along its normal, both
// measured from its foot.
struct Quadratic {
  double c0 = 0.0, c1 = 0.0, c2 = 0.0;

  double at(double u) const { return c0 + u * c1 + (u * u) * c2; }
  bool isFinite() const;
  // Signed curvature at the foot (u = 0): 2 c2 / (1 + c1^2)^(3/2), positive when it bends towards the normal.
  double curvature() const;
  Point3D asPoint3D() const { return Point3D(c0, c1, c2); }
  static Quadratic from(const Point3D& c) { return {c.x, c.y, c.z}; }
};

// The line and the quadratic of one query point.
struct LocalFit {
  LineFit line;
  Quadratic quadratic;

  bool isFinite() const { return line.isFinite() && quadratic.isFinite(); }
  // Point of the local curve at tangent coordinate u: foot + u t + (c0 + c1 u + c2 u^2) n.
  Point2D at(double u) const { return line.foot + line.tangent() * u + line.normal * quadratic.at(u); }
};

// Quality of one local fit, computed from the sums of that fit (no second pass over the points).
struct FitDiagnostics {
  double totalWeight = 0.0;          // sum w (after any common rescaling of tiny weights)
  double effectiveNeighbours = 0.0;  // (sum w)^2 / sum w^2
  double eigenvalueRatio = 0.0;      // smaller / larger eigenvalue of the weighted scatter, in [0, 1]
  double curvature = 0.0;            // Quadratic::curvature() of the fit
  double rmsResidual = 0.0;          // weighted RMS of the points' offsets v - c(u) from the quadratic,
                                     // from the moments (rounding: about 1e-8 of the points' spread)
  double quadraticCondition = 0.0;   // reciprocal condition number of the quadratic's normal equations,
                                     // with u in units of its weighted RMS value
  bool stable = false;               // see isStable() for the rule
  std::size_t summedPoints = 0;      // points in the ranges summed (all of them for a full pass)
  bool robustFallback = false;       // the robust model's reweighting did not converge: this is the
                                     // plain quadratic fit (fit/fitModel.h)
};

// A fit is stable when it has at least this many effective neighbours (a quadratic needs three)...
constexpr double STABLE_MIN_NEIGHBOURS = 3.0;
// ...and both of its solves are well conditioned: the normal, the eigenvector of the 2x2 scatter,
// moves by (relative change of the scatter) / (1 - eigenvalueRatio), so 1 - eigenvalueRatio must be
// at least this, as must the quadraticCondition (below it fewer than 4 of the 16 digits survive).
constexpr double STABLE_MIN_CONDITION = 1e-12;

// The stability rule above, for a fit whose line and quadratic are finite.
inline bool isStable(const FitDiagnostics& d) {
  return d.effectiveNeighbours >= STABLE_MIN_NEIGHBOURS && 1.0 - d.eigenvalueRatio >= STABLE_MIN_CONDITION &&
         d.quadraticCondition >= STABLE_MIN_CONDITION;
}

// One local fit: the line, the quadratic over it, the width used and the diagnostics. Not finite when
// the query had no weight at all (for instance farther than one width from every point with the
// Wendland kernel) or no valid width.
struct PointFit {
  LocalFit local;
  double width = 0.0;
  FitDiagnostics diagnostics;

  bool isFinite() const { return local.isFinite(); }
};

// How a point is projected: steps of "move to the point of the local quadratic above it", repeated
// until a step moves less than tolerance * width or maxSteps steps were taken. A step longer than
// maxStepWidths * width leaves the region its fit describes (a quadratic over a few points far from
// the query, e.g. a small loop fitted as one arc): the walk stops where that bound puts it, and the
// point is reported unstable.
struct ProjectionRule {
  int maxSteps = 3;             // 0: fit at the query without moving it
  double tolerance = 0.0;       // in widths; 0: always maxSteps steps
  double maxStepWidths = 4.0;   // infinity: no bound (the viewer's projection path)

  // Until converged within 1e-9 of the width, at most 50 steps, unbounded: the viewer's diagnostics.
  static constexpr ProjectionRule untilConverged() { return {50, 1e-9, std::numeric_limits<double>::infinity()}; }
};

// Result of projecting a point: the point reached, how many steps were taken, the length of the last
// step, and the fit of the last step (whose quadratic the point lies on).
struct Projection {
  Point2D point;
  int steps = 0;
  double lastStep = 0.0;   // 0 when no step was taken
  bool converged = false;  // the last step moved less than tolerance * width
  bool bounded = false;    // a step was cut at ProjectionRule::maxStepWidths (fit.diagnostics.stable is false)
  PointFit fit;
};

}  // namespace mls

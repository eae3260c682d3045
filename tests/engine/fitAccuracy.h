#pragma once
// The accuracy rule of the engine's tests: a fit (pruned, aggregated, or over collapsed coincident
// points) against a reference full pass and the long-double truth, within 1e-12 of the width.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/mlsEngine.h"
#include "reference/longDoubleFit.h"

namespace fitaccuracy {

using mls::MlsEngine;
using mls::PointFit;

// A fit and its projection as the accuracy rule compares them.
struct Evaluated {
  Point2D foot, normal, projection;
  Point3D coefficients;
  bool finite() const { return isFinite(foot) && isFinite(normal) && isFinite(projection) && isFinite(coefficients); }
};

inline Evaluated evaluate(const MlsEngine& engine, Point2D q) {
  const PointFit fit = engine.fit(q);
  return {fit.local.line.foot, fit.local.line.normal, engine.projectOnce(q), fit.local.quadratic.asPoint3D()};
}

inline double errorOf(const Evaluated& got, const longdouble::Fit& truth, double width) {
  return longdouble::error(got.foot, got.normal, got.coefficients, got.projection, truth, width);
}

// The accuracy rule: where the reference (a full pass in double) agrees with the long-double truth to
// 1e-13 (in width units), got must equal the reference within 1e-12; elsewhere the fit is decided by
// rounding (the weight on one or two points, a nearly singular system) and got must be as close to the
// truth as the reference, within a factor of 2 and 1e-12, or within the rounding the fit's condition
// allows any double evaluation: 16 units in the last place of the coefficients' size, times the
// condition numbers of the normal (1 / (1 - eigenvalue ratio)) and of the quadratic. Both allow 4 units
// in the last place of the probe's coordinates, the rounding of any point there (it matters for the
// clouds moved by 10^4).
struct RuleCounts {
  int determined = 0, rounding = 0, identical = 0;
};
inline void expectWithinRule(const Evaluated& got, const Evaluated& reference, const longdouble::Fit& truth, Point2D q,
                             double width, const mls::FitDiagnostics& diagnostics, RuleCounts& counts) {
  const double floor = 4 * std::ldexp(std::max({std::fabs(q.x), std::fabs(q.y), 1.0}), -52) / width;
  const double size = std::max(1.0, std::fabs(static_cast<double>(truth.coefficients[0])) / width);
  const double condition = 1 / (1 - diagnostics.eigenvalueRatio) + 1 / diagnostics.quadraticCondition;
  const double conditionFloor = 16 * std::ldexp(size, -52) * condition;
  const double referenceError = errorOf(reference, truth, width);
  if (referenceError <= 1e-13 + floor) {
    ++counts.determined;
    // The difference from the reference, measured as the error against its long-double copy.
    longdouble::Fit asTruth = truth;
    asTruth.foot[0] = reference.foot.x, asTruth.foot[1] = reference.foot.y;
    asTruth.normal[0] = reference.normal.x, asTruth.normal[1] = reference.normal.y;
    asTruth.coefficients[0] = reference.coefficients.x, asTruth.coefficients[1] = reference.coefficients.y;
    asTruth.coefficients[2] = reference.coefficients.z;
    asTruth.projection[0] = reference.projection.x, asTruth.projection[1] = reference.projection.y;
    EXPECT_LE(errorOf(got, asTruth, width), 1e-12 + floor) << "q " << q;
  } else {
    ++counts.rounding;
    EXPECT_LE(errorOf(got, truth, width), std::max(2 * referenceError, conditionFloor) + 1e-12 + floor) << "q " << q;
  }
}

}  // namespace fitaccuracy

/*
 * Fits a line, a quadratic or a moment-based local fit to the points, weighted around a query
 * point q. Each fit has prepare fill a fresh pass, then sums over all points and solves; fit and
 * project both build on momentFit. When prepare or the summing fails, the fit comes back filled
 * with NaN, with no separate error flag.
 */
#include "app/model/weightedFit.h"

#include <cmath>
#include <limits>

#include "fit/localFit.h"
#include "util/check.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

LineFit undefinedLine() { return {Point2D(NOT_A_NUMBER, NOT_A_NUMBER), Point2D(NOT_A_NUMBER, NOT_A_NUMBER)}; }

Point3D undefinedCoefficients() { return Point3D(NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER); }

LocalFit undefinedFit() { return {undefinedLine(), {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}}; }

}  // namespace

WeightedFits::WeightedFits(std::span<const Point2D> points, WeightParams params) : points_(points), params_(params) {
  // A negative power would make weights grow with distance: type -1 gives 0.5 at |x| = 1 but 0.75
  // at |x| = 3.
  FATAL_CHECK(params.weightType >= 0);
}

// No point can have weight without points, or with a width of 0 (every weight 0, or 0/0 for a point
// on q) or not a number.
bool WeightedFits::prepare(Point2D q, fitkernels::Pass& pass) const {
  const double width = std::fabs(static_cast<double>(params_.width));
  // Negated so that a NaN width fails too; width <= 0.0 would let it through.
  if (points_.empty() || !(width > 0.0)) return false;
  static_assert(sizeof(Point2D) == 2 * sizeof(double), "points are read as interleaved x, y");
  // The pass sees the points as bare doubles, so the span's storage must stay alive while it runs.
  pass.xy = &points_.data()->x;
  pass.count = points_.size();
  pass.weightType = params_.weightType;
  mls::setWidth(pass, width);
  pass.qx = pass.cx = q.x;
  pass.qy = pass.cy = q.y;
  return true;
}

LineFit WeightedFits::fitLine(Point2D q) const {
  fitkernels::Pass pass;
  double sums[fitkernels::MAX_SUMS];
  const mls::PassRunner all = mls::PassRunner::allPoints();
  if (!prepare(q, pass)) return undefinedLine();
  pass.sums = fitkernels::Sums::LINE;
  if (!mls::sumWithRescale(pass, all, sums)) return undefinedLine();
  return mls::lineFromSums(pass, sums, q, all);
}

Point3D WeightedFits::fitQuadratic(Point2D q, const LineFit& line) const {
  fitkernels::Pass pass;
  mls::Quadratic quadratic;
  if (!prepare(q, pass) || !mls::quadraticInFrame(pass, line, mls::PassRunner::allPoints(), quadratic))
    return undefinedCoefficients();
  return quadratic.asPoint3D();
}

mls::MomentFit WeightedFits::momentFit(Point2D q) const {
  fitkernels::Pass pass;
  double moments[fitkernels::MAX_SUMS];
  const mls::PassRunner all = mls::PassRunner::allPoints();
  mls::MomentFit undefined;
  undefined.local = undefinedFit();
  undefined.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
  if (!prepare(q, pass)) return undefined;
  // The sums gathered here must suit the solver that reads them below, so both calls name the same
  // one.
  pass.sums = mls::firstSums(mls::Solver::VIEWER);
  if (!mls::sumWithRescale(pass, all, moments)) return undefined;
  return mls::solveFromMoments(pass, moments, q, std::fabs(params_.width), mls::Solver::VIEWER, all);
}

LocalFit WeightedFits::fit(Point2D q) const { return momentFit(q).local; }

Point2D WeightedFits::project(Point2D q) const { return mls::projectStep(q, momentFit(q)); }

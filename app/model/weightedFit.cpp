#include "app/model/weightedFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/fitKernels.h"
#include "fit/momentSolve.h"
#include "util/check.h"

using namespace momentsolve;

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

LineFit undefinedLine() { return {Point2D(NOT_A_NUMBER, NOT_A_NUMBER), Point2D(NOT_A_NUMBER, NOT_A_NUMBER)}; }

Point3D undefinedCoefficients() { return Point3D(NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER); }

}  // namespace

WeightedFits::WeightedFits(std::span<const Point2D> points, WeightParams params) : points_(points), params_(params) {
  FATAL_CHECK(params.weightType >= 0);
}

struct WeightedFits::Frame {
  fitkernels::Pass pass;
  Point2D q;
};

// Fills in the pass for query point q. False when no point can have weight: no points, or a width of
// 0 (every weight 0, or 0/0 for a point on q) or not a number.
bool WeightedFits::prepare(Point2D q, Frame& frame) const {
  const std::size_t count = points_.size();
  const double width = std::fabs(static_cast<double>(params_.width));
  if (count == 0 || !(width > 0.0)) return false;
  static_assert(sizeof(Point2D) == 2 * sizeof(double), "points are read as interleaved x, y");
  fitkernels::Pass& pass = frame.pass;
  pass.xy = &points_.data()->x;
  pass.count = count;
  pass.weightType = params_.weightType;
  // hi + lo with lo the rounding error of hi = 1 / w: (1 - w * hi) / w.
  const double width2 = width * width;  // exact: the square of a float
  pass.invWidth = 1.0 / width;
  pass.invWidthLo = std::fma(-width, pass.invWidth, 1.0) / width;
  pass.invWidth2 = 1.0 / width2;
  pass.invWidth2Lo = std::fma(-width2, pass.invWidth2, 1.0) / width2;
  pass.qx = q.x;
  pass.qy = q.y;
  pass.cx = q.x;
  pass.cy = q.y;
  frame.q = q;
  return true;
}

// Runs the pass; true when the total weight (sums[0]) is positive. A tiny total is brought to about 1
// by rescaling every weight by the same factor, which changes no fit but keeps the solves clear of
// underflow, and the pass is repeated; frame keeps that scale for its later passes. A Gaussian total
// of 0 may still hide weights flushed as subnormal: then the nearest point's weight becomes 1, unless
// exp(-x^2) is 0 in double precision even for that point.
bool WeightedFits::sumWeighted(Frame& frame, double* sums) const {
  fitkernels::Pass& pass = frame.pass;
  fitkernels::run(pass, sums);
  if (pass.logScale == 0.0 && sums[0] >= 0.0 && sums[0] < SMALL_TOTAL) {
    if (sums[0] > 0.0) {
      pass.logScale = std::min(-std::log(sums[0]), pass.weightType == 0 ? HUGE_VAL : MAX_LOG_SCALE);
    } else if (pass.weightType == 0) {
      fitkernels::Pass nearest = pass;
      nearest.sums = fitkernels::Sums::MIN_DISTANCE2;
      double distance2 = 0.0;
      fitkernels::run(nearest, &distance2);
      const double x2 = distance2 * pass.invWidth2;
      if (!(x2 < GAUSSIAN_ZERO_X2)) return false;
      pass.logScale = x2;
    } else {
      return false;
    }
    fitkernels::run(pass, sums);
  }
  return sums[0] > 0.0;
}

// The line from a pass centred on the given estimate of the centroid, where the second moments about
// q cancel.
LineFit WeightedFits::refineLine(Frame& frame, Point2D centroid) const {
  double sums[fitkernels::MAX_SUMS];
  frame.pass.sums = fitkernels::Sums::LINE;
  frame.pass.cx = centroid.x;
  frame.pass.cy = centroid.y;
  fitkernels::run(frame.pass, sums);
  return solveLine(sums, frame.q, centroid - frame.q).line;
}

// The quadratic from a pass in the frame of the line, as fitQuadratic. False without any weight.
bool WeightedFits::quadraticAbout(Frame& frame, const LineFit& line, Point3D& coefficients) const {
  double sums[fitkernels::MAX_SUMS];
  fitkernels::Pass& pass = frame.pass;
  const Point2D t = line.tangent();
  pass.sums = fitkernels::Sums::QUADRATIC;
  pass.cx = line.foot.x;
  pass.cy = line.foot.y;
  pass.tx = t.x;
  pass.ty = t.y;
  pass.nx = line.normal.x;
  pass.ny = line.normal.y;
  if (!sumWeighted(frame, sums)) return false;
  coefficients = solveQuadratic(sums, sums + 5);
  return true;
}

LineFit WeightedFits::fitLine(Point2D q) const {
  Frame frame;
  double sums[fitkernels::MAX_SUMS];
  if (!prepare(q, frame)) return undefinedLine();
  frame.pass.sums = fitkernels::Sums::LINE;
  if (!sumWeighted(frame, sums)) return undefinedLine();
  const LineSolution solution = solveLine(sums, q, Point2D(0, 0));
  if (acceptable(solution)) return solution.line;
  return refineLine(frame, q + Point2D(sums[1], sums[2]) * (1.0 / sums[0]));
}

Point3D WeightedFits::fitQuadratic(Point2D q, const LineFit& line) const {
  Frame frame;
  Point3D coefficients;
  if (!prepare(q, frame) || !quadraticAbout(frame, line, coefficients)) return undefinedCoefficients();
  return coefficients;
}

// The moments about q give the line and the quadratic in one pass unless they cancel too much.
// footFromQ is set (foot - q, more accurate than the difference of the rounded points) when the
// quadratic is in the frame of foot = q + footFromQ rather than of the rounded foot.
LocalFit WeightedFits::localFit(Point2D q, Point2D* footFromQ) const {
  const LocalFit undefined{undefinedLine(), undefinedCoefficients()};
  Frame frame;
  double moments[fitkernels::MAX_SUMS];
  if (!prepare(q, frame)) return undefined;
  frame.pass.sums = fitkernels::Sums::MOMENTS;
  if (!sumWeighted(frame, moments)) return undefined;
  const LineSolution solution = solveLine(moments, q, Point2D(0, 0));
  LocalFit local{solution.line, undefinedCoefficients()};
  if (!acceptable(solution)) {
    local.line = refineLine(frame, q + Point2D(moments[1], moments[2]) * (1.0 / moments[0]));
  } else {
    // sum w |p - foot|^2 = sum w |p - q|^2 - S0 * |foot - q|^2, since sum w (p - foot).n = 0.
    const double raw = moments[3] + moments[5];
    const double cancellation = raw / (raw - moments[0] * solution.footFromQ.squaredLength());
    if (cancellation > 0.0 && cancellation <= MAX_QUADRATIC_CANCELLATION) {
      if (footFromQ) *footFromQ = solution.footFromQ;
      local.coefficients = quadraticFromMoments(moments, solution.line, solution.footFromQ);
      return local;
    }
  }
  if (!quadraticAbout(frame, local.line, local.coefficients)) return undefined;
  return local;
}

LocalFit WeightedFits::fit(Point2D q) const { return localFit(q, nullptr); }

Point2D WeightedFits::project(Point2D q) const {
  const double nan = NOT_A_NUMBER;
  Point2D footFromQ(nan, nan);
  const LocalFit local = localFit(q, &footFromQ);
  if (!isFinite(footFromQ)) return projectOnto(q, local.line, local.coefficients);
  // u = (q - foot).t and the point of the curve above it, relative to q until the last step.
  const LineFit& line = local.line;
  const Point2D t = line.tangent();
  const double u = -footFromQ.dot(t);
  const double f = local.coefficients.dot(Point3D(1.0, u, u * u));
  return q + (footFromQ + t * u + line.normal * f);
}

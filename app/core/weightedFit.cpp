#include "app/core/weightedFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/fitKernels.h"
#include "app/core/referenceFit.h"
#include "util/denseMatrix.h"

namespace {

// The kernel of a scaled signed distance x = d / width.
double kernel(int weightType, double x) {
  if (weightType == 0) return std::exp(-x * x);
  return 1.0 / (std::pow(std::fabs(x), static_cast<double>(weightType)) + 1.0);
}

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

LineFit undefinedLine() { return {Point2D(NOT_A_NUMBER, NOT_A_NUMBER), Point2D(NOT_A_NUMBER, NOT_A_NUMBER)}; }

Point3D undefinedCoefficients() { return Point3D(NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER); }

// Moments about q lose accuracy to cancellation when q is far from the weighted points' centroid (for
// the line) or from their line (for the quadratic), compared with the points' spread. The ratios
// below measure that loss; up to these limits the moments about q are used, beyond them a pass about
// the centroid gives the line and one about the foot the quadratic, as the point-by-point algorithm
// does. The limits keep the results at least as close to an exact evaluation as that algorithm's,
// checked on random clouds by the accuracy tests.
//
// Line: trace of the second moments about q over the trace of the scatter about the centroid.
constexpr double MAX_LINE_CANCELLATION = 2.0;
// Quadratic: sum w |p - q|^2 over sum w |p - foot|^2, as (q - foot) is long beside the spread; the
// fourth-order moments amplify it further, hence the tighter limit.
constexpr double MAX_QUADRATIC_CANCELLATION = 1.1;

// Below this total weight the weights are rescaled: the squares and cubes of the sums in the line and
// quadratic solves would underflow, and Gaussian weights flushed to 0 might count.
const double SMALL_TOTAL = std::ldexp(1.0, -200);

// Largest rescaling of inverse-power weights: exp of it stays finite.
constexpr double MAX_LOG_SCALE = 700.0;

// exp(-x^2) rounds to 0 in double precision beyond this x^2: no weight at all.
constexpr double GAUSSIAN_ZERO_X2 = 745.1332191019412;

// The line through the centroid with the normal of least weighted spread. sums holds S0, the first and
// the second moments of p - centre; centreFromQ is centre - q.
struct LineSolution {
  LineFit line;
  Point2D footFromQ;    // foot - q
  double cancellation;  // trace of the raw second moments over the trace of the scatter
};

LineSolution solveLine(const double* sums, Point2D q, Point2D centreFromQ) {
  const double total = sums[0];
  const Point2D mean(sums[1] / total, sums[2] / total);  // centroid - centre
  DenseMatrix scatter(2, 2);
  scatter.at(0, 0) = sums[3] - sums[1] * mean.x;
  scatter.at(0, 1) = sums[4] - sums[1] * mean.y;
  scatter.at(1, 1) = sums[5] - sums[2] * mean.y;
  scatter.at(1, 0) = scatter.at(0, 1);
  const double cancellation = (sums[3] + sums[5]) / (scatter.at(0, 0) + scatter.at(1, 1));

  // The right singular vector of the smaller singular value is the direction of least spread.
  DenseMatrix U, W, V;
  svd(scatter, U, W, V);
  const Point2D n(V.at(1, 0), V.at(1, 1));
  const Point2D footFromQ = n * (centreFromQ + mean).dot(n);
  return {{q + footFromQ, n}, footFromQ, cancellation};
}

// Whether the moments about q are accurate enough. A scatter that cancels to nothing or below (one
// point holding nearly all the weight) gives a ratio that is infinite, negative or not a number.
bool acceptable(const LineSolution& solution) {
  return solution.cancellation > 0.0 && solution.cancellation <= MAX_LINE_CANCELLATION;
}

// Sum of w * a^j * b^k with a = t.d and b = n.d, from the moments of d up to order 4.
double rotatedMoment(const double* moments, Point2D t, int j, Point2D n, int k) {
  double c[5] = {1.0, 0.0, 0.0, 0.0, 0.0};  // c[i]: coefficient of dx^(degree - i) dy^i
  int degree = 0;
  auto multiply = [&](Point2D f) {
    ++degree;
    for (int i = degree; i >= 0; --i) c[i] = (i < degree ? f.x * c[i] : 0.0) + (i > 0 ? f.y * c[i - 1] : 0.0);
  };
  for (int r = 0; r < j; ++r) multiply(t);
  for (int r = 0; r < k; ++r) multiply(n);
  double sum = 0.0;
  for (int i = 0; i <= degree; ++i) sum += c[i] * moments[fitkernels::momentIndex(degree - i, i)];
  return sum;
}

// Solves the normal equations of v = c0 + c1*u + c2*u^2 from sum w*u^j (j = 0..4) and sum w*u^j*v
// (j = 0..2), with the conjugate-gradient solve of the 4x4 matrix.
Point3D solveQuadratic(const double* powers, const double* products) {
  Matrix4x4 A = Matrix4x4::identity() * 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) A.element(j, k) = powers[j + k];
  }
  A.element(3, 3) = 1.0;
  return A.conjugateGradientSolve(Point3D(products[0], products[1], products[2]));
}

// The quadratic from the moments about q: u = d.t - alpha and v = d.n - beta with (alpha, beta) the
// foot - q in the frame of the line.
Point3D quadraticFromMoments(const double* moments, const LineFit& line, Point2D footFromQ) {
  const Point2D n = line.normal, t = line.tangent();
  const double alpha = footFromQ.dot(t), beta = footFromQ.dot(n);
  double a[5], ab[3];  // sum w a^j, sum w a^j b
  for (int j = 0; j <= 4; ++j) a[j] = rotatedMoment(moments, t, j, n, 0);
  for (int j = 0; j <= 2; ++j) ab[j] = rotatedMoment(moments, t, j, n, 1);
  // Binomial shift by alpha and beta.
  static constexpr double BINOMIAL[5][5] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}};
  double powers[5], products[3];
  for (int j = 0; j <= 4; ++j) {
    double sum = 0.0, sumV = 0.0, shift = 1.0;  // shift = (-alpha)^(j - i)
    for (int i = j; i >= 0; --i) {
      sum += BINOMIAL[j][i] * shift * a[i];
      if (j <= 2) sumV += BINOMIAL[j][i] * shift * (ab[i] - beta * a[i]);
      shift *= -alpha;
    }
    powers[j] = sum;
    if (j <= 2) products[j] = sumV;
  }
  return solveQuadratic(powers, products);
}

Point2D projectOnto(Point2D q, const LineFit& line, const Point3D& c) {
  const Point2D t = line.tangent();
  const double u = (q - line.foot).dot(t);
  const double f = c.dot(Point3D(1.0, u, u * u));
  return line.foot + t * u + line.normal * f;
}

}  // namespace

bool isFinite(const Point2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool isFinite(const Point3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool LineFit::isFinite() const { return ::isFinite(foot) && ::isFinite(normal); }

bool fitIsFinite(const LineFit& line, const Point3D& coefficients) { return line.isFinite() && isFinite(coefficients); }

double weight(const WeightParams& params, double distance) {
  return kernel(params.weightType, distance / static_cast<double>(params.width));
}

double weightCurve(double x, void* context) {
  const auto* params = static_cast<const WeightParams*>(context);
  return kernel(params->weightType, x / static_cast<double>(params->width));
}

Point2D evaluateCurve(const LineFit& line, const Point3D& coefficients, double u) {
  const Point2D t = line.tangent();
  return line.foot + t * u + line.normal * coefficients.dot(Point3D(1.0, u, u * u));
}

struct WeightedFits::Frame {
  fitkernels::Pass pass;
  Point2D q;
};

// Fills in the pass for query point q. False when no point can have weight: no points, or a width of
// 0 (every weight 0, or 0/0 for a point on q) or not a number.
bool WeightedFits::prepare(Point2D q, Frame& frame) const {
  const int count = points_ ? points_->size() : 0;
  const double width = std::fabs(static_cast<double>(params_->width));
  if (count == 0 || !(width > 0.0)) return false;
  static_assert(sizeof(Point2D) == 2 * sizeof(double), "points are read as interleaved x, y");
  fitkernels::Pass& pass = frame.pass;
  pass.xy = &points_->data()->x;
  pass.count = static_cast<std::size_t>(count);
  pass.weightType = params_->weightType;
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
  if (!fitkernels::hasKernel(params_->weightType)) return ReferenceFits(points_, params_).fitLine(q);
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
  if (!fitkernels::hasKernel(params_->weightType)) return ReferenceFits(points_, params_).fitQuadratic(q, line);
  Frame frame;
  Point3D coefficients;
  if (!prepare(q, frame) || !quadraticAbout(frame, line, coefficients)) return undefinedCoefficients();
  return coefficients;
}

// The moments about q give the line and the quadratic in one pass unless they cancel too much.
// footFromQ is set (foot - q, more accurate than the difference of the rounded points) when the
// quadratic is in the frame of foot = q + footFromQ rather than of the rounded foot.
LocalFit WeightedFits::localFit(Point2D q, Point2D* footFromQ) const {
  if (!fitkernels::hasKernel(params_->weightType)) {
    const ReferenceFits reference(points_, params_);
    const LineFit line = reference.fitLine(q);
    return {line, reference.fitQuadratic(q, line)};
  }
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

#include "fit/circleFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fit/localSolve.h"
#include "fit/momentSolve.h"

namespace mls {
namespace {

using fitkernels::momentIndex;

// The moments about centre + shift from those about centre (orders up to 4, binomial expansion).
void shiftMoments(const double* m, Point2D shift, double out[fitkernels::CENTRED_SQUARES]) {
  static constexpr double BINOMIAL[5][5] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}};
  double px[5] = {1, 0, 0, 0, 0}, py[5] = {1, 0, 0, 0, 0};  // (-shift)^k
  for (int k = 1; k <= 4; ++k) {
    px[k] = -shift.x * px[k - 1];
    py[k] = -shift.y * py[k - 1];
  }
  for (int degree = 0; degree <= 4; ++degree) {
    for (int b = 0; b <= degree; ++b) {
      const int a = degree - b;
      double sum = 0.0;
      for (int i = 0; i <= a; ++i) {
        for (int j = 0; j <= b; ++j) sum += BINOMIAL[a][i] * BINOMIAL[b][j] * px[a - i] * py[b - j] * m[momentIndex(i, j)];
      }
      out[momentIndex(a, b)] = sum;
    }
  }
}

// Eigenvalues (ascending) and the eigenvector of the least of the symmetric 3x3 matrix a, by cyclic
// Jacobi rotations: accurate eigenvectors for the small eigenvalues of a positive semi-definite matrix.
void symmetricEigen3(double a[3][3], double values[3], double least[3]) {
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (!(off > 1e-36 * diagonal)) break;  // also for NaN entries
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {  // columns p and q of a, then rows
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int i, int j) { return a[i][i] < a[j][j]; });
  for (int k = 0; k < 3; ++k) {
    values[k] = a[order[k]][order[k]];
    least[k] = v[k][order[0]];
  }
}

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

}  // namespace

CircleSolution solveCircle(const double* moments, Point2D centreFromQ, Point2D orient) {
  CircleSolution out;
  const double total = moments[0];
  const Point2D mean(moments[1] / total, moments[2] / total);  // centroid - centre
  double c[fitkernels::CENTRED_SQUARES];
  shiftMoments(moments, mean, c);
  const double spread2 = (c[momentIndex(2, 0)] + c[momentIndex(0, 2)]) / total;  // mean |x|^2 about the centroid
  const double spread = std::sqrt(spread2);
  if (!(spread > 0.0 && std::isfinite(1.0 / spread2))) return out;
  // The covariance of (x, y, |x|^2 / 2) per unit weight, lengths in units of spread (mean |x|^2 = 1).
  const double s2 = 1.0 / (total * spread2), s3 = s2 / spread, s4 = s2 / spread2;
  double a[3][3];
  a[0][0] = c[momentIndex(2, 0)] * s2;
  a[0][1] = a[1][0] = c[momentIndex(1, 1)] * s2;
  a[1][1] = c[momentIndex(0, 2)] * s2;
  a[0][2] = a[2][0] = 0.5 * (c[momentIndex(3, 0)] + c[momentIndex(1, 2)]) * s3;
  a[1][2] = a[2][1] = 0.5 * (c[momentIndex(2, 1)] + c[momentIndex(0, 3)]) * s3;
  a[2][2] = 0.25 * ((c[momentIndex(4, 0)] + 2.0 * c[momentIndex(2, 2)] + c[momentIndex(0, 4)]) * s4 - 1.0);
  double values[3], v[3];
  symmetricEigen3(a, values, v);
  // s(x) = u0 + u.x + u3 |x|^2 in scaled units about the centroid: u = (v0, v1), u3 = v2 / 2, u0 = -u3.
  Point2D u(v[0], v[1]);
  double u3 = 0.5 * v[2];
  const Point2D d = (centreFromQ + mean) * (1.0 / spread);  // centroid - q, scaled: q is at -d
  double value = u3 * (d.squaredLength() - 1.0) - u.dot(d);  // s(q)
  Point2D gradient = u - d * (2.0 * u3);
  const bool flip = orient.squaredLength() > 0.0 ? gradient.dot(orient) < 0.0 : false;
  if (flip) {
    u3 = -u3;
    value = -value;
    gradient = gradient * -1.0;
  }
  const double length = gradient.length();
  const Point2D n = length > 0.0 ? gradient * (1.0 / length) : orient;
  const double along = gradient.dot(n);  // |g|, or 0 where the gradient vanishes (q at the centre)
  const double root = std::sqrt(std::max(along * along - 4.0 * value * u3, 0.0));
  const double denominator = along + root;
  const double t = denominator > 0.0 ? -2.0 * value / denominator : 0.0;
  out.valid = std::isfinite(t) && isFinite(n);
  out.normal = n;
  out.footFromQ = n * (t * spread);
  out.curvature = root > 0.0 ? -2.0 * u3 / (root * spread) : (u3 == 0.0 ? 0.0 : NOT_A_NUMBER);
  out.rmsResidual = spread * std::sqrt(std::max(values[0], 0.0));
  out.condition = values[2] > 0.0 ? std::clamp((values[1] - values[0]) / values[2], 0.0, 1.0) : 0.0;
  return out;
}

MomentFit circleFromMoments(fitkernels::Pass& pass, const double* first, Point2D q, const PassRunner& run) {
  MomentFit fit;
  fit.totalWeight = first[0];
  double m[fitkernels::MAX_SUMS];
  std::copy(first, first + fitkernels::sumCount(fitkernels::Sums::CENTRED_MOMENTS), m);
  localsolve::Line line = localsolve::solveLine(m, q, Point2D(0.0, 0.0));
  Point2D centreFromQ(0.0, 0.0);
  // The circle needs the fourth moments about the centroid: shifted from q only while that costs no
  // accuracy (the quadratic's rule for its fourth moments about the foot).
  if (!(line.cancellation > 0.0 && line.cancellation <= momentsolve::MAX_QUADRATIC_CANCELLATION)) {
    const Point2D centre = q + Point2D(m[1], m[2]) * (1.0 / m[0]);
    pass.sums = fitkernels::Sums::CENTRED_MOMENTS;
    pass.cx = centre.x;
    pass.cy = centre.y;
    run(pass, m);
    centreFromQ = centre - q;
    line = localsolve::solveLine(m, q, centreFromQ);
  }
  fit.squares = m[fitkernels::CENTRED_SQUARES];
  fit.larger = line.larger;
  fit.smaller = line.smaller;
  const CircleSolution circle = solveCircle(m, centreFromQ, line.line.normal);
  if (!circle.valid) {
    fit.local.line = {Point2D(NOT_A_NUMBER, NOT_A_NUMBER), Point2D(NOT_A_NUMBER, NOT_A_NUMBER)};
    fit.local.quadratic = {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER};
    fit.footFromQ = Point2D(NOT_A_NUMBER, NOT_A_NUMBER);
    return fit;
  }
  fit.local.line = {q + circle.footFromQ, circle.normal};
  fit.local.quadratic = {0.0, 0.0, 0.5 * circle.curvature};
  fit.footFromQ = circle.footFromQ;
  fit.rmsResidual = circle.rmsResidual;
  fit.condition = circle.condition;
  return fit;
}

}  // namespace mls

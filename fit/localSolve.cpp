#include "fit/localSolve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fit/fitKernels.h"
#include "fit/momentSolve.h"

namespace mls::localsolve {

using fitkernels::momentIndex;

namespace {

// Pivots below this are taken as 0 (the normalised matrix has a 1 in its corner).
constexpr double MIN_PIVOT = 1e-13;

// 1 / (||A||_F ||A^-1||_F) of the 3x3 matrix in the first three columns of m, by its cofactors.
double reciprocalCondition(const double m[3][4]) {
  const double cof[3][3] = {
      {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[1][2] * m[2][0] - m[1][0] * m[2][2],
       m[1][0] * m[2][1] - m[1][1] * m[2][0]},
      {m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0],
       m[0][1] * m[2][0] - m[0][0] * m[2][1]},
      {m[0][1] * m[1][2] - m[0][2] * m[1][1], m[0][2] * m[1][0] - m[0][0] * m[1][2],
       m[0][0] * m[1][1] - m[0][1] * m[1][0]},
  };
  const double det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
  double norm = 0.0, inverseNorm = 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) {
      norm += m[j][k] * m[j][k];
      inverseNorm += cof[j][k] * cof[j][k];
    }
  }
  return std::fabs(det) / std::sqrt(norm * inverseNorm);  // ||A^-1||_F = ||cof||_F / |det|
}

}  // namespace

Eigen2 symmetricEigen2(double a, double b, double c) {
  const double mid = 0.5 * (a + c), half = 0.5 * (a - c);
  const double radius = hypotenuse(half, b);
  if (radius == 0.0) return {mid, mid, Point2D(-0.0, 1.0)};
  // cos t and sin t from cos 2t = half / radius and sin 2t = b / radius by the half-angle formulas,
  // each from the larger of the two so that nothing cancels: the same angle as atan2 gives, without
  // the trigonometric calls.
  double cosT, sinT;
  if (half >= 0.0) {
    cosT = std::sqrt((radius + half) / (2.0 * radius));
    sinT = b / (2.0 * radius * cosT);
  } else {
    sinT = std::copysign(std::sqrt((radius - half) / (2.0 * radius)), b);
    cosT = b / (2.0 * radius * sinT);
  }
  return {mid + radius, mid - radius, Point2D(-sinT, cosT)};
}

Line solveLine(const double* sums, Point2D q, Point2D centreFromQ) {
  const double total = sums[0];
  const Point2D mean(sums[1] / total, sums[2] / total);  // centroid - centre
  const double a = sums[momentIndex(2, 0)] - sums[1] * mean.x;
  const double b = sums[momentIndex(1, 1)] - sums[1] * mean.y;
  const double c = sums[momentIndex(0, 2)] - sums[2] * mean.y;
  const double cancellation = (sums[momentIndex(2, 0)] + sums[momentIndex(0, 2)]) / (a + c);
  const Eigen2 eigen = symmetricEigen2(a, b, c);
  const Point2D n = eigen.minor;
  const Point2D footFromQ = n * (centreFromQ + mean).dot(n);
  return {{q + footFromQ, n}, footFromQ, cancellation, eigen.larger, eigen.smaller};
}

Quadratic solveQuadratic(const double* moments, const LineFit& line, Point2D footFromCentre, double width) {
  // sum w a^j, sum w a^j b, sum w b^2 with a = e.t, b = e.n; then shifted to u = a - alpha, v = b - beta.
  const Point2D n = line.normal, t = line.tangent();
  const double beta = footFromCentre.dot(n);
  double a[5], ab[3], powers[5], products[3];
  momentsolve::shiftedMoments(moments, line, footFromCentre, powers, products, a, ab);
  const double bb = momentsolve::rotatedMoment(moments, t, 0, n, 2);
  const double vv = bb - 2.0 * beta * ab[0] + beta * beta * a[0];
  return solveNormalEquations(powers, products, vv, width);
}

Quadratic solveFrame(const double* sums, double width) { return solveNormalEquations(sums, sums + 5, sums[8], width); }

Quadratic solveNormalEquations(const double* powers, const double* products, double vv, double width) {
  Quadratic out;
  // The normal equations with u in units of its weighted RMS value (the width when that is 0),
  // normalised by the total weight: entries of order 1 (the raw ones span spread^4), solved by
  // elimination with partial pivoting.
  double m[3][4];
  const double spread = std::sqrt(powers[2] / powers[0]);
  const double inv = 1.0 / (spread > 0.0 && std::isfinite(1.0 / spread) ? spread : width);
  const double scale[5] = {1.0, inv, inv * inv, inv * inv * inv, inv * inv * inv * inv};
  const double perWeight = 1.0 / powers[0];
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) m[j][k] = powers[j + k] * scale[j + k] * perWeight;
    m[j][3] = products[j] * scale[j] * perWeight;
  }
  const double condition = reciprocalCondition(m);
  out.condition = std::isfinite(condition) ? condition : 0.0;
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[pivot][k]);
    const double inversePivot = 1.0 / m[col][col];
    for (int r = col + 1; r < 3; ++r) {
      const double f = m[r][col] * inversePivot;
      for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
    }
  }
  // A pivot that vanishes beside the first (1 after the normalisation; the pivots only shrink) leaves
  // its coefficient undetermined by the points: it is set to 0, so the fit drops to a line or a constant
  // where the weight sits on one or two abscissae instead of failing or returning rounding noise.
  double scaled[3];
  for (int r = 2; r >= 0; --r) {
    double sum = m[r][3];
    for (int k = r + 1; k < 3; ++k) sum -= m[r][k] * scaled[k];
    scaled[r] = std::fabs(m[r][r]) > MIN_PIVOT ? sum / m[r][r] : 0.0;
  }
  out.coefficients = Point3D(scaled[0], scaled[1] * inv, scaled[2] * inv * inv);
  const double c[3] = {out.coefficients.x, out.coefficients.y, out.coefficients.z};
  // sum w (v - c(u))^2 = sum w v^2 - 2 c.r + c.A c.
  double residual = vv;
  for (int j = 0; j < 3; ++j) {
    residual -= 2.0 * c[j] * products[j];
    for (int k = 0; k < 3; ++k) residual += c[j] * c[k] * powers[j + k];
  }
  out.rmsResidual = std::sqrt(std::max(residual, 0.0) / powers[0]);
  return out;
}

}  // namespace mls::localsolve

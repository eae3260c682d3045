/*
 * Turns weighted power sums into a local line and a quadratic over it, without revisiting the
 * points. solveLine gives the frame and a cancellation ratio that acceptable tests. shiftedMoments
 * rotates the sums into that frame with rotatedMoment and moves their origin to the foot, and
 * solveQuadratic solves the resulting 3x3 system. projectOnto then evaluates the curve.
 */
#include "fit/momentSolve.h"

#include <cmath>

#include "fit/fitKernels.h"
#include "util/denseMatrix.h"

namespace mls::momentsolve {

LineSolution solveLine(const double* sums, Point2D q, Point2D centreFromQ) {
  const double total = sums[0];
  const Point2D mean(sums[1] / total, sums[2] / total);  // centroid - centre
  DenseMatrix scatter(2, 2);
  // Subtracting the first moment times the mean moves the second moments to the centroid.
  scatter.at(0, 0) = sums[3] - sums[1] * mean.x;
  scatter.at(0, 1) = sums[4] - sums[1] * mean.y;
  scatter.at(1, 1) = sums[5] - sums[2] * mean.y;
  scatter.at(1, 0) = scatter.at(0, 1);
  const double cancellation = (sums[3] + sums[5]) / (scatter.at(0, 0) + scatter.at(1, 1));

  // The right singular vector of the smaller singular value is the direction of least spread.
  DenseMatrix U, W, V;
  svd(scatter, U, W, V);
  const Point2D n(V.at(1, 0), V.at(1, 1));
  // Only the normal component is kept, so the foot is the line's nearest point to q: centroid - q
  // = (3, 4) with n = (0, 1) gives (0, 4).
  const Point2D footFromQ = n * (centreFromQ + mean).dot(n);
  return {{q + footFromQ, n}, footFromQ, cancellation};
}

// A NaN fails both comparisons and infinity fails the upper one.
bool acceptable(const LineSolution& solution) {
  return solution.cancellation > 0.0 && solution.cancellation <= MAX_LINE_CANCELLATION;
}

double rotatedMoment(const double* moments, Point2D t, int j, Point2D n, int k) {
  double c[5] = {1.0, 0.0, 0.0, 0.0, 0.0};  // c[i]: coefficient of dx^(degree - i) dy^i
  int degree = 0;
  auto multiply = [&](Point2D f) {
    ++degree;
    // Runs downwards because c[i - 1] must still hold the previous product's coefficient.
    for (int i = degree; i >= 0; --i) c[i] = (i < degree ? f.x * c[i] : 0.0) + (i > 0 ? f.y * c[i - 1] : 0.0);
  };
  for (int r = 0; r < j; ++r) multiply(t);
  for (int r = 0; r < k; ++r) multiply(n);
  double sum = 0.0;
  for (int i = 0; i <= degree; ++i) sum += c[i] * moments[fitkernels::momentIndex(degree - i, i)];
  return sum;
}

Point3D solveQuadratic(const double* powers, const double* products) {
  Matrix4x4 A = Matrix4x4::identity() * 0.0;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) A.element(j, k) = powers[j + k];
  }
  // Keeps the unused fourth dimension from making the matrix singular.
  A.element(3, 3) = 1.0;
  return A.conjugateGradientSolve(Point3D(products[0], products[1], products[2]));
}

void shiftedMoments(const double* moments, const LineFit& line, Point2D footFromCentre, double powers[5],
                    double products[3], double a[5], double ab[3]) {
  const Point2D n = line.normal, t = line.tangent();
  const double alpha = footFromCentre.dot(t), beta = footFromCentre.dot(n);
  double ownA[5], ownAB[3];  // sum w a^j, sum w a^j b
  // The shift below reads these sums even when the caller does not want them.
  if (!a) a = ownA;
  if (!ab) ab = ownAB;
  for (int j = 0; j <= 4; ++j) a[j] = rotatedMoment(moments, t, j, n, 0);
  for (int j = 0; j <= 2; ++j) ab[j] = rotatedMoment(moments, t, j, n, 1);
  // Binomial shift by alpha and beta.
  static constexpr double BINOMIAL[5][5] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}};
  for (int j = 0; j <= 4; ++j) {
    double sum = 0.0, sumV = 0.0, shift = 1.0;  // shift = (-alpha)^(j - i)
    for (int i = j; i >= 0; --i) {
      sum += BINOMIAL[j][i] * shift * a[i];
      if (j <= 2) sumV += BINOMIAL[j][i] * shift * (ab[i] - beta * a[i]);
      // For j = 2 the sum becomes a[2] - 2 alpha a[1] + alpha^2 a[0].
      shift *= -alpha;
    }
    powers[j] = sum;
    if (j <= 2) products[j] = sumV;
  }
}

Point3D quadraticFromMoments(const double* moments, const LineFit& line, Point2D footFromQ) {
  double powers[5], products[3];
  shiftedMoments(moments, line, footFromQ, powers, products);
  return solveQuadratic(powers, products);
}

Point2D projectOnto(Point2D q, const LineFit& line, const Point3D& c) {
  const Point2D t = line.tangent();
  const double u = (q - line.foot).dot(t);
  // The height depends on u alone; q's own offset along the normal is dropped.
  const double f = c.dot(Point3D(1.0, u, u * u));
  return line.foot + t * u + line.normal * f;
}

}  // namespace mls::momentsolve

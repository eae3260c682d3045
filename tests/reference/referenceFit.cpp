#include "reference/referenceFit.h"

#include <cmath>
#include <limits>

#include "util/denseMatrix.h"

LineFit ReferenceFits::fitLine(Point2D q) const {
  // First pass: total weight and weighted centroid.
  double total = 0.0;
  Point2D sum;
  for (const Point2D& p : points_) {
    const double w = weight(std::sqrt((p - q).squaredLength()));
    total += w;
    sum += p * w;
  }

  // No weight anywhere (width 0, every Gaussian weight underflowed, no points): there is no centroid,
  // so the line is left undefined rather than handing a matrix of not-a-numbers to the decomposition.
  if (!(total > 0.0)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {Point2D(nan, nan), Point2D(nan, nan)};
  }
  const Point2D m = sum / total;

  // Second pass: weighted scatter about the centroid (not divided by the total weight).
  DenseMatrix scatter(2, 2);
  scatter.at(0, 0) = 0.0;
  scatter.at(0, 1) = 0.0;
  scatter.at(1, 0) = 0.0;
  scatter.at(1, 1) = 0.0;
  for (const Point2D& p : points_) {
    const double w = weight(std::sqrt((p - q).squaredLength()));
    const Point2D d = p - m;
    scatter.at(0, 0) += w * d.x * d.x;
    scatter.at(0, 1) += w * d.x * d.y;
    scatter.at(1, 1) += w * d.y * d.y;
  }
  scatter.at(1, 0) = scatter.at(0, 1);

  // The right singular vector of the smaller singular value is the direction of least spread.
  DenseMatrix U, W, V;
  svd(scatter, U, W, V);
  const Point2D n(V.at(1, 0), V.at(1, 1));

  return {q + n * ((m - q).dot(n)), n};
}

Point3D ReferenceFits::fitQuadratic(Point2D q, const LineFit& line) const {
  const Point2D& n = line.normal;
  const Point2D t = line.tangent();

  // Normal equations of v = c0 + c1*u + c2*u^2 in the upper-left 3x3 block.
  Matrix4x4 A = Matrix4x4::identity() * 0.0;
  Point3D r(0.0, 0.0, 0.0);
  for (const Point2D& p : points_) {
    const double w = weight(std::sqrt((q - p).squaredLength()));
    const Point2D g = p - line.foot;
    const double u = g.dot(t);
    const double v = g.dot(n);
    const double b[3] = {1.0, u, u * u};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) A.element(j, k) += w * b[j] * b[k];
    }
    r += Point3D(b[0], b[1], b[2]) * (w * v);
  }
  A.element(3, 3) = 1.0;
  return A.conjugateGradientSolve(r);
}

Point2D ReferenceFits::project(Point2D q) const {
  const LineFit line = fitLine(q);
  const Point3D c = fitQuadratic(q, line);
  const Point2D t = line.tangent();
  const double u = (q - line.foot).dot(t);
  const double f = c.dot(Point3D(1.0, u, u * u));
  return line.foot + t * u + line.normal * f;
}

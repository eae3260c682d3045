#pragma once
// The local fit of the whole-set engine evaluated point by point in long double, as the truth for
// the accuracy tests and benchmarks of the engine: weights relative to the nearest point's (so that
// no probe underflows), the line through the weighted centroid with the normal of least spread, the
// quadratic's normal equations solved by elimination with partial pivoting, and the projection.
// Header-only, so that the benchmarks (built without the test libraries) share it.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "fit/kernel.h"
#include "util/geometry.h"

namespace longdouble {

using Real = long double;

struct Fit {
  Real foot[2], normal[2], coefficients[3], projection[2];
  bool valid = false;  // some weight
};

// log of the kernel at x >= 0 in long double (-infinity where it is 0).
inline Real logKernel(const mls::Kernel& kernel, Real x) {
  switch (kernel.family) {
    case mls::Kernel::Family::GAUSSIAN:
      return -x * x;
    case mls::Kernel::Family::WENDLAND:
      return x < 1 ? 4 * std::log1p(-x) + std::log1p(4 * x) : -HUGE_VALL;
    case mls::Kernel::Family::INVERSE_POWER:
      break;
  }
  Real power = 1;  // x^n by multiplication: exact enough, and far faster than powl
  for (int i = 0; i < kernel.power; ++i) power *= x;
  return -std::log1p(power);
}

inline Fit fit(const std::vector<Point2D>& points, const mls::Kernel& kernel, double width, Point2D query) {
  Fit out;
  const Real h = width, qx = query.x, qy = query.y;
  std::vector<Real> logs(points.size());
  Real top = -HUGE_VALL;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Real dx = points[i].x - qx, dy = points[i].y - qy;
    logs[i] = logKernel(kernel, std::sqrt(dx * dx + dy * dy) / h);
    top = std::max(top, logs[i]);
  }
  if (!(top > -HUGE_VALL)) return out;
  Real total = 0, sx = 0, sy = 0;
  std::vector<Real> w(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    w[i] = std::exp(logs[i] - top);
    total += w[i];
    sx += w[i] * points[i].x;
    sy += w[i] * points[i].y;
  }
  const Real mx = sx / total, my = sy / total;
  Real a = 0, b = 0, c = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Real dx = points[i].x - mx, dy = points[i].y - my;
    a += w[i] * dx * dx;
    b += w[i] * dx * dy;
    c += w[i] * dy * dy;
  }
  const Real theta = std::atan2(2 * b, a - c) / 2;
  const Real nx = -std::sin(theta), ny = std::cos(theta), tx = ny, ty = -nx;
  const Real s = (mx - qx) * nx + (my - qy) * ny;
  const Real fx = qx + s * nx, fy = qy + s * ny;
  Real A[3][4] = {};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Real gx = points[i].x - fx, gy = points[i].y - fy;
    const Real u = gx * tx + gy * ty, v = gx * nx + gy * ny;
    const Real basis[3] = {1, u, u * u};
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) A[j][k] += w[i] * basis[j] * basis[k];
      A[j][3] += w[i] * v * basis[j];
    }
  }
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
    }
    for (int k = 0; k < 4; ++k) std::swap(A[col][k], A[pivot][k]);
    for (int r = col + 1; r < 3; ++r) {
      const Real f = A[r][col] / A[col][col];
      for (int k = col; k < 4; ++k) A[r][k] -= f * A[col][k];
    }
  }
  Real x[3];
  for (int r = 2; r >= 0; --r) {
    Real sum = A[r][3];
    for (int k = r + 1; k < 3; ++k) sum -= A[r][k] * x[k];
    x[r] = sum / A[r][r];
  }
  const Real u = (qx - fx) * tx + (qy - fy) * ty;
  const Real f = x[0] + x[1] * u + x[2] * u * u;
  out = {{fx, fy}, {nx, ny}, {x[0], x[1], x[2]}, {fx + u * tx + f * nx, fy + u * ty + f * ny}, true};
  return out;
}

// Largest difference of a double fit from the truth in the units of the engine's accuracy rule:
// lengths (foot, c0, projection) over the width, the normal and c1 as they are, c2 times the width.
// The normal's sign is free: flipping it negates c0 and c2.
inline double error(Point2D foot, Point2D normal, Point3D coefficients, Point2D projection, const Fit& truth,
                    double width) {
  const Real sign = normal.x * truth.normal[0] + normal.y * truth.normal[1] < 0 ? -1 : 1;
  const Real h = width;
  const Real parts[] = {
      std::hypot(foot.x - truth.foot[0], foot.y - truth.foot[1]) / h,
      std::hypot(sign * normal.x - truth.normal[0], sign * normal.y - truth.normal[1]),
      std::fabs(sign * coefficients.x - truth.coefficients[0]) / h,
      std::fabs(coefficients.y - truth.coefficients[1]),
      std::fabs(sign * coefficients.z - truth.coefficients[2]) * h,
      std::hypot(projection.x - truth.projection[0], projection.y - truth.projection[1]) / h,
  };
  Real worst = 0;
  for (Real p : parts) worst = std::max(worst, std::isnan(p) ? HUGE_VALL : p);
  return static_cast<double>(worst);
}

}  // namespace longdouble

#pragma once
// The moments of Gaussian weights summed point by point in long double: the reference that the
// expansions of far-field cells and query boxes are held against.

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/fitKernels.h"
#include "util/geometry.h"

namespace gaussianmoments {

// The CENTRED_MOMENTS of the points about centre with Gaussian weights of width h at q, in long double.
inline std::vector<long double> direct(const std::vector<double>& xy, const std::vector<double>& multiplicity,
                                       Point2D q, Point2D centre, double h) {
  std::vector<long double> out(fitkernels::MAX_SUMS, 0.0L);
  for (std::size_t i = 0; i < multiplicity.size(); ++i) {
    const long double x = xy[2 * i], y = xy[2 * i + 1];
    const long double dx = x - q.x, dy = y - q.y, ex = x - centre.x, ey = y - centre.y;
    const long double w = std::exp(-(dx * dx + dy * dy) / ((long double)h * h));
    long double px[5] = {1.0L}, py[5] = {1.0L};
    for (int k = 1; k <= 4; ++k) {
      px[k] = px[k - 1] * ex;
      py[k] = py[k - 1] * ey;
    }
    for (int k = 0; k <= 4; ++k)
      for (int b = 0; b <= k; ++b) out[fitkernels::momentIndex(k - b, b)] += multiplicity[i] * w * px[k - b] * py[b];
    out[fitkernels::CENTRED_SQUARES] += multiplicity[i] * w * w;
  }
  return out;
}

// The largest error of the moments, each in units of h^k.
inline double largestError(const double* got, const std::vector<long double>& expected, double h) {
  double worst = 0.0;
  for (int k = 0; k <= 4; ++k)
    for (int b = 0; b <= k; ++b) {
      const int i = fitkernels::momentIndex(k - b, b);
      worst = std::max(worst, static_cast<double>(std::fabs(got[i] - expected[i]) / std::pow((long double)h, k)));
    }
  return worst;
}

}  // namespace gaussianmoments

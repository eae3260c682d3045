/*
 * Checks a quadratic's coefficients and derives curvature from them.
 */
#include "fit/fitResult.h"

#include <cmath>

namespace mls {

bool Quadratic::isFinite() const { return std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2); }

double Quadratic::curvature() const {
  const double slope2 = 1.0 + c1 * c1;
  // For finite c1 the divisor is at least 1.
  return 2.0 * c2 / (slope2 * std::sqrt(slope2));
}

}  // namespace mls

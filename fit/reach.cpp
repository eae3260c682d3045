#include "fit/reach.h"

#include <algorithm>
#include <cmath>

namespace mls {
namespace {

// Where K(x) x^4 peaks; beyond it the product decreases.
double peak(const Kernel& kernel) {
  switch (kernel.family) {
    case Kernel::Family::GAUSSIAN:
      return std::sqrt(2.0);
    case Kernel::Family::WENDLAND:
      return 1.0;  // K(x) x^4 is 0 from 1 on; its peak below 1 does not matter there
    case Kernel::Family::INVERSE_POWER:
      break;
  }
  const int n = kernel.power;
  return n > 4 ? std::pow(4.0 / (n - 4), 1.0 / n) : HUGE_VAL;
}

// log(K(x) max(1, x^4)).
double logTerm(const Kernel& kernel, double x) { return kernel.logAt(x) + 4.0 * std::log(std::max(1.0, x)); }

}  // namespace

double logNeglectedBound(const Kernel& kernel, double X, std::size_t count) {
  if (count == 0) return -HUGE_VAL;
  X = std::max(X, 0.0);
  if (kernel.family == Kernel::Family::WENDLAND && X >= 1.0) return -HUGE_VAL;
  if (kernel.family == Kernel::Family::INVERSE_POWER && kernel.power <= 4) return HUGE_VAL;
  // For X <= x <= 1 the term is K(x) <= K(X); beyond max(1, X), K(x) x^4 is at most its value at
  // max(X, peak), being unimodal.
  const double beyond = std::max({X, peak(kernel), 1.0});
  const double logSup = std::max(kernel.logAt(X), logTerm(kernel, beyond));
  return std::log(16.0 * static_cast<double>(count)) + logSup;
}

double certifiedReach(const Kernel& kernel, double logKept, std::size_t count, double relativeBound) {
  if (count == 0) return 0.0;
  if (kernel.family == Kernel::Family::WENDLAND) return 1.0;
  if (!(logKept > -HUGE_VAL) || !(relativeBound > 0.0)) return HUGE_VAL;
  // T: the log of the ratio the kernel term must fall below.
  const double target = std::log(16.0 * static_cast<double>(count) / relativeBound) - logKept;
  double X = HUGE_VAL;
  if (kernel.family == Kernel::Family::GAUSSIAN) {
    // X^2 - 4 log X >= T.
    X = std::sqrt(std::max(target, 2.0));
    for (int i = 0; i < 60; ++i) {
      const double next = std::sqrt(std::max(target + 4.0 * std::log(X), 2.0));
      if (next == X) break;
      X = next;
    }
  } else if (kernel.power > 4) {
    // (n - 4) log X >= T.
    X = std::exp(target / (kernel.power - 4));
  }
  X = std::max({X, peak(kernel), 1.0}) * (1.0 + 1e-9);
  return X;
}

}  // namespace mls

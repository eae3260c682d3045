/*
 * Builds a kernel from a weight type or a text name, turns it back into a name or a pass code, and
 * evaluates it and its logarithm. Each switch returns for the Gaussian and Wendland families and
 * leaves the inverse powers to the statement after it.
 */
#include "fit/kernel.h"

#include <charconv>
#include <cmath>

#include "fit/fitKernels.h"

namespace mls {

std::optional<Kernel> Kernel::fromWeightType(int weightType) {
  if (weightType < 0) return std::nullopt;
  return weightType == 0 ? gaussian() : inversePower(weightType);
}

std::optional<Kernel> Kernel::parse(std::string_view name) {
  if (name == "gaussian") return gaussian();
  if (name == "wendland") return wendland();
  constexpr std::string_view prefix = "inverse";
  if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  int n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The rest must be one positive number: "inverse2x" ends early, "inverse-3" gives n <= 0, and
  // too many digits set error. Refusing a leading zero keeps one spelling per power, as name()
  // would write "inverse02" as "inverse2".
  if (error != std::errc() || end != digits.data() + digits.size() || n <= 0 || digits[0] == '0') return std::nullopt;
  return inversePower(n);
}

std::string Kernel::name() const {
  switch (family) {
    case Family::GAUSSIAN:
      return "gaussian";
    case Family::WENDLAND:
      return "wendland";
    case Family::INVERSE_POWER:
      break;
  }
  return "inverse" + std::to_string(power);
}

int Kernel::passCode() const {
  switch (family) {
    case Family::GAUSSIAN:
      return 0;
    case Family::WENDLAND:
      return fitkernels::WENDLAND;
    case Family::INVERSE_POWER:
      break;
  }
  return power;
}

bool Kernel::valid() const {
  return family == Family::GAUSSIAN || family == Family::WENDLAND || (family == Family::INVERSE_POWER && power > 0);
}

double Kernel::operator()(double x) const {
  x = std::fabs(x);
  switch (family) {
    case Family::GAUSSIAN:
      return std::exp(-x * x);
    case Family::WENDLAND: {
      // Negated so that a NaN distance also gets weight 0. At x = 0.5 the lines below give 0.0625
      // * 3 = 0.1875.
      if (!(x < 1.0)) return 0.0;
      const double t = 1.0 - x;
      return t * t * t * t * (4.0 * x + 1.0);
    }
    case Family::INVERSE_POWER:
      break;
  }
  return 1.0 / (std::pow(x, static_cast<double>(power)) + 1.0);
}

double Kernel::logAt(double x) const {
  x = std::fabs(x);
  switch (family) {
    case Family::GAUSSIAN:
      return -x * x;
    case Family::WENDLAND:
      return x < 1.0 ? 4.0 * std::log1p(-x) + std::log1p(4.0 * x) : -HUGE_VAL;
    case Family::INVERSE_POWER:
      break;
  }
  // log(1 / (x^n + 1)) = -log1p(x^n), with x^n = exp(n log x) when it would overflow.
  const double logPower = power * std::log(x);
  // The large branch uses log(x^n + 1) = n log x + log1p(x^-n): power 8 at x = 1e40 gives about
  // -736.8, though 1e320 is beyond a double. At x = 0 the exp is 0 and so is the result.
  return logPower > 700.0 ? -(logPower + std::log1p(std::exp(-logPower))) : -std::log1p(std::exp(logPower));
}

}  // namespace mls

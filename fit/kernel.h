#pragma once
// The weight kernels of the whole-set engine: functions of the scaled distance x = d / width that
// give each point its weight in a local fit.

#include <optional>
#include <string>
#include <string_view>

namespace mls {

// A weight kernel of the scaled distance x = d / width.
struct Kernel {
  enum class Family {
    GAUSSIAN,       // exp(-x^2)
    INVERSE_POWER,  // 1 / (|x|^power + 1), power > 0
    WENDLAND,       // (1 - x)^4 (4x + 1) for x < 1, else 0: exact finite reach of one width
  };
  Family family = Family::GAUSSIAN;
  int power = 0;  // INVERSE_POWER only

  static Kernel gaussian() { return {Family::GAUSSIAN, 0}; }
  static Kernel inversePower(int n) { return {Family::INVERSE_POWER, n}; }
  static Kernel wendland() { return {Family::WENDLAND, 0}; }
  // The viewer's weight type: 0 Gaussian, n > 0 inverse power n. Empty for a negative type.
  static std::optional<Kernel> fromWeightType(int weightType);
  // "gaussian", "inverse1" ... "inverse8" (any n > 0), "wendland"; empty for any other name.
  static std::optional<Kernel> parse(std::string_view name);
  // The name parse() reads back.
  std::string name() const;
  // The kernel's code in the vectorised passes (fitkernels::Pass::weightType).
  int passCode() const;
  // A kernel of a known family (an inverse power with power > 0).
  bool valid() const;

  double operator()(double x) const;  // the kernel at x = d / width (|x| for the inverse powers)
  // log of the kernel at x >= 0, finite wherever the kernel is positive even when it underflows
  // (-x^2 for the Gaussian); -infinity where the kernel is 0.
  double logAt(double x) const;
  bool operator==(const Kernel&) const = default;
};

}  // namespace mls

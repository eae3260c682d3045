/*
 * Both entry points divide by the width and share one kernel, so the graph and the weights agree.
 */
#include "app/model/weightParams.h"

#include <cmath>

namespace {

// The kernel of a scaled signed distance x = d / width.
double kernel(int weightType, double x) {
  if (weightType == 0) return std::exp(-x * x);
  // Without fabs, x = -1 with type 1 would divide by zero.
  return 1.0 / (std::pow(std::fabs(x), static_cast<double>(weightType)) + 1.0);
}

}  // namespace

double weight(const WeightParams& params, double distance) {
  return kernel(params.weightType, distance / static_cast<double>(params.width));
}

double weightCurve(double x, void* context) {
  const auto* params = static_cast<const WeightParams*>(context);
  return kernel(params->weightType, x / static_cast<double>(params->width));
}

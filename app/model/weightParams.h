#pragma once
// The weight function of the moving-least-squares fits: every point is weighted by a kernel of its
// distance from the query point over a width, a Gaussian exp(-x^2) or an inverse power 1/(|x|^n + 1).

// The width and type of the weight function. Kept together, in this order: the weight graph reads
// them through a pointer to this pair at every redraw.
struct WeightParams {
  float width = 0.125f;  // distance scale in world units
  int weightType = 0;    // 0: Gaussian exp(-x^2); n > 0: inverse power 1/(|x|^n + 1); never negative
};

// The weight function of a distance (|x| / width fed to the kernel).
double weight(const WeightParams& params, double distance);
// The same formula with a signed plot abscissa; context is a WeightParams. Graph callback signature.
double weightCurve(double x, void* context);

#pragma once
// Certified pruning: how far from a query point the points must be summed so that the weight and the
// weighted moments of every point left out are provably negligible beside what is kept.
//
// Setting. A fit at q with width h sums, over the points p, the weight w = K(x), x = |p - q| / h, and
// the moments w e_x^a e_y^b (a + b <= 4) of e = p - c about a centre c: q itself, or the centroid or
// the foot of the kept points, which lie within the reach R = X h of q. The fit depends on these sums
// divided by the total weight W, with lengths in units of h; so the neglected part of each sum is
// measured against W h^k, k = a + b.
//
// Bound. Let the N points outside the reach be left out (at most N of them; x >= X for each). For a
// point outside, |e| <= |p - q| + |c - q| <= 2 |p - q|, so |e_x^a e_y^b| <= 2^k d^k <= 16 h^k max(1, x^4)
// for k <= 4, and
//     sum over left-out points of w |e_x^a e_y^b| <= 16 N h^k sup_{x >= X} K(x) max(1, x^4).
// Each kernel below is non-increasing, and K(x) x^4 increases up to a single peak x* and decreases
// after it (or is 0 beyond 1 for the Wendland kernel), so the supremum is max(K(X), K(x') x'^4) with
// x' = max(X, x*). Call that 16 N S(X): neglectedBound returns log(16 N S(X)).
//
// Certificate. The left-out part of every sum is below relativeBound * W h^k once
//     16 N S(X) <= relativeBound * W.
// W is not known before the sum, but the kept total is at least the weight of the nearest point,
// K(x_min), which is kept whenever X > x_min: certifiedReach solves 16 N S(X) <= relativeBound K(x_min)
// for X in closed form (within rounding, then enlarged by a relative 1e-9). A caller that has summed
// the kept points may instead check the inequality with the kept W itself (a weaker requirement, as
// W >= K(x_min)); the whole-set engine does so for a first reach taken as if a point lay on q, and
// falls back to the nearest point's weight when the check fails (a query far from every point).
//
// Kernels (X* below: where K(x) x^4 stops increasing):
//   Gaussian exp(-x^2): log S(X) = 4 log X - X^2 for X >= sqrt 2; X solves X^2 - 4 log X = T,
//     T = log(16 N / relativeBound) + x_min^2, by fixed-point iteration X <- sqrt(T + 4 log X) (a
//     contraction for X >= sqrt 2). Figures: N = 10^6, bound 1e-17, x_min = 0: X = 7.96 widths.
//   Wendland: S(X) = 0 for X >= 1: the reach is one width, exactly, whatever N.
//   Inverse powers 1 / (x^n + 1): K(x) x^4 <= x^(4-n), so for n > 4, X = (16 N / (bound K(x_min)))^(1/(n-4));
//     for n <= 4 the moments of far points do not decay and there is no finite reach. Figures for
//     N = 10^6, bound 1e-17, x_min = 0: n = 6: 1.3e12 widths, n = 8: 1.1e6 widths, n = 12: 1.1e3
//     widths: in practice more than the extent of the data, and the engine then sums every point.

#include <cstddef>

#include "fit/kernel.h"

namespace mls {

// log(16 N S(X)) as above: the log of a bound of every left-out sum of w max(1, x^4) over count points
// beyond X widths. -infinity when nothing can be left out (Wendland, X >= 1), +infinity when the
// kernel has no finite bound (inverse powers n <= 4).
double logNeglectedBound(const Kernel& kernel, double X, std::size_t count);

// The reach X (in widths) beyond which the left-out sums are below relativeBound times the kept ones,
// given the log of a lower bound of the kept total weight (the nearest point's: kernel.logAt(x_min)),
// for count points. +infinity when the kernel has no finite reach or logKept is -infinity.
double certifiedReach(const Kernel& kernel, double logKept, std::size_t count, double relativeBound);

}  // namespace mls

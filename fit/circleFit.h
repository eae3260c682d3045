#pragma once
// The circle model of a local fit: the weighted algebraic circle s(x) = u0 + u.x + u3 |x|^2 = 0 through
// the points around q, from the same moment sums (up to order 4) as the quadratic, and the projection
// of q onto it along the gradient.
//
// Normalisation (Taubin): the mean squared gradient over the points is 1, sum w |u + 2 u3 x|^2 = sum w,
// so the weighted algebraic residual approximates the geometric distance to first order. About the
// weighted centroid the constant term follows from the others (u0 = -u3 mean|x|^2), and with lengths in
// units of the points' RMS distance from the centroid the fit is the eigenvector of the least eigenvalue
// of a symmetric 3x3 matrix of order-1 entries: the weighted covariance of (x, y, |x|^2 / 2). The
// solution is exact on points of a circle (and on points of a line, whose u3 is 0) and degrades
// smoothly from circle to line as the curvature goes to 0: no case split.
//
// Projection: from q along the gradient g = grad s(q) to the root of s(q + t g/|g|) nearest to 0,
// t = -2 s / (|g| + sqrt(|g|^2 - 4 s u3)), which is the foot of q on the line when u3 = 0. For a circle
// the gradient at q passes through its centre, so the foot is the nearest point of the circle. The
// normal is g / |g| oriented like the weighted line's normal (so the models' normals agree in sign),
// the signed curvature -2 u3 / sqrt(|g|^2 - 4 s u3) along it: positive when the circle bends towards
// the normal, as for the quadratic.
//
// The fit is handed to the callers as a LocalFit: the tangent line at the foot and the osculating
// quadratic over it (c0 = c1 = 0, c2 = curvature / 2), so that q's foot on that line is the circle's
// foot, a projection step lands on the circle, and the field (v - c(u) at q) is q's signed distance
// from the circle along the normal.

#include "fit/fitKernels.h"
#include "fit/localFit.h"
#include "util/geometry.h"

namespace mls {

struct CircleSolution {
  bool valid = false;      // false: all the weight at one point (no spread)
  Point2D footFromQ;       // the projection of q along the gradient, minus q
  Point2D normal;          // unit normal at the foot, oriented like `orient`
  double curvature = 0.0;  // signed, along normal
  double rmsResidual = 0.0;  // sqrt of the least eigenvalue: the weighted RMS distance of the points
                             // from the circle, to first order
  double condition = 0.0;    // (second - least) / largest eigenvalue: how well the least eigenvector
                             // is determined, in [0, 1]
};

// The circle from CENTRED_MOMENTS sums (weight and moments up to order 4 about a centre), with
// centreFromQ = centre - q. orient: the normal's sign is chosen so that its dot product with orient is
// not negative (the line's normal; the gradient's own direction where orient is 0).
CircleSolution solveCircle(const double* moments, Point2D centreFromQ, Point2D orient);

// The circle fit at q, as solveFromMoments (fit/localFit.h) gives the quadratic: first holds the
// CENTRED_MOMENTS of pass about q (weights rescaled, positive total). Where the moments about q would
// lose accuracy (q far from the weighted centroid beside the points' spread) a second pass about the
// centroid replaces them. larger and smaller are the weighted scatter's eigenvalues, condition the
// circle's (CircleSolution::condition).
MomentFit circleFromMoments(fitkernels::Pass& pass, const double* first, Point2D q, const PassRunner& run);

}  // namespace mls

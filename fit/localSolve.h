#pragma once
// The solves of one local fit of the whole-set engine, from the weighted moments up to order 4 about
// a centre (the CENTRED_MOMENTS sums of fit/fitKernels.h): the line by a closed-form symmetric
// 2x2 eigen-solve, the quadratic over it, and the quality figures of both. Nothing here allocates.

#include "fit/fitResult.h"
#include "util/geometry.h"

namespace mls::localsolve {

// Eigen-decomposition of the symmetric matrix [[a, b], [b, c]]: eigenvalues larger >= smaller and the
// unit eigenvector of the smaller one, (-sin t, cos t) with t = atan2(2b, a - c) / 2 the direction of
// the larger (t = 0 for a multiple of the identity). The angle is as accurate as atan2 of its
// arguments, as the singular vectors of an SVD.
struct Eigen2 {
  double larger, smaller;
  Point2D minor;
};
Eigen2 symmetricEigen2(double a, double b, double c);

struct Line {
  LineFit line;
  Point2D footFromQ;       // foot - q
  double cancellation;     // trace of the second moments about the centre over the trace of the scatter
  double larger, smaller;  // eigenvalues of the weighted scatter about the centroid
};

// The total-least-squares line from sums (S0, first and second moments of p - centre, at the
// momentIndex positions) with centreFromQ = centre - q.
Line solveLine(const double* sums, Point2D q, Point2D centreFromQ);

struct Quadratic {
  Point3D coefficients;  // v = c0 + c1 u + c2 u^2 in the frame (foot, tangent, normal)
  double rmsResidual;    // sqrt(sum w (v - c(u))^2 / sum w), from the moments (0 when rounding makes it negative)
  double condition;      // reciprocal Frobenius condition number of the normal equations, u in units
                         // of its weighted RMS value
};

// The quadratic over line from the moments about the centre (up to order 4), footFromCentre =
// foot - centre. The normal equations are solved with u in units of its weighted RMS value, by
// elimination with partial pivoting: their entries are then of order 1 and the solve is as accurate
// as their condition allows (the viewer's conjugate-gradient steps on the raw sums, whose entries span
// the fourth power of the points' spread, are not). width stands in for a spread of 0.
Quadratic solveQuadratic(const double* moments, const LineFit& line, Point2D footFromCentre, double width);

// The same from the FRAME sums of a pass about the foot, in the frame of the line.
Quadratic solveFrame(const double* sums, double width);

// The quadratic from sum w u^j (j = 0..4), sum w u^j v (j = 0..2) and sum w v^2.
Quadratic solveNormalEquations(const double* powers, const double* products, double vv, double width);

}  // namespace mls::localsolve

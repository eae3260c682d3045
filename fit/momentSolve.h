#pragma once
// The small solves shared by every fit that works from weighted sums: the total-least-squares line
// from the weight, first and second moments, and the quadratic over that line from moments up to
// order 4. The sums themselves come from the vectorised passes (fit/fitKernels.h), over all the
// points or over the ranges a neighbour search keeps.

#include "fit/fitResult.h"
#include "util/geometry.h"

namespace mls::momentsolve {

// Moments about q lose accuracy to cancellation when q is far from the weighted points' centroid (for
// the line) or from their line (for the quadratic), compared with the points' spread. The ratios
// below measure that loss; up to these limits the moments about q are used, beyond them a pass about
// the centroid gives the line and one about the foot the quadratic, as the point-by-point algorithm
// does. The limits keep the results at least as close to an exact evaluation as that algorithm's,
// checked on random clouds by the accuracy tests.
//
// Line: trace of the second moments about q over the trace of the scatter about the centroid.
constexpr double MAX_LINE_CANCELLATION = 2.0;
// Quadratic: sum w |p - q|^2 over sum w |p - foot|^2, as (q - foot) is long beside the spread; the
// fourth-order moments amplify it further, hence the tighter limit.
constexpr double MAX_QUADRATIC_CANCELLATION = 1.1;

// The line through the centroid with the normal of least weighted spread.
struct LineSolution {
  LineFit line;
  Point2D footFromQ;    // foot - q
  double cancellation;  // trace of the raw second moments over the trace of the scatter
};

// sums holds S0, the first and the second moments of p - centre (the LINE sums, or the first six
// MOMENTS sums with centre q); centreFromQ is centre - q.
LineSolution solveLine(const double* sums, Point2D q, Point2D centreFromQ);

// Whether the moments about q are accurate enough. A scatter that cancels to nothing or below (one
// point holding nearly all the weight) gives a ratio that is infinite, negative or not a number.
bool acceptable(const LineSolution& solution);

// Sum of w * a^j * b^k with a = t.d and b = n.d, from the moments of d up to order 4 (j + k <= 4).
double rotatedMoment(const double* moments, Point2D t, int j, Point2D n, int k);

// Solves the normal equations of v = c0 + c1*u + c2*u^2 from sum w*u^j (j = 0..4) and sum w*u^j*v
// (j = 0..2), with the conjugate-gradient solve of the 4x4 matrix.
Point3D solveQuadratic(const double* powers, const double* products);

// The sums of the quadratic's normal equations from moments about a centre: powers[j] = sum w u^j
// (j = 0..4) and products[j] = sum w u^j v (j = 0..2) with u = d.t - alpha, v = d.n - beta, where d is
// p - centre and (alpha, beta) is foot - centre in the frame of the line. Also a[j] = sum w (d.t)^j
// and ab[j] = sum w (d.t)^j (d.n) before the shift, when the caller wants them.
void shiftedMoments(const double* moments, const LineFit& line, Point2D footFromCentre, double powers[5],
                    double products[3], double a[5] = nullptr, double ab[3] = nullptr);

// The quadratic from the moments about q: u = d.t - alpha and v = d.n - beta with (alpha, beta) the
// foot - q in the frame of the line.
Point3D quadraticFromMoments(const double* moments, const LineFit& line, Point2D footFromQ);

// The point of the quadratic (in the frame of line) above q's tangent coordinate.
Point2D projectOnto(Point2D q, const LineFit& line, const Point3D& c);

}  // namespace mls::momentsolve

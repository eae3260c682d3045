#pragma once
// Query boxes: the moments of Gaussian fits at any query inside a small box, from one expansion of all
// the points within reach of the box's centre, so that the many queries of a dense region share one
// pass over its points instead of one pass each.
//
// Expansion: the series of fit/gaussSeries.h about the box's centre c, over every point within reach
// of the box (not of one cell, as far-field cells are): the query's offset t = (q - c) / h stays below
// the box's half diagonal tau, however far the points lie, while the points' offsets y = (x - c) / h
// range over the whole reach. The moments' centre C may lie up to `shift` widths from c: the foot and
// the centroid of a fit that re-centres its sums lie near the query, not on it.
//
// Bound. The remainder of the exponential series cut after degree P is at most R_P(|z|), with
// R_P(z) = z^(P+1) / (P+1)! e^z, and |z| = |2 t.y| <= 2 |t| |y|. R_P(2 |t| r) <= (|t| / tau)^(P+1) R_P(2 tau r)
// for |t| <= tau. A point's term |e^b| / h^|b| = |y + d|^b is at most max(1, (|y| + D)^4) for |b| <= 4 and
// |d| <= D, the shift. So the error of each moment about C, in units of h^|b|, is at most
//     exp(-|t|^2) (|t| / tau)^(P+1) B_P,   B_P = sum_i m_i exp(-r_i^2) max(1, (r_i + D)^4) R_P(2 tau r_i),
// r_i = |y_i|, and that of the sum of squared weights at most
//     exp(-2|t|^2) (|t| / tau)^(P+1) C_P,  C_P = sum_i m_i exp(-2 r_i^2) R_P(4 tau r_i).
// Each point's remainder is weighted by its own Gaussian factor, so far points, whose coupling is
// largest, count for nothing: the degree a box needs depends on tau alone, not on the reach. The sums
// B_P and C_P are accumulated with the moments. Lower bounds of the totals come the same way:
// W >= exp(-|t|^2) sum m exp(-r^2 - 2 tau r), S >= exp(-2|t|^2) sum m exp(-2 r^2 - 4 tau r).
// A query takes the smallest degrees whose bounds are within share of those lower bounds (the engine
// gives half its relativeBound, as to far-field cells, fit/farField.h).
//
// Rounding. The terms of the series reach at most exp(2 tau r) times their sum for a point at r; the
// points that carry the weight lie within a few widths, so with tau up to about 0.35 the series adds a
// few units in the last place of each total, the order of the rounding of a sum point by point.
//
// Worked degrees (bound within 5e-18 of the total at |t| = tau; curves and uniform clouds; the same
// for any shift D up to a width):
//   tau 0.044: 12, tau 0.088: 15, tau 0.125: 17, tau 0.177: 19 (squares 20), tau 0.25: 22 (23),
//   tau 0.354: 26 (28).
//
// Frame sums (fitkernels::Sums::FRAME, u and v along a tangent and a normal from a foot) are the
// moments about the foot, rotated: each u^a v^b is a polynomial in e_x, e_y of degree a + b <= 4, and
// the bound of every moment bounds each of its terms.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fit/fitKernels.h"
#include "fit/gaussSeries.h"
#include "util/geometry.h"

namespace mls::querybox {

// One box's expansion for a width.
struct BoxExpansion {
  Point2D centre;
  double h = 0.0;
  double tau = 0.0;    // the largest |q - c| / h served
  double shift = 0.0;  // the largest |c - C| / h of a moments' centre C
  int degree = 0;      // g to degree + 4, squares to degree + SQUARES_EXTRA, bounds for P <= degree (+ extra)
  std::vector<double> g, squares;
  std::vector<double> bounds, squareBounds;  // B_P, C_P
  double lowWeight = 0.0, lowSquares = 0.0;  // sum m exp(-r^2 - 2 tau r), sum m exp(-2 r^2 - 4 tau r)
  std::size_t copies = 0;                    // points summed, with their multiplicities
  // Bounds of the error of moments translated from cells (fit/boxCells.h), as a query weighs them,
  // before its factor exp(-|t|^2) (exp(-2|t|^2) for the squares); 0 for a box summed point by point.
  double cellError = 0.0, cellSquaresError = 0.0;
  std::uint64_t serial = 0;  // distinct for every box made (by expand), for a query's cache of its sums
};

// The squares' series converges a little more slowly (twice the exponent): it keeps one degree more.
constexpr int SQUARES_EXTRA = 1;

// The degree a box with half diagonal tau (in widths) is built to: its bounds at |t| = tau are within
// 5e-18 of the totals for curves and uniform clouds (nearer queries need less).
int degreeFor(double tau);

// The expansion about centre of the points in the given ranges of xy (multiplicity null: all 1) that lie
// within radius widths of it, width h.
BoxExpansion expand(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                    Point2D centre, double h, double radius, double tau, double shift, int degree);

// The bounds above at q with degree P (at most box.degree; the squares' at most box.degree +
// SQUARES_EXTRA): of each moment, in units of h^|b|, and of the sum of squared weights. Infinite where q
// lies beyond tau of the centre.
struct Bounds {
  double moments = 0.0, squares = 0.0;
};
Bounds truncationBounds(const BoxExpansion& box, Point2D q, int degree);

// Writes the CENTRED_MOMENTS about `about` at q (fitkernels layout, squared weights at CENTRED_SQUARES)
// when q lies within tau widths of the centre, `about` within shift, and the series certify within
// share of the totals at some degree; false otherwise, out unchanged.
bool moments(const BoxExpansion& box, Point2D q, Point2D about, double share, double* out);

// The sums of a CENTRED_MOMENTS or FRAME pass of Gaussian weights (the box's width, no rescaling) at
// the pass's q, as moments does; false for other passes or where moments would be.
bool sums(const BoxExpansion& box, const fitkernels::Pass& pass, double share, double* out);

}  // namespace mls::querybox

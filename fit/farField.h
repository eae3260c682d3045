#pragma once
// Far-field aggregates of the Gaussian kernel: the weighted moments of a cell of points summed through
// a truncated expansion about the cell's centre, at a cost that does not depend on how many points the
// cell holds.
//
// Expansion: the series of fit/gaussSeries.h about the cell's centre c, the cell's moments G_u
// (|u| <= P + 4) and H_u (|u| <= P) computed once per cell and width, t = (q - c) / h the query's
// offset from the cell in widths, d = (c - C) / h the cell's from the moments' centre C.
//
// Bound. The remainder of the exponential series cut after degree P satisfies
//     |e^z - sum_{k <= P} z^k / k!| <= |z|^(P+1) / (P+1)! e^|z|,
// and |z| <= 2 |t| rho with rho = max |y_i| over the cell. Every point's term |e^b| / h^|b| is at most
// (rho + |d|)^|b| <= max(1, (rho + |d|)^4) for |b| <= 4, so the error of each moment of the cell, in
// units of h^|b|, is at most
//     E = exp(-|t|^2) G_0 max(1, (rho + |d|)^4) (2|t|rho)^(P+1) / (P+1)! e^(2|t|rho),
// to which the bound adds the rounding of the series, whose terms reach e^(2|t|rho) times the result:
// 64 units in the last place of exp(-|t|^2) G_0 max(1, (rho + |d|)^4) e^(2|t|rho). The engine admits a
// cell's expansion only where E (with the rounding) is below its share of relativeBound W, W the kept
// total; the same relative bound as its pruning (fit/reach.h), so the fit's certificate covers both.
//
// Worked numbers: the remainder factor (2|t|rho)^(P+1) / (P+1)! e^(2|t|rho) for degrees 6, 9, 12.
//   cells of half a width (rho = 0.36):    |t| = 1: 4e-5, 2e-8, 5e-12;  |t| = 2: 1e-2, 5e-5, 8e-8;
//                                          |t| = 4: 6, 0.2, 3e-3
//   cells of an eighth of a width (0.088): |t| = 1: 1e-9, 1e-14, 3e-20; |t| = 2: 2e-7, 1e-11, 3e-16;
//                                          |t| = 4: 4e-5, 2e-8, 4e-12
// times max(1, (rho + |d|)^4), up to some 30 two widths away: against a budget of 1e-11 of the kept
// weight, only the smaller cells admit expansions near the query.

#include <cstddef>
#include <vector>

#include "fit/fitKernels.h"
#include "fit/gaussSeries.h"
#include "util/geometry.h"

namespace mls::farfield {

// The largest degree P of the expansion, and the moments a cell keeps.
constexpr int MAX_DEGREE = 12;
using gaussseries::momentCount;
constexpr int CELL_MOMENTS = momentCount(MAX_DEGREE + 4);
constexpr int SQUARE_MOMENTS = momentCount(MAX_DEGREE);

// One cell's aggregate for a width.
struct CellExpansion {
  Point2D centre;
  double rho = 0.0;                     // max |x - c| / h over the cell's points
  double g[CELL_MOMENTS] = {};          // G_u at fitkernels::momentIndex(u_x, u_y)
  double squares[SQUARE_MOMENTS] = {};  // H_u
};

// The aggregate of the points [begin, end) of xy (multiplicity null: all 1) about centre, width h.
CellExpansion expandCell(const double* xy, const double* multiplicity, std::size_t begin, std::size_t end,
                         Point2D centre, double h);

// The bound E above (with the rounding allowance) for the cell at query q and moments about centre,
// degree P, weights multiplied by exp(logScale); in units of h^|b|.
double truncationBound(const CellExpansion& cell, Point2D q, Point2D centre, double h, int degree, double logScale);

// The smallest degree whose bound is at most budget, or -1 when none up to MAX_DEGREE is.
int degreeFor(const CellExpansion& cell, Point2D q, Point2D centre, double h, double logScale, double budget);

// A lower bound of the cell's total weight at q (each point's weight at least exp(-|t|^2 - 2|t|rho)
// times its exp(-|y|^2)).
double weightLowerBound(const CellExpansion& cell, Point2D q, double h, double logScale);

// Adds the cell's CENTRED_MOMENTS about centre (fitkernels layout, squared weights at CENTRED_SQUARES)
// at query q, expansion degree P, weights multiplied by exp(logScale).
void addMoments(const CellExpansion& cell, Point2D q, Point2D centre, double h, int degree, double logScale,
                double* out);

}  // namespace mls::farfield

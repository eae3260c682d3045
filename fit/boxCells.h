#pragma once
// Cells of points feeding a query box (fit/queryBox.h): a cell's plain moments about its centre, made
// once, are translated into any box's moments G_u = sum m exp(-|y|^2) y^u and H_u = sum m exp(-2|y|^2)
// y^u (y the offset from the box's centre in widths), so that a box costs work per cell, not per point.
//
// Translation. With D the cell's offset from the box's centre and u a point's offset from the cell's
// centre (both in widths), y = D + u and each factor is a function of one coordinate:
//     exp(-s y_x^2) y_x^a = sum_d phi_{a,d}(D_x) u_x^d,
// the Taylor series of the product of exp(-s D^2), exp(-2 s D u), exp(-s u^2) and (D + u)^a in u
// (s = 1 for G, 2 for H). So G_(a,b) = sum over d1 + d2 <= CELL_DEGREE of phi_{a,d1}(D_x) phi_{b,d2}(D_y)
// M_(d1,d2), with M the cell's plain moments sum m u_x^d1 u_y^d2: two small matrix products.
//
// Accuracy. The series is cut after total degree CELL_DEGREE; its terms fall like (2 s |D| rho)^d / d!
// times the cell's weight, rho the cell's radius in widths. Measured on a dense curve (cells of a
// quarter width, degree 12), the translated moments weighted as a query at the box's corner weighs
// them differ from the point-by-point sums by 5e-15 of the total weight, the order of their rounding.
// The cut has a bound (cellCutBounds below), part of a box's certificate (addCellToBox). Work in
// progress, scalar code.

#include <cstddef>
#include <span>
#include <vector>

#include "fit/fitKernels.h"
#include "util/geometry.h"

namespace mls::querybox {

// The degree of a cell's plain moments and of the translation.
constexpr int CELL_DEGREE = 16;

struct CellMoments {
  Point2D centre;
  double rho = 0.0;     // the largest |x - centre| / h over the cell's points
  double copies = 0.0;  // points, with their multiplicities
  std::vector<double> m;  // sum m u^d at fitkernels::momentIndex(d_x, d_y), |d| <= CELL_DEGREE
  // sum m |u_x|^d_x |u_y|^d_y for CELL_DEGREE < |d| <= CELL_DEGREE + EXACT_TERMS, at
  // momentIndex(d_x, d_y) - momentCount(CELL_DEGREE): the bound's exact part.
  std::vector<double> absolute;
};

// The plain moments about centre (width h) of the points in the given ranges of xy (multiplicity null:
// all 1).
CellMoments cellMoments(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                        Point2D centre, double h);

// Adds the cell's G_u (|u| <= order) and H_u (|u| <= squaresOrder) about boxCentre, width h, to g and
// squares (fitkernels::momentIndex layout).
// The series is cut after total degree `cut` (at most CELL_DEGREE).
void addCell(const CellMoments& cell, Point2D boxCentre, double h, int order, int squaresOrder, double* g,
             double* squares, int cut = CELL_DEGREE);

// Bound of the cut. F(u) = f_a(D_x + u_x) f_b(D_y + u_y), f_a(w) = exp(-s w^2) w^a, is entire; on the
// polydisc |u_x|, |u_y| <= R its modulus is at most M_a M_b, M_a = exp(-s ((|D| - R)_+^2 - R^2))
// (|D| + R)^a (as Re w^2 = Re(w)^2 - Im(w)^2). By Cauchy's estimate the coefficient of u_x^d1 u_y^d2 is
// at most M_a M_b / R^(d1 + d2), so a point's remainder after total degree Q is at most
//     M_a M_b sum_{n > Q} (n + 1) (rho / R)^n,
// the smallest over R in {0.5, 1, 2} widths. Times the cell's copies, this bounds the error of each
// translated moment; a query weighs the errors of G as the box's evaluation does, sum over |a| <= P of
// (2 tau)^|a| / a! times the error of G_(a + g) for each |g| <= 4 (and those of H with 4 tau). Writes
// the bound of each moment (|u| <= order) to error.
void cellCutBounds(const CellMoments& cell, Point2D boxCentre, double h, int order, double s, double* error,
                   int cut = CELL_DEGREE);

// A tighter bound of the same, already weighed as a query weighs the moments (the largest over |g| <=
// extra, of sum over a_x, a_y <= degree of coupling^|a| / a! times the error of moment a + g): the
// series' exact coefficients for EXACT_TERMS degrees past the cut, each moment of the cell at most
// copies rho^|d|, and Cauchy's estimate above beyond them.
constexpr int EXACT_TERMS = 8;
double weighedCutBoundExact(const CellMoments& cell, Point2D boxCentre, double h, int degree, int extra, double s,
                            double coupling, int cut);

// Adds the cell to a box built for the same width (querybox::expand over other points, or none): its
// translated moments, its share of the bounds B_P and C_P and of the lower totals (each taken at the
// worst distance within the cell: r between |D| - rho and |D| + rho), its copies, and the bounds of its
// cut to box.cellError and box.cellSquaresError.
struct BoxExpansion;
void addCellToBox(const CellMoments& cell, BoxExpansion& box);

// The bounds above as a query of the box sees them: the largest over |g| <= 4 of
// sum_{|a| <= degree} coupling^|a| / a! error[a + g] (coupling 2 tau for G, then g = 0 only and 4 tau for H).
double weighedCutBound(const double* error, int degree, int extra, double coupling);

}  // namespace mls::querybox

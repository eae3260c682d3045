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
// M_(d1,d2), with M the cell's plain moments sum m u_x^d1 u_y^d2: two small matrix products. Cells of
// one row share D_y, so the second product is made once a row.
//
// Certificate. What a query of the box computes from a cell is the series cut after total degree Q in
// u of the function it sums, F_P(y) = exp(-|t|^2) sum_{n <= P} (2 t.y)^n / n! exp(-|y|^2) (y + d)^b (t
// the query's offset, d that of the moments' centre, |b| <= 4). Write F_P = F - E_P, with F(y) =
// exp(-|y - t|^2) (y + d)^b the exact term and E_P the box's own remainder. Then the error against F is
// (F - T_Q F) + T_Q E_P, T_Q the cut series, and:
//   - F's coefficients are Hermite functions: the coefficient of u^m in exp(-(z + u)^2) is
//     (-1)^m H_m(z) exp(-z^2) / m!, at most K exp(-z^2 / 2) sqrt(2^m / m!) by Cramer's inequality (K =
//     1.0865). With (y + d)^b a polynomial of degree at most 4 in u whose coefficients of degree J
//     sum to at most C(4, J) L^(4 - J), L = max(1, |D| + shift), the cut of F is at most
//         exp(-|D - t|^2 / 2) sum_J C(4, J) L^(4 - J) rho^J tail(Q - J),
//         tail(T) = K^2 sum_{m1 + m2 > T} sqrt(2^(m1 + m2) / (m1! m2!)) rho^(m1 + m2)
//     a point, rho the cell's largest |u_x|, |u_y|. This sees the cancellations between the box's
//     degrees that a bound of each moment cannot (a cell's G_a alone has terms that do not fall until
//     the cut passes a). Over the box, exp(|t|^2 - |D - t|^2 / 2) <= exp(tau^2 - (|D| - tau)_+^2 / 2):
//     the box's cellError, before the query's factor exp(-|t|^2). The squares: the same with
//     exp(-2 |y - t|^2), rho times sqrt 2 and no polynomial, exp(2 tau^2 - (|D| - tau)_+^2).
//   - T_Q E_P is at most |E_P| + |E_P - T_Q E_P|. A point's |E_P| is the box's own point term (fit/
//     queryBox.h), so the cell adds its copies times that term at its largest over the cell's distances.
//     The cut of E_P is bounded by that of a majorant: each coefficient of E_P's series in u is at most
//     that of exp(-|D|^2 + 2 |D_x| u_x + 2 |D_y| u_y + |u|^2) R_P^+(2 tau (|D| + u_x + u_y))
//     max(1, |D| + shift + u_x + u_y)^4 (R_P^+(x) = sum_{n > P} x^n / n!), whose terms past degree Q at
//     u_x = u_y = rho sum to at most its value at 4 rho over 4^(Q + 1). The same for C_P with the
//     exponents doubled.
// Both parts are summed over the box's cells with their copies; a query's certificate takes them from
// its share as it takes the box's own bounds.

#include <cstddef>
#include <span>
#include <vector>

#include "fit/fitKernels.h"
#include "util/geometry.h"

namespace mls::querybox {

// The degree of a cell's plain moments and of the translation: the lowest at which quarter-width cells
// certify at a relative bound of 5e-18 on dense curves and clouds.
constexpr int CELL_DEGREE = 22;
constexpr int CELL_STRIDE = 24;  // CELL_DEGREE + 1, padded to whole rows of vectors (fit/seriesKernels.h)

struct CellMoments {
  Point2D centre;
  double rho = 0.0;     // the largest |x - centre| / h over the cell's points, by coordinate
  double copies = 0.0;  // points, with their multiplicities
  // sum m u_x^d1 u_y^d2 at d1 * CELL_STRIDE + d2 (0 where d1 + d2 > CELL_DEGREE)
  std::vector<double> m;
  // The Hermite tails of the certificate at the full degree, which depend on rho alone: tail(Q - J)
  // for J = 0..4, and the squared weights' tail(Q) at sqrt 2 rho.
  double tails[5] = {}, squaresTail = 0.0;
};

// The plain moments about centre (width h) of the points in the given ranges of xy (multiplicity null:
// all 1).
CellMoments cellMoments(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                        Point2D centre, double h);

// Adds the cells to a box built for the same width (querybox::expand over other points, or none): their
// translated moments cut after total degree `cut` (at most CELL_DEGREE), their copies and lower totals,
// and their parts of the certificate above (to the box's bounds, cellError and cellSquaresError).
struct BoxExpansion;
void addCells(std::span<const CellMoments* const> cells, BoxExpansion& box, int cut = CELL_DEGREE);

}  // namespace mls::querybox

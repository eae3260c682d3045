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
// No bound of the cut is part of this file yet: a box built from cells has no certificate.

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
};

// The plain moments about centre (width h) of the points in the given ranges of xy (multiplicity null:
// all 1).
CellMoments cellMoments(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                        Point2D centre, double h);

// Adds the cell's G_u (|u| <= order) and H_u (|u| <= squaresOrder) about boxCentre, width h, to g and
// squares (fitkernels::momentIndex layout).
void addCell(const CellMoments& cell, Point2D boxCentre, double h, int order, int squaresOrder, double* g,
             double* squares);

}  // namespace mls::querybox

#pragma once
// The moments of Gaussian weights through the series of their coupling factor: the arithmetic that
// far-field cells (fit/farField.h) and query boxes (fit/queryBox.h) share.
//
// For a query q, width h, a centre c and points x_i (multiplicities m_i), write y = (x - c) / h and
// t = (q - c) / h. Then
//     exp(-|x - q|^2 / h^2) = exp(-|t|^2) exp(-|y|^2) exp(2 t.y),
// and the last factor is the only one that couples q and x. Its Taylor series, cut after degree P, is
// the sum over |a| <= P of (2t)^a y^a / a! (multi-indices a). So with the moments about c
//     G_u = sum_i m_i exp(-|y_i|^2) y_i^u,   |u| <= P + 4,
// the moments of a fit about a centre C (e = x - C = h (y + d), d = (c - C) / h) are
//     sum_i w_i e^b ~ exp(-|t|^2) h^|b| sum_{g <= b} binom(b, g) d^(b - g) L_g,
//     L_g = sum_{|a| <= P} (2t)^a / a! G_{a + g}                     (|b| <= 4).
// The sum of squared weights is the same with exp(-2|t|^2), exp(-2|y|^2) and 4t:
//     S ~ exp(-2|t|^2) sum_{|a| <= P'} (4t)^a / a! H_a,   H_a = sum m exp(-2|y|^2) y^a.
// Moments are stored at fitkernels::momentIndex(u_x, u_y).

#include "fit/fitKernels.h"
#include "util/geometry.h"

namespace mls::gaussseries {

// The largest degree P of a series.
constexpr int MAX_DEGREE = 30;
// The number of exponents u with |u| <= order.
constexpr int momentCount(int order) { return (order + 1) * (order + 2) / 2; }

// Adds the CENTRED_MOMENTS about C (fitkernels layout, squared weights at CENTRED_SQUARES) of the
// moments g (order at least degree + 4) and squares (order at least squaresDegree) at t = (q - c) / h,
// d = (c - C) / h, the weights multiplied by exp(logScale). Degrees at most MAX_DEGREE.
void addMoments(const double* g, const double* squares, Point2D t, Point2D d, double h, int degree, int squaresDegree,
                double logScale, double* out);

// The same in two steps. The series' sums L_g (|g| <= 4, at momentIndex) and that of the squared
// weights depend on t and the degrees but not on the centre, so fits that ask for the moments at one
// query about several centres make them once.
struct LocalSums {
  double local[15];
  double squares;
};
LocalSums localSums(const double* g, const double* squares, Point2D t, int degree, int squaresDegree);
void addMoments(const LocalSums& sums, Point2D t, Point2D d, double h, double logScale, double* out);

}  // namespace mls::gaussseries

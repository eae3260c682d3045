// Cells of points feeding a query box: plain moments and their translation (see boxCells.h).

#include "fit/boxCells.h"

#include <algorithm>
#include <cmath>

#include "fit/gaussSeries.h"

namespace mls::querybox {
namespace {

using gaussseries::momentCount;
constexpr int index(int i, int j) { return fitkernels::momentIndex(i, j); }
constexpr int Q = CELL_DEGREE;

// phi[a * (Q + 1) + d]: the coefficient of u^d in exp(-s (D + u)^2) (D + u)^a, a <= order, d <= Q.
void series(double D, double s, int order, std::vector<double>& phi) {
  double shifted[Q + 1], square[Q + 1], current[Q + 1];
  // exp(-2 s D u) and exp(-s u^2), then their product times exp(-s D^2).
  double term = 1.0;
  for (int d = 0; d <= Q; ++d) {
    shifted[d] = term;
    term *= -2.0 * s * D / (d + 1);
  }
  term = 1.0;
  for (int d = 0; d <= Q; ++d) {
    square[d] = d % 2 == 0 ? term : 0.0;
    if (d % 2 == 0) term *= -s / (d / 2 + 1);
  }
  const double scale = std::exp(-s * D * D);
  for (int d = 0; d <= Q; ++d) {
    double sum = 0.0;
    for (int i = 0; i <= d; ++i) sum += shifted[i] * square[d - i];
    current[d] = scale * sum;
  }
  phi.assign(static_cast<std::size_t>((order + 1) * (Q + 1)), 0.0);
  for (int a = 0; a <= order; ++a) {
    std::copy(current, current + Q + 1, phi.begin() + a * (Q + 1));
    for (int d = Q; d >= 0; --d) current[d] = D * current[d] + (d > 0 ? current[d - 1] : 0.0);  // times (D + u)
  }
}

// out[momentIndex(a, b)] += sum_{d1 + d2 <= Q} phiX[a][d1] phiY[b][d2] M[d1][d2] for a + b <= order.
void translate(const std::vector<double>& phiX, const std::vector<double>& phiY, const std::vector<double>& m,
               int order, double* out) {
  // T[a][d2] = sum_d1 phiX[a][d1] M[d1][d2].
  std::vector<double> t(static_cast<std::size_t>((order + 1) * (Q + 1)));
  for (int a = 0; a <= order; ++a)
    for (int d2 = 0; d2 <= Q; ++d2) {
      double sum = 0.0;
      for (int d1 = 0; d1 + d2 <= Q; ++d1) sum += phiX[a * (Q + 1) + d1] * m[index(d1, d2)];
      t[a * (Q + 1) + d2] = sum;
    }
  for (int a = 0; a <= order; ++a)
    for (int b = 0; a + b <= order; ++b) {
      double sum = 0.0;
      for (int d2 = 0; d2 <= Q; ++d2) sum += phiY[b * (Q + 1) + d2] * t[a * (Q + 1) + d2];
      out[index(a, b)] += sum;
    }
}

}  // namespace

CellMoments cellMoments(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                        Point2D centre, double h) {
  CellMoments cell;
  cell.centre = centre;
  cell.m.assign(static_cast<std::size_t>(momentCount(Q)), 0.0);
  const double inverse = 1.0 / h;
  double pu[Q + 1], pv[Q + 1];
  for (const fitkernels::Range& range : ranges)
    for (std::size_t i = range.begin; i < range.end; ++i) {
      const double u = (xy[2 * i] - centre.x) * inverse, v = (xy[2 * i + 1] - centre.y) * inverse;
      const double weight = multiplicity ? multiplicity[i] : 1.0;
      cell.rho = std::max(cell.rho, std::sqrt(u * u + v * v));
      cell.copies += weight;
      pu[0] = weight;
      pv[0] = 1.0;
      for (int d = 1; d <= Q; ++d) {
        pu[d] = pu[d - 1] * u;
        pv[d] = pv[d - 1] * v;
      }
      for (int k = 0; k <= Q; ++k)
        for (int j = 0; j <= k; ++j) cell.m[index(k - j, j)] += pu[k - j] * pv[j];
    }
  return cell;
}

void addCell(const CellMoments& cell, Point2D boxCentre, double h, int order, int squaresOrder, double* g,
             double* squares) {
  const Point2D D = (cell.centre - boxCentre) * (1.0 / h);
  std::vector<double> phiX, phiY;
  series(D.x, 1.0, order, phiX);
  series(D.y, 1.0, order, phiY);
  translate(phiX, phiY, cell.m, order, g);
  series(D.x, 2.0, squaresOrder, phiX);
  series(D.y, 2.0, squaresOrder, phiY);
  translate(phiX, phiY, cell.m, squaresOrder, squares);
}

}  // namespace mls::querybox

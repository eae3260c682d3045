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
               int order, int cut, double* out) {
  // T[a][d2] = sum_d1 phiX[a][d1] M[d1][d2].
  std::vector<double> t(static_cast<std::size_t>((order + 1) * (Q + 1)));
  for (int a = 0; a <= order; ++a)
    for (int d2 = 0; d2 <= Q; ++d2) {
      double sum = 0.0;
      for (int d1 = 0; d1 + d2 <= cut; ++d1) sum += phiX[a * (Q + 1) + d1] * m[index(d1, d2)];
      t[a * (Q + 1) + d2] = sum;
    }
  for (int a = 0; a <= order; ++a)
    for (int b = 0; a + b <= order; ++b) {
      double sum = 0.0;
      for (int d2 = 0; d2 <= cut; ++d2) sum += phiY[b * (Q + 1) + d2] * t[a * (Q + 1) + d2];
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
             double* squares, int cut) {
  const Point2D D = (cell.centre - boxCentre) * (1.0 / h);
  std::vector<double> phiX, phiY;
  series(D.x, 1.0, order, phiX);
  series(D.y, 1.0, order, phiY);
  translate(phiX, phiY, cell.m, order, cut, g);
  series(D.x, 2.0, squaresOrder, phiX);
  series(D.y, 2.0, squaresOrder, phiY);
  translate(phiX, phiY, cell.m, squaresOrder, cut, squares);
}

namespace {

// S_a(i) for a <= order, i <= Q + 1 along one coordinate, at S[a * (Q + 2) + i].
void derivativeBounds(double D, double rho, double s, int order, std::vector<double>& S) {
  constexpr int N = Q + 1;
  const double X = std::abs(D) + rho, x0 = std::max(0.0, std::abs(D) - rho);
  const double gauss = 1.0865 * std::exp(-0.5 * s * x0 * x0);
  // Cramer's factors s^(k/2) sqrt(2^k k!) for k <= N.
  double cramer[N + 1];
  cramer[0] = 1.0;
  for (int k = 1; k <= N; ++k) cramer[k] = cramer[k - 1] * std::sqrt(2.0 * s * k);
  S.assign(static_cast<std::size_t>((order + 1) * (N + 1)), 0.0);
  for (int a = 0; a <= order; ++a)
    for (int i = 0; i <= N; ++i) {
      double sum = 0.0, binomial = 1.0, falling = 1.0;  // C(i, j), a! / (a - j)!
      for (int j = 0; j <= std::min(i, a); ++j) {
        sum += binomial * falling * std::pow(X, a - j) * cramer[i - j];
        binomial *= static_cast<double>(i - j) / (j + 1);
        falling *= static_cast<double>(a - j);
      }
      S[a * (N + 1) + i] = gauss * sum;
    }
}

double factorial(int n) { return std::tgamma(n + 1.0); }

}  // namespace

void cellCutBounds(const CellMoments& cell, Point2D boxCentre, double h, int order, double s, double* error, int cut) {
  const int N = cut + 1;
  const Point2D D = (cell.centre - boxCentre) * (1.0 / h);
  // Each coordinate's offsets within the cell are at most rho.
  std::vector<double> SX, SY;
  derivativeBounds(D.x, cell.rho, s, order, SX);
  derivativeBounds(D.y, cell.rho, s, order, SY);
  double factor[Q + 2];
  for (int i = 0; i <= N; ++i) factor[i] = std::pow(cell.rho, N) / (factorial(i) * factorial(N - i));
  for (int k = 0; k <= order; ++k)
    for (int j = 0; j <= k; ++j) {
      const int a = k - j, b = j;
      double sum = 0.0;
      for (int i = 0; i <= N; ++i) sum += factor[i] * SX[a * (Q + 2) + i] * SY[b * (Q + 2) + (N - i)];
      error[index(a, b)] = cell.copies * sum;
    }
}

double weighedCutBound(const double* error, int degree, int extra, double coupling) {
  double largest = 0.0;
  for (int gk = 0; gk <= extra; ++gk)
    for (int gj = 0; gj <= gk; ++gj) {
      const int gx = gk - gj, gy = gj;
      double sum = 0.0;
      for (int k = 0; k <= degree; ++k)
        for (int j = 0; j <= k; ++j)
          sum += std::pow(coupling, k) / (factorial(k - j) * factorial(j)) * error[index(k - j + gx, j + gy)];
      largest = std::max(largest, sum);
    }
  return largest;
}

}  // namespace mls::querybox

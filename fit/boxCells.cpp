// Cells of points feeding a query box: plain moments and their translation (see boxCells.h).

#include "fit/boxCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/gaussSeries.h"
#include "fit/queryBox.h"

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
  constexpr int TOP = Q + EXACT_TERMS;
  cell.absolute.assign(static_cast<std::size_t>(momentCount(TOP) - momentCount(Q)), 0.0);
  const double inverse = 1.0 / h;
  double pu[TOP + 1], pv[TOP + 1], au[TOP + 1], av[TOP + 1];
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
      au[0] = weight;
      av[0] = 1.0;
      for (int d = 1; d <= TOP; ++d) {
        au[d] = au[d - 1] * std::abs(u);
        av[d] = av[d - 1] * std::abs(v);
      }
      for (int k = Q + 1; k <= TOP; ++k)
        for (int j = 0; j <= k; ++j) cell.absolute[index(k - j, j) - momentCount(Q)] += au[k - j] * av[j];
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

// M_a for a <= order along one coordinate: the largest |exp(-s w^2) w^a| over complex w within R of D,
// at most exp(-s ((|D| - R)_+^2 - R^2)) (|D| + R)^a (Re w^2 = Re(w)^2 - Im(w)^2).
void largestOnDisc(double D, double R, double s, int order, std::vector<double>& M) {
  const double inner = std::max(0.0, std::abs(D) - R), outer = std::abs(D) + R;
  M.resize(static_cast<std::size_t>(order + 1));
  M[0] = std::exp(-s * (inner * inner - R * R));
  for (int a = 1; a <= order; ++a) M[a] = M[a - 1] * outer;
}

}  // namespace

void cellCutBounds(const CellMoments& cell, Point2D boxCentre, double h, int order, double s, double* error, int cut) {
  const int N = cut + 1;
  const Point2D D = (cell.centre - boxCentre) * (1.0 / h);
  const int count = momentCount(order);
  std::fill(error, error + count, std::numeric_limits<double>::infinity());
  std::vector<double> MX, MY;
  // Cauchy's estimate on polydiscs of radius R: the coefficients of u^d1 v^d2 are at most
  // M_a M_b / R^(d1 + d2), so a point's remainder is at most M_a M_b sum_{n >= N} (n + 1) (rho / R)^n.
  for (const double R : {0.5, 1.0, 2.0}) {
    const double r = cell.rho / R;
    if (!(r < 0.5)) continue;
    const double tail = std::pow(r, N) * ((N + 1) - N * r) / ((1 - r) * (1 - r));
    largestOnDisc(D.x, R, s, order, MX);
    largestOnDisc(D.y, R, s, order, MY);
    for (int k = 0; k <= order; ++k)
      for (int j = 0; j <= k; ++j) {
        double& e = error[index(k - j, j)];
        e = std::min(e, cell.copies * tail * MX[k - j] * MY[j]);
      }
  }
}

double weighedCutBound(const double* error, int degree, int extra, double coupling) {
  // coupling^k / ((k - j)! j!) for the exponents a = (k - j, j), |a| <= degree.
  std::vector<double> weight(static_cast<std::size_t>(momentCount(degree)));
  double inverseFactorial[gaussseries::MAX_DEGREE + 1];
  inverseFactorial[0] = 1.0;
  for (int k = 1; k <= degree; ++k) inverseFactorial[k] = inverseFactorial[k - 1] / k;
  double power = 1.0;
  for (int k = 0; k <= degree; ++k, power *= coupling)
    for (int j = 0; j <= k; ++j) weight[index(k - j, j)] = power * inverseFactorial[k - j] * inverseFactorial[j];
  double largest = 0.0;
  for (int gk = 0; gk <= extra; ++gk)
    for (int gj = 0; gj <= gk; ++gj) {
      const int gx = gk - gj, gy = gj;
      double sum = 0.0;
      for (int k = 0; k <= degree; ++k)
        for (int j = 0; j <= k; ++j) sum += weight[index(k - j, j)] * error[index(k - j + gx, j + gy)];
      largest = std::max(largest, sum);
    }
  return largest;
}

namespace {

// phi[a * (top + 1) + d]: the coefficient of u^d in exp(-s (D + u)^2) (D + u)^a, a <= order, d <= top.
void seriesTo(double D, double s, int order, int top, std::vector<double>& phi) {
  std::vector<double> shifted(static_cast<std::size_t>(top + 1)), square(shifted.size()), current(shifted.size());
  double term = 1.0;
  for (int d = 0; d <= top; ++d) {
    shifted[d] = term;
    term *= -2.0 * s * D / (d + 1);
  }
  term = 1.0;
  for (int d = 0; d <= top; ++d) {
    square[d] = d % 2 == 0 ? term : 0.0;
    if (d % 2 == 0) term *= -s / (d / 2 + 1);
  }
  const double scale = std::exp(-s * D * D);
  for (int d = 0; d <= top; ++d) {
    double sum = 0.0;
    for (int i = 0; i <= d; ++i) sum += shifted[i] * square[d - i];
    current[d] = scale * sum;
  }
  phi.assign(static_cast<std::size_t>((order + 1) * (top + 1)), 0.0);
  for (int a = 0; a <= order; ++a) {
    std::copy(current.begin(), current.end(), phi.begin() + a * (top + 1));
    for (int d = top; d >= 0; --d) current[d] = D * current[d] + (d > 0 ? current[d - 1] : 0.0);
  }
}

}  // namespace

double weighedCutBoundExact(const CellMoments& cell, Point2D boxCentre, double h, int degree, int extra, double s,
                            double coupling, int cut) {
  const int top = cut + EXACT_TERMS, order = degree + extra, stride = top + 1;
  const Point2D D = (cell.centre - boxCentre) * (1.0 / h);
  std::vector<double> phiX, phiY;
  seriesTo(D.x, s, order, top, phiX);
  seriesTo(D.y, s, order, top, phiY);
  // The query's weights coupling^a / a! per coordinate (a superset of |a| <= degree: every a_x, a_y
  // up to degree), summed against |phi| per shift g and degree d.
  std::vector<double> weight(static_cast<std::size_t>(degree + 1));
  weight[0] = 1.0;
  for (int a = 1; a <= degree; ++a) weight[a] = weight[a - 1] * coupling / a;
  auto weighed = [&](const std::vector<double>& phi, std::vector<double>& out) {
    out.assign(static_cast<std::size_t>((extra + 1) * stride), 0.0);
    for (int g = 0; g <= extra; ++g)
      for (int a = 0; a <= degree; ++a)
        for (int d = 0; d <= top; ++d) out[g * stride + d] += weight[a] * std::abs(phi[(a + g) * stride + d]);
  };
  std::vector<double> AX, AY;
  weighed(phiX, AX);
  weighed(phiY, AY);
  // Beyond top: Cauchy's estimate, the weighed maxima M_a on polydiscs of radius R.
  std::vector<double> MX, MY;
  double largest = 0.0;
  for (int gk = 0; gk <= extra; ++gk)
    for (int gy = 0; gy <= gk; ++gy) {
      const int gx = gk - gy;
      // The cell's absolute moments where it has them (cut = CELL_DEGREE), else copies rho^n.
      const bool absolute = cut == Q && !cell.absolute.empty();
      double exact = 0.0, power = std::pow(cell.rho, cut + 1);
      for (int n = cut + 1; n <= top; ++n, power *= cell.rho) {
        double sum = 0.0;
        for (int d1 = 0; d1 <= n; ++d1) {
          const double moment = absolute ? cell.absolute[index(d1, n - d1) - momentCount(Q)] / cell.copies : power;
          sum += AX[gx * stride + d1] * AY[gy * stride + (n - d1)] * moment;
        }
        exact += sum;
      }
      double tail = std::numeric_limits<double>::infinity();
      for (const double R : {0.5, 1.0, 2.0}) {
        const double r = cell.rho / R;
        if (!(r < 0.5)) continue;
        largestOnDisc(D.x, R, s, order, MX);
        largestOnDisc(D.y, R, s, order, MY);
        double wx = 0.0, wy = 0.0;
        for (int a = 0; a <= degree; ++a) {
          wx += weight[a] * MX[a + gx];
          wy += weight[a] * MY[a + gy];
        }
        const int N = top + 1;
        tail = std::min(tail, wx * wy * std::pow(r, N) * ((N + 1) - N * r) / ((1 - r) * (1 - r)));
      }
      largest = std::max(largest, exact + tail);
    }
  return cell.copies * largest;
}

void addCellToBox(const CellMoments& cell, BoxExpansion& box) {
  const int order = box.degree + 4, squaresOrder = box.degree + SQUARES_EXTRA;
  addCell(cell, box.centre, box.h, order, squaresOrder, box.g.data(), box.squares.data());
  const double D = (cell.centre - box.centre).length() / box.h;
  const double rMin = std::max(0.0, D - cell.rho), rMax = D + cell.rho;
  const double z = 2.0 * box.tau * rMax, z2 = 2.0 * z;
  // B_P and C_P take each point's term at its r; over the cell, the largest of those terms. Their logs,
  // -r^2 + 2 tau r + (P + 1) log r + 4 log max(1, r + shift) - log (P + 1)! (and -2 r^2 + 4 tau r +
  // (P + 1) log r for C_P), are concave in r, so the largest over [rMin, rMax] is where the derivative
  // changes sign, found by bisection, or at an end.
  double logFactorial = 0.0;
  for (std::size_t p = 0; p < box.bounds.size(); ++p) {
    const double n = static_cast<double>(p + 1);
    logFactorial += std::log(n);
    const double tau = box.tau, shift = box.shift;
    auto logB = [&](double r) {
      return -r * r + 2 * tau * r + n * std::log(2 * tau * r) + 4 * std::log(std::max(1.0, r + shift)) - logFactorial;
    };
    auto slopeB = [&](double r) { return -2 * r + 2 * tau + n / r + (r + shift > 1.0 ? 4 / (r + shift) : 0.0); };
    auto logC = [&](double r) { return -2 * r * r + 4 * tau * r + n * std::log(4 * tau * r) - logFactorial; };
    auto slopeC = [&](double r) { return -4 * r + 4 * tau + n / r; };
    auto largest = [&](auto logOf, auto slopeOf) {
      double lo = std::max(rMin, 1e-300), hi = rMax;
      if (slopeOf(hi) >= 0) return logOf(hi);
      if (slopeOf(lo) <= 0) return logOf(lo);
      for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        (slopeOf(mid) > 0 ? lo : hi) = mid;
      }
      // The largest value on [lo, hi] is at most the value at either end plus the slope's change.
      return std::max(logOf(lo), logOf(hi)) + 1e-12;
    };
    box.bounds[p] += cell.copies * std::exp(largest(logB, slopeB));
    box.squareBounds[p] += cell.copies * std::exp(largest(logC, slopeC));
  }
  box.lowWeight += cell.copies * std::exp(-rMax * rMax - z);
  box.lowSquares += cell.copies * std::exp(-2.0 * rMax * rMax - z2);
  box.copies += static_cast<std::size_t>(cell.copies);
  box.cellError += weighedCutBoundExact(cell, box.centre, box.h, box.degree, 4, 1.0, 2.0 * box.tau, CELL_DEGREE);
  box.cellSquaresError += weighedCutBoundExact(cell, box.centre, box.h, squaresOrder, 0, 2.0, 4.0 * box.tau, CELL_DEGREE);
}

}  // namespace mls::querybox

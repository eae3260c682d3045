// Cells of points feeding a query box: plain moments, their translation and the certificate (see
// boxCells.h).

#include "fit/boxCells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "fit/gaussSeries.h"
#include "fit/queryBox.h"
#include "fit/queryBoxSums.h"
#include "fit/seriesKernels.h"

namespace mls::querybox {
namespace {

constexpr int Q = CELL_DEGREE;
constexpr int S = CELL_STRIDE;
static_assert(S > Q && S % serieskernels::ROW_PADDING == 0 && S == serieskernels::STRIDE);
constexpr double CRAMER = 1.086435;  // |H_m(x)| exp(-x^2 / 2) <= CRAMER sqrt(2^m m!)

// phi[a * S + d]: the coefficient of u^d in exp(-s (D + u)^2) (D + u)^a, a <= order, d <= Q.
void series(double D, double s, int order, std::vector<double>& phi) {
  double shifted[S], square[S], current[S];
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
  phi.resize(static_cast<std::size_t>((order + 1) * S));
  for (int a = 0; a <= order; ++a) {
    std::copy(current, current + S, phi.begin() + a * S);
    for (int d = Q; d >= 0; --d) current[d] = D * current[d] + (d > 0 ? current[d - 1] : 0.0);  // times (D + u)
  }
}

// K^2 sum_{n > T} sqrt(2^n) sigma_n r^n, sigma_n = sum_{m <= n} 1 / sqrt(m! (n - m)!): the cut's tail
// of a point at most r from its cell's centre in each coordinate (boxCells.h).
double hermiteTail(int T, double r) {
  static const std::array<double, 2 * S + 64> SIGMA = [] {
    std::array<double, 2 * S + 64> sigma{};
    for (std::size_t n = 0; n < sigma.size(); ++n) {
      double sum = 0.0;
      for (std::size_t m = 0; m <= n; ++m)
        sum += std::exp(-0.5 * (std::lgamma(static_cast<double>(m) + 1) + std::lgamma(static_cast<double>(n - m) + 1)));
      sigma[n] = sum * std::pow(2.0, 0.5 * static_cast<double>(n));
    }
    return sigma;
  }();
  if (r == 0.0) return 0.0;
  T = std::max(T, -1);
  double total = 0.0, power = std::pow(r, T + 1);
  for (std::size_t n = static_cast<std::size_t>(T + 1); n < SIGMA.size(); ++n, power *= r) total += SIGMA[n] * power;
  return CRAMER * CRAMER * total;  // the terms fall faster than geometrically from n > T for r < 1/2
}

// out[a * width + b] += sum_d2 phiY[b][d2] T[a][d2], a + b <= order (width padded; the padding of out
// collects terms that are never read).
void secondProduct(const std::vector<double>& phiY, const double* t, int order, int cut, std::size_t width,
                   std::vector<double>& transposed, double* out) {
  transposed.assign(static_cast<std::size_t>(cut + 1) * width, 0.0);
  for (int b = 0; b <= order; ++b)
    for (int d2 = 0; d2 <= cut; ++d2)
      transposed[static_cast<std::size_t>(d2) * width + static_cast<std::size_t>(b)] =
          phiY[static_cast<std::size_t>(b * S + d2)];
  for (int a = 0; a <= order; ++a)
    serieskernels::addRowCombination(t + a * S, cut + 1, transposed.data(), width, order - a + 1, out + a * width);
}

// The translated moments of the cells (sorted by row) for one exponent s, added to moments at
// momentIndex layout up to order.
void translate(std::span<const CellMoments* const> cells, Point2D boxCentre, double h, double s, int order, int cut,
               double* moments) {
  const std::size_t width = serieskernels::paddedRow(static_cast<std::size_t>(order) + 1);
  std::vector<double> dense(static_cast<std::size_t>(order + 1) * width, 0.0),
      t(static_cast<std::size_t>((order + 1) * S));
  std::vector<double> phi, transposed, truncated;
  std::unordered_map<double, std::vector<double>> columns;
  const double inverse = 1.0 / h;
  for (std::size_t begin = 0; begin < cells.size();) {
    std::size_t end = begin;
    std::fill(t.begin(), t.end(), 0.0);
    for (; end < cells.size() && cells[end]->centre.y == cells[begin]->centre.y; ++end) {
      const double* m = cells[end]->m.data();
      if (cut < Q) {  // the moments past the cut left out
        truncated.assign(m, m + S * S);
        for (int d1 = 0; d1 <= Q; ++d1)
          for (int d2 = std::max(0, cut - d1 + 1); d2 <= Q - d1; ++d2)
            truncated[static_cast<std::size_t>(d1 * S + d2)] = 0.0;
        m = truncated.data();
      }
      // The cell's part of the first product, T[a][d2] += sum_d1 phiX[a][d1] M[d1][d2] (M is 0 past the
      // cut, so its rows are read in whole vectors). Cells of one column share phiX: made once a box.
      std::vector<double>& column = columns[cells[end]->centre.x];
      if (column.empty()) series((cells[end]->centre.x - boxCentre.x) * inverse, s, order, column);
      serieskernels::addFirstProduct(column.data(), order + 1, m, cut + 1, t.data());
    }
    series((cells[begin]->centre.y - boxCentre.y) * inverse, s, order, phi);
    secondProduct(phi, t.data(), order, cut, width, transposed, dense.data());
    begin = end;
  }
  for (int a = 0; a <= order; ++a)
    for (int b = 0; a + b <= order; ++b)
      moments[fitkernels::momentIndex(a, b)] +=
          dense[static_cast<std::size_t>(a) * width + static_cast<std::size_t>(b)];
}

// The cell's parts of the box's certificate (boxCells.h).
void addBounds(const CellMoments& cell, int cut, BoxExpansion& box) {
  const double n = cell.copies, tau = box.tau, shift = box.shift, rho = cell.rho;
  const double D = (cell.centre - box.centre).length() / box.h;
  // The cut of the exact terms (Hermite coefficients).
  const double L = std::max(1.0, D + shift);
  static constexpr double CHOOSE4[5] = {1, 4, 6, 4, 1};
  const bool full = cut == Q;  // the cell's own tails, else made here
  double cutTerm = 0.0, rhoPower = 1.0, power = L * L * L * L;
  for (int J = 0; J <= 4; ++J, rhoPower *= rho, power /= L)
    cutTerm += CHOOSE4[J] * power * rhoPower * (full ? cell.tails[J] : hermiteTail(cut - J, rho));
  const double far = std::max(0.0, D - tau);
  box.cellError += n * std::exp(tau * tau - 0.5 * far * far) * cutTerm;
  box.cellSquaresError +=
      n * std::exp(2 * tau * tau - far * far) * (full ? cell.squaresTail : hermiteTail(cut, std::sqrt(2.0) * rho));
  // The cut series of the box's remainder: |T_Q E_P| <= |E_P| + |E_P - T_Q E_P|. The first is at most
  // the box's own point term at its largest over the cell's distances r in [rMin, rMax]; its log,
  // -s r^2 + 2 s tau r + (P + 1) log r + const, is concave with its top at (tau + sqrt(tau^2 + 2 (P + 1) / s)) / 2.
  // The second is the tail past degree Q of E_P's majorant series (boxCells.h), at most the majorant at
  // u_x = u_y = LAMBDA rho over LAMBDA^(Q + 1).
  constexpr double LAMBDA = 4.0;
  const double rMin = std::max(0.0, D - std::sqrt(2.0) * rho), rMax = D + std::sqrt(2.0) * rho;
  const double spread = std::pow(std::max(1.0, rMax + shift), 4);
  const double outer = D + std::sqrt(2.0) * LAMBDA * rho;
  const double exponent = -D * D + 2 * std::sqrt(2.0) * LAMBDA * rho * D + 2 * LAMBDA * LAMBDA * rho * rho;
  const double logTail = -(cut + 1) * std::log(LAMBDA) + std::log(n);
  const double tailSpread = std::pow(std::max(1.0, outer + shift), 4);
  // Each term follows from the last by a factor x / k while its r stays put (at an end of the range);
  // where r moves, afresh.
  struct Largest {
    double s, r = -1.0, value = 0.0;
    void next(double k, double logFactorial, double tau, double rMin, double rMax) {
      const double at = std::clamp(0.5 * (tau + std::sqrt(tau * tau + 2 * k / s)), rMin, rMax);
      if (at == r && k > 1.0) {
        value *= 2 * s * tau * r / k;
      } else {
        r = at;
        value = r > 0.0 ? std::exp(-s * r * r + 2 * s * tau * r + k * std::log(2 * s * tau * r) - logFactorial) : 0.0;
      }
    }
  } weights{1.0}, squares{2.0};
  const double z = 2 * tau * outer;
  double tailTerm = tailSpread * std::exp(logTail + exponent + z),
         squaresTailTerm = std::exp(logTail + 2 * exponent + 2 * z);
  static const std::array<double, gaussseries::MAX_DEGREE + 2> LOG_FACTORIAL = [] {
    std::array<double, gaussseries::MAX_DEGREE + 2> table{};
    for (std::size_t k = 1; k < table.size(); ++k) table[k] = table[k - 1] + std::log(static_cast<double>(k));
    return table;
  }();
  for (std::size_t p = 0; p < box.bounds.size(); ++p) {
    const double k = static_cast<double>(p + 1), logFactorial = LOG_FACTORIAL[p + 1];
    weights.next(k, logFactorial, tau, rMin, rMax);
    squares.next(k, logFactorial, tau, rMin, rMax);
    tailTerm *= z / k;
    squaresTailTerm *= 2 * z / k;
    box.bounds[p] += n * weights.value * spread + tailTerm;
    box.squareBounds[p] += n * squares.value + squaresTailTerm;
  }
  // Lower bounds of the totals: each point at most sqrt 2 rho from the cell's centre.
  box.lowWeight += n * std::exp(-rMax * rMax - 2 * tau * rMax);
  box.lowSquares += n * std::exp(-2 * rMax * rMax - 4 * tau * rMax);
  box.copies += static_cast<std::size_t>(n);
}

}  // namespace

CellMoments cellMoments(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                        Point2D centre, double h) {
  CellMoments cell;
  cell.centre = centre;
  cell.m.assign(static_cast<std::size_t>(S * S), 0.0);
  // The offsets in widths, in columns padded with points of weight 0.
  std::size_t count = 0;
  for (const fitkernels::Range& range : ranges) count += range.end - range.begin;
  ColumnStorage columns(count);
  double *u = columns.yx(), *v = columns.yy(), *m = columns.m();
  const double inverse = 1.0 / h;
  std::size_t k = 0;
  for (const fitkernels::Range& range : ranges)
    for (std::size_t i = range.begin; i < range.end; ++i, ++k) {
      u[k] = (xy[2 * i] - centre.x) * inverse;
      v[k] = (xy[2 * i + 1] - centre.y) * inverse;
      m[k] = multiplicity ? multiplicity[i] : 1.0;
      cell.rho = std::max({cell.rho, std::abs(u[k]), std::abs(v[k])});
      cell.copies += m[k];
    }
  serieskernels::addPowerSums(Columns{u, v, m, columns.padded}, Q, S, cell.m.data());
  for (int J = 0; J <= 4; ++J) cell.tails[J] = hermiteTail(Q - J, cell.rho);
  cell.squaresTail = hermiteTail(Q, std::sqrt(2.0) * cell.rho);
  return cell;
}

void addCells(std::span<const CellMoments* const> cells, BoxExpansion& box, int cut) {
  cut = std::clamp(cut, 0, Q);
  std::vector<const CellMoments*> sorted(cells.begin(), cells.end());
  std::sort(sorted.begin(), sorted.end(), [](const CellMoments* a, const CellMoments* b) {
    return a->centre.y < b->centre.y || (a->centre.y == b->centre.y && a->centre.x < b->centre.x);
  });
  translate(sorted, box.centre, box.h, 1.0, box.degree + 4, cut, box.g.data());
  translate(sorted, box.centre, box.h, 2.0, box.degree + SQUARES_EXTRA, cut, box.squares.data());
  for (const CellMoments* cell : sorted) addBounds(*cell, cut, box);
}

}  // namespace mls::querybox

// The moments of Gaussian weights through the series of their coupling factor.

#include "fit/gaussSeries.h"

#include <array>
#include <cmath>

#include "fit/seriesKernels.h"

namespace mls::gaussseries {
namespace {

constexpr int index(int i, int j) { return fitkernels::momentIndex(i, j); }

// (s v)^i / i! for i = 0..degree (by the reciprocals 1 / i: a division each was most of a query's
// series outside its contractions).
void scaledPowers(double v, double s, int degree, double* out) {
  static const auto RECIPROCAL = [] {
    std::array<double, MAX_DEGREE + 1> table{};
    for (int i = 1; i <= MAX_DEGREE; ++i) table[static_cast<std::size_t>(i)] = 1.0 / i;
    return table;
  }();
  const double x = s * v;
  out[0] = 1.0;
  for (int i = 1; i <= degree; ++i) out[i] = out[i - 1] * x * RECIPROCAL[static_cast<std::size_t>(i)];
}

// The products a[i] b[j], i + j <= degree, at index(i, j): the weights of every contraction below. With
// a reversed, each row is a product of two runs in step (which the compiler vectorises).
void outerProducts(const double* a, const double* b, int degree, double* out) {
  double reversed[MAX_DEGREE + 1];
  for (int i = 0; i <= degree; ++i) reversed[degree - i] = a[i];
  for (int k = 0; k <= degree; ++k) {
    double* row = out + index(k, 0);
    const double* from = reversed + (degree - k);
    for (int j = 0; j <= k; ++j) row[j] = from[j] * b[j];
  }
}

double binomial(int n, int k) {
  static constexpr double TABLE[5][5] = {
      {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};
  return TABLE[n][k];
}

}  // namespace

LocalSums localSums(const double* g, const double* squares, Point2D t, int degree, int squaresDegree) {
  LocalSums sums;
  double ax[MAX_DEGREE + 1], ay[MAX_DEGREE + 1];
  double weights[momentCount(MAX_DEGREE)];
  scaledPowers(t.x, 2.0, degree, ax);
  scaledPowers(t.y, 2.0, degree, ay);
  outerProducts(ax, ay, degree, weights);
  serieskernels::contract(weights, degree, g, 4, sums.local);
  scaledPowers(t.x, 4.0, squaresDegree, ax);
  scaledPowers(t.y, 4.0, squaresDegree, ay);
  outerProducts(ax, ay, squaresDegree, weights);
  serieskernels::contract(weights, squaresDegree, squares, 0, &sums.squares);
  return sums;
}

void addMoments(const LocalSums& sums, Point2D t, Point2D d, double h, double logScale, double* out) {
  const double e0 = std::exp(logScale - t.squaredLength());
  const double dx[5] = {1, d.x, d.x * d.x, d.x * d.x * d.x, d.x * d.x * d.x * d.x};
  const double dy[5] = {1, d.y, d.y * d.y, d.y * d.y * d.y, d.y * d.y * d.y * d.y};
  double hk = e0;
  for (int k = 0; k <= 4; ++k, hk *= h) {
    for (int by = 0; by <= k; ++by) {
      const int bx = k - by;
      double moment = 0.0;
      for (int gx = 0; gx <= bx; ++gx)
        for (int gy = 0; gy <= by; ++gy)
          moment += binomial(bx, gx) * binomial(by, gy) * dx[bx - gx] * dy[by - gy] * sums.local[index(gx, gy)];
      out[index(bx, by)] += hk * moment;
    }
  }
  out[fitkernels::CENTRED_SQUARES] += std::exp(2.0 * (logScale - t.squaredLength())) * sums.squares;
}

void addMoments(const double* g, const double* squares, Point2D t, Point2D d, double h, int degree, int squaresDegree,
                double logScale, double* out) {
  addMoments(localSums(g, squares, t, degree, squaresDegree), t, d, h, logScale, out);
}

}  // namespace mls::gaussseries

// Query boxes: the expansion of the points within reach of a box, and the certified moments at a query.

#include "fit/queryBox.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "fit/queryBoxSums.h"

namespace mls::querybox {
namespace {

constexpr int index(int i, int j) { return fitkernels::momentIndex(i, j); }
using gaussseries::momentCount;

// The smallest degree P <= limit with ratio^(P+1) * bounds[P] <= budget, or -1.
int smallestDegree(const std::vector<double>& bounds, int limit, double ratio, double budget) {
  double power = ratio;
  for (int p = 0; p <= limit; ++p, power *= ratio) {
    if (power * bounds[static_cast<std::size_t>(p)] <= budget) return p;
  }
  return -1;
}

}  // namespace

int degreeFor(double tau) {
  // From the worked degrees in the header, rounded up between them.
  if (tau <= 0.044) return 12;
  if (tau <= 0.088) return 15;
  if (tau <= 0.125) return 17;
  if (tau <= 0.18) return 19;
  if (tau <= 0.25) return 22;
  if (tau <= 0.36) return 27;
  return gaussseries::MAX_DEGREE - SQUARES_EXTRA;
}

BoxExpansion expand(const double* xy, const double* multiplicity, std::span<const fitkernels::Range> ranges,
                    Point2D centre, double h, double radius, double tau, double shift, int degree) {
  degree = std::clamp(degree, 0, gaussseries::MAX_DEGREE - SQUARES_EXTRA);
  static std::atomic<std::uint64_t> made{0};
  BoxExpansion box;
  box.serial = ++made;
  box.centre = centre;
  box.h = h;
  box.tau = tau;
  box.shift = shift;
  box.degree = degree;
  // The offsets in widths, in columns padded with points of weight 0.
  std::size_t count = 0;
  for (const fitkernels::Range& range : ranges) count += range.end - range.begin;
  ColumnStorage columns(count);
  const std::size_t padded = columns.padded;
  double *yx = columns.yx(), *yy = columns.yy(), *m = columns.m();
  const double inverse = 1.0 / h;
  double copies = 0.0;
  const double radius2 = radius * radius;
  std::size_t k = 0;
  for (const fitkernels::Range& range : ranges) {
    for (std::size_t i = range.begin; i < range.end; ++i) {
      yx[k] = (xy[2 * i] - centre.x) * inverse;
      yy[k] = (xy[2 * i + 1] - centre.y) * inverse;
      if (!(yx[k] * yx[k] + yy[k] * yy[k] <= radius2)) continue;
      m[k] = multiplicity ? multiplicity[i] : 1.0;
      copies += m[k];
      ++k;
    }
  }
  if (k < padded) yx[k] = yy[k] = 0.0;  // the last point looked at, if it was left out (weight 0)
  const std::size_t kept = (k + COLUMN_PADDING - 1) / COLUMN_PADDING * COLUMN_PADDING;
  const Shape shape{degree + 4, degree + SQUARES_EXTRA, degree + SQUARES_EXTRA + 1, tau, shift};
  box.g.assign(static_cast<std::size_t>(momentCount(shape.order)), 0.0);
  box.squares.assign(static_cast<std::size_t>(momentCount(shape.squaresOrder)), 0.0);
  box.bounds.assign(static_cast<std::size_t>(shape.bounds), 0.0);
  box.squareBounds.assign(static_cast<std::size_t>(shape.bounds), 0.0);
  Totals totals{box.g.data(), box.squares.data(), box.bounds.data(), box.squareBounds.data()};
  accumulate(Columns{yx, yy, m, kept}, shape, totals);
  box.lowWeight = totals.lowWeight;
  box.lowSquares = totals.lowSquares;
  box.copies = static_cast<std::size_t>(copies);
  return box;
}

Bounds truncationBounds(const BoxExpansion& box, Point2D q, int degree) {
  const double t = (q - box.centre).length() / box.h;
  if (!(t <= box.tau)) return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  const double power = std::pow(box.tau > 0.0 ? t / box.tau : 0.0, degree + 1);
  return {std::exp(-t * t) * (power * box.bounds[static_cast<std::size_t>(degree)] + box.cellError),
          std::exp(-2.0 * t * t) * (power * box.squareBounds[static_cast<std::size_t>(degree)] + box.cellSquaresError)};
}

bool moments(const BoxExpansion& box, Point2D q, Point2D about, double share, double* out) {
  const Point2D t = (q - box.centre) * (1.0 / box.h), d = (box.centre - about) * (1.0 / box.h);
  const double tLength = t.length();
  if (!(tLength <= box.tau && d.length() <= box.shift)) return false;
  // The bounds and the lower bounds of the totals share their factors exp(-|t|^2) and exp(-2|t|^2).
  const double ratio = box.tau > 0.0 ? tLength / box.tau : 0.0;
  // Cells' translation errors take their part of the share first.
  const double budget = share * box.lowWeight - box.cellError;
  const double squaresBudget = share * box.lowSquares - box.cellSquaresError;
  if (!(budget > 0.0 && squaresBudget > 0.0)) return false;
  const int degree = smallestDegree(box.bounds, box.degree, ratio, budget);
  const int squaresDegree = smallestDegree(box.squareBounds, box.degree + SQUARES_EXTRA, ratio, squaresBudget);
  if (degree < 0 || squaresDegree < 0 || !(box.lowWeight > 0.0)) return false;
  // A fit asks for the moments at one query about several centres in turn: the series' sums, which do
  // not depend on the centre, are kept from the last call on this thread.
  struct Last {
    std::uint64_t serial = 0;
    Point2D t;
    int degree = -1, squaresDegree = -1;
    gaussseries::LocalSums sums;
  };
  thread_local Last last;
  if (!(last.serial == box.serial && last.t.x == t.x && last.t.y == t.y && last.degree == degree &&
        last.squaresDegree == squaresDegree)) {
    last = {box.serial, t, degree, squaresDegree,
            gaussseries::localSums(box.g.data(), box.squares.data(), t, degree, squaresDegree)};
  }
  std::fill(out, out + fitkernels::sumCount(fitkernels::Sums::CENTRED_MOMENTS), 0.0);
  gaussseries::addMoments(last.sums, t, d, box.h, 0.0, out);
  return true;
}

namespace {

// The coefficients of (a.x e_x + a.y e_y)^i (b.x e_x + b.y e_y)^j as a polynomial in e_x, e_y (at
// momentIndex(k - m, m) for e_x^(k - m) e_y^m, k = i + j).
void framePolynomial(Point2D a, Point2D b, int i, int j, double* out) {
  double poly[5] = {1, 0, 0, 0, 0}, next[5];
  int degree = 0;
  auto multiply = [&](Point2D f) {
    for (int m = 0; m <= degree + 1; ++m)
      next[m] = (m <= degree ? f.x * poly[m] : 0.0) + (m > 0 ? f.y * poly[m - 1] : 0.0);
    ++degree;
    std::copy(next, next + degree + 1, poly);
  };
  for (int k = 0; k < i; ++k) multiply(a);
  for (int k = 0; k < j; ++k) multiply(b);
  for (int m = 0; m <= degree; ++m) out[m] = poly[m];
}

}  // namespace

bool sums(const BoxExpansion& box, const fitkernels::Pass& pass, double share, double* out) {
  if (pass.logScale != 0.0 || pass.robust || pass.weightType != 0) return false;
  const Point2D q(pass.qx, pass.qy), centre(pass.cx, pass.cy);
  if (pass.sums == fitkernels::Sums::CENTRED_MOMENTS) return moments(box, q, centre, share, out);
  if (pass.sums != fitkernels::Sums::FRAME) return false;
  double m[fitkernels::MAX_SUMS];
  if (!moments(box, q, centre, share, m)) return false;
  // The FRAME layout: w, u, u^2, u^3, u^4, v, u v, u^2 v, v^2, then the squares.
  static constexpr int POWERS[9][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}};
  const Point2D t(pass.tx, pass.ty), n(pass.nx, pass.ny);
  for (int s = 0; s < 9; ++s) {
    const int i = POWERS[s][0], j = POWERS[s][1], k = i + j;
    double poly[5];
    framePolynomial(t, n, i, j, poly);
    double total = 0.0;
    for (int e = 0; e <= k; ++e) total += poly[e] * m[index(k - e, e)];
    out[s] = total;
  }
  out[9] = m[fitkernels::CENTRED_SQUARES];
  return true;
}

}  // namespace mls::querybox

// Far-field aggregates of the Gaussian kernel: cell moments, the truncated expansion and its bound.

#include "fit/farField.h"

#include "fit/gaussSeries.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mls::farfield {
namespace {

constexpr int index(int i, int j) { return fitkernels::momentIndex(i, j); }

// z^(P+1) / (P+1)! e^z, the Lagrange bound of the series of e^z cut after degree P, for z >= 0.
double remainder(double z, int degree) {
  double term = 1.0;
  for (int k = 1; k <= degree + 1; ++k) term *= z / k;
  return term * std::exp(z);
}

}  // namespace

CellExpansion expandCell(const double* xy, const double* multiplicity, std::size_t begin, std::size_t end,
                         Point2D centre, double h) {
  CellExpansion cell;
  cell.centre = centre;
  constexpr int ORDER = MAX_DEGREE + 4;
  double px[ORDER + 1], py[ORDER + 1];
  for (std::size_t i = begin; i < end; ++i) {
    const double yx = (xy[2 * i] - centre.x) / h, yy = (xy[2 * i + 1] - centre.y) / h;
    const double r2 = yx * yx + yy * yy;
    const double m = multiplicity ? multiplicity[i] : 1.0;
    cell.rho = std::max(cell.rho, std::sqrt(r2));
    const double e = m * std::exp(-r2), e2 = m * std::exp(-2.0 * r2);
    px[0] = py[0] = 1.0;
    for (int k = 1; k <= ORDER; ++k) {
      px[k] = px[k - 1] * yx;
      py[k] = py[k - 1] * yy;
    }
    for (int k = 0; k <= ORDER; ++k) {
      for (int j = 0; j <= k; ++j) {
        const double power = px[k - j] * py[j];
        cell.g[index(k - j, j)] += e * power;
        if (k <= MAX_DEGREE) cell.squares[index(k - j, j)] += e2 * power;
      }
    }
  }
  // Points round into their cell with a few units in the last place of their coordinates.
  cell.rho *= 1.0 + 1e-12;
  return cell;
}

namespace {

// The parts of the bound that do not depend on the degree: z = 2 |t| rho, and the factor before the
// remainder and the rounding allowance.
struct BoundParts {
  double z, base, rounding;
};

BoundParts boundParts(const CellExpansion& cell, Point2D q, Point2D centre, double h, double logScale) {
  const double t = (q - cell.centre).length() / h, d = (cell.centre - centre).length() / h;
  const double s = cell.rho + d, s2 = s * s;
  const double z = 2.0 * t * cell.rho;
  const double base = std::exp(logScale - t * t) * cell.g[0] * std::max(1.0, s2 * s2);
  // The terms of the series reach e^z times its sum: their rounding, beyond that of a sum point by point.
  constexpr double ROUNDING = 64.0 * std::numeric_limits<double>::epsilon();
  return {z, base, ROUNDING * std::expm1(z)};
}

}  // namespace

double truncationBound(const CellExpansion& cell, Point2D q, Point2D centre, double h, int degree, double logScale) {
  const BoundParts parts = boundParts(cell, q, centre, h, logScale);
  return parts.base * (remainder(parts.z, degree) + parts.rounding);
}

int degreeFor(const CellExpansion& cell, Point2D q, Point2D centre, double h, double logScale, double budget) {
  const BoundParts parts = boundParts(cell, q, centre, h, logScale);
  const double ez = std::exp(parts.z);
  double term = parts.z * ez;  // z^(P+1) / (P+1)! e^z for P = 0
  for (int degree = 0; degree <= MAX_DEGREE; ++degree) {
    if (parts.base * (term + parts.rounding) <= budget) return degree;
    term *= parts.z / (degree + 2);
  }
  return -1;
}

double weightLowerBound(const CellExpansion& cell, Point2D q, double h, double logScale) {
  const double t = (q - cell.centre).length() / h;
  return std::exp(logScale - t * t - 2.0 * t * cell.rho) * cell.g[0];
}

void addMoments(const CellExpansion& cell, Point2D q, Point2D centre, double h, int degree, double logScale,
                double* out) {
  const Point2D t = (q - cell.centre) * (1.0 / h), d = (cell.centre - centre) * (1.0 / h);
  gaussseries::addMoments(cell.g, cell.squares, t, d, h, degree, degree, logScale, out);
}

}  // namespace mls::farfield

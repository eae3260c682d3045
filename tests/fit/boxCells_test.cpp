// Cells feeding a query box: the box's moments translated from cells' plain moments against the same
// box built point by point, weighted as a query at the box's corner weighs them; the certificate of a
// box fed by cells against the actual error of its moments at every cut of the series; and the moments
// at queries of such a box against sums point by point in long double.

#include "fit/boxCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fit/boxPointSets.h"
#include "fit/gaussSeries.h"
#include "fit/gaussianMoments.h"
#include "fit/queryBox.h"

namespace {

using namespace mls::querybox;

constexpr double H = 0.1;
const double TAU = 0.5 * std::sqrt(0.5);  // boxes of half a width
constexpr double SHIFT = 1.0;
constexpr double CELL = H / 4;  // cells of a quarter of a width

using boxpointsets::PointSet;

// Around a box centred on the origin (tests/fit/boxPointSets.h).
std::vector<PointSet> pointSets() { return boxpointsets::pointSets({11, 40000, 8, 40000, 7, 3000, 20000, 4, 7}, H); }

// The set's points sorted by their cells, and each cell's plain moments.
std::vector<CellMoments> cellsOf(PointSet& set) {
  std::map<std::pair<long, long>, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < set.multiplicity.size(); ++i)
    members[{std::lround(std::floor(set.xy[2 * i] / CELL)), std::lround(std::floor(set.xy[2 * i + 1] / CELL))}]
        .push_back(i);
  PointSet sorted;
  std::vector<CellMoments> cells;
  for (const auto& [key, list] : members) {
    const std::size_t begin = sorted.multiplicity.size();
    for (std::size_t i : list) sorted.add(Point2D(set.xy[2 * i], set.xy[2 * i + 1]), set.multiplicity[i]);
    const fitkernels::Range range{begin, sorted.multiplicity.size()};
    const Point2D centre((key.first + 0.5) * CELL, (key.second + 0.5) * CELL);
    cells.push_back(cellMoments(sorted.xy.data(), sorted.multiplicity.data(), std::span(&range, 1), centre, H));
  }
  sorted.name = set.name;
  sorted.pointsNearTheBox = set.pointsNearTheBox;
  set = std::move(sorted);
  return cells;
}

double factorial(int n) { return std::tgamma(n + 1.0); }

// The size the series' rounding scales with: sum m exp(-r^2 + 2 tau r) max(1, (r + shift)^4), r = |x| / h
// (a point's weight at the box's farthest corner, and the largest factor its moments carry).
double cornerScale(const PointSet& set) {
  long double total = 0.0L;
  for (std::size_t i = 0; i < set.multiplicity.size(); ++i) {
    const double r = std::hypot(set.xy[2 * i], set.xy[2 * i + 1]) / H, s = (r + SHIFT) * (r + SHIFT);
    total += set.multiplicity[i] * std::exp(-(long double)(r * r) + 2 * TAU * r) * std::max(1.0, s * s);
  }
  return static_cast<double>(total);
}

// sum_u |a_u - b_u| (2 tau)^|u| / u!, a query's weighting of the moments at the box's corner.
double weightedDifference(const std::vector<double>& a, const std::vector<double>& b, int order, double coupling) {
  double total = 0.0;
  for (int k = 0; k <= order; ++k)
    for (int j = 0; j <= k; ++j) {
      const int at = fitkernels::momentIndex(k - j, j);
      total += std::abs(a[at] - b[at]) * std::pow(coupling, k) / (factorial(k - j) * factorial(j));
    }
  return total;
}

// A box of the set's points: summed point by point, or fed by its cells cut after `cut`.
BoxExpansion pointBox(const PointSet& set, int degree) {
  const fitkernels::Range all{0, set.multiplicity.size()};
  return expand(set.xy.data(), set.multiplicity.data(), std::span(&all, 1), Point2D(0, 0), H, 100.0, TAU * (1 + 1e-9),
                SHIFT, degree);
}

BoxExpansion cellBox(const PointSet& set, const std::vector<CellMoments>& cells, int degree, int cut = CELL_DEGREE) {
  BoxExpansion box =
      expand(set.xy.data(), set.multiplicity.data(), {}, Point2D(0, 0), H, 100.0, TAU * (1 + 1e-9), SHIFT, degree);
  std::vector<const CellMoments*> pointers;
  for (const CellMoments& cell : cells) pointers.push_back(&cell);
  addCells(pointers, box, cut);
  return box;
}

TEST(BoxCells, TranslatedMomentsEqualThePointByPointBoxWithinItsRounding) {
  for (PointSet set : pointSets()) {
    SCOPED_TRACE(set.name);
    const std::vector<CellMoments> cells = cellsOf(set);
    const int degree = degreeFor(TAU);
    const BoxExpansion points = pointBox(set, degree), fed = cellBox(set, cells, degree);
    const double scale = cornerScale(set);
    EXPECT_LE(weightedDifference(fed.g, points.g, degree + 4, 2 * TAU), 1e-14 * scale);
    EXPECT_LE(weightedDifference(fed.squares, points.squares, degree + SQUARES_EXTRA, 4 * TAU), 1e-14 * scale);
    EXPECT_EQ(fed.copies, points.copies);
    EXPECT_GT(fed.lowWeight, 0.0);
    EXPECT_LE(fed.lowWeight, points.lowWeight);
  }
}

const std::vector<Point2D>& queries() {
  static const double side = TAU * std::sqrt(2.0) * H;
  static const std::vector<Point2D> q = {Point2D(0, 0), Point2D(0.5, 0.5) * side, Point2D(-0.5, 0.4999) * side,
                                         Point2D(0.1, -0.5) * side};
  return q;
}

// At every cut, and at the box's degree and below, each moment at a query differs from its sum point by
// point by no more than the certificate's bound (plus rounding): the cut's part, which is the whole
// error at low cuts, and the box's own.
TEST(BoxCells, CertificateBoundsTheErrorAtEveryCut) {
  for (PointSet set : pointSets()) {
    SCOPED_TRACE(set.name);
    const std::vector<CellMoments> cells = cellsOf(set);
    const int degree = degreeFor(TAU) + 2;
    const double rounding = 1e-14 * cornerScale(set);
    struct Case {
      Point2D q, about;
      std::vector<long double> expected;
    };
    std::vector<Case> cases;
    for (const Point2D& q : queries())
      for (const Point2D& about : {q, Point2D(0.8, -0.3) * H})
        cases.push_back({q, about, gaussianmoments::direct(set.xy, set.multiplicity, q, about, H)});
    for (const int cut : {4, 8, 12, 16, CELL_DEGREE}) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      const BoxExpansion box = cellBox(set, cells, degree, cut);
      for (const int p : {degree / 2, degree})
        for (const Case& c : cases) {
          double got[fitkernels::MAX_SUMS] = {};
          const Point2D t = c.q * (1.0 / H), d = c.about * (-1.0 / H);
          mls::gaussseries::addMoments(box.g.data(), box.squares.data(), t, d, H, p, p, 0.0, got);
          const Bounds bound = truncationBounds(box, c.q, p);
          const double squares = static_cast<double>(c.expected[fitkernels::CENTRED_SQUARES]);
          EXPECT_LE(gaussianmoments::largestError(got, c.expected, H), bound.moments + rounding)
              << c.q << " degree " << p;
          EXPECT_LE(std::fabs(got[fitkernels::CENTRED_SQUARES] - squares), bound.squares + rounding)
              << c.q << " degree " << p;
        }
    }
  }
}

// A box fed by cells certifies its queries at the default cut where points lie near, and serves them
// at its corners and centre, moments about the query and about a centre most of a width away, as sums
// point by point do.
TEST(BoxCells, QueriesOfABoxFedByCellsMatchSumsPointByPoint) {
  for (PointSet set : pointSets()) {
    SCOPED_TRACE(set.name);
    const std::vector<CellMoments> cells = cellsOf(set);
    const BoxExpansion box = cellBox(set, cells, degreeFor(TAU) + 2);
    for (const Point2D& q : queries())
      for (const Point2D& about : {q, Point2D(0.8, -0.3) * H}) {
        double got[fitkernels::MAX_SUMS];
        const std::vector<long double> expected = gaussianmoments::direct(set.xy, set.multiplicity, q, about, H);
        const double total = static_cast<double>(expected[0]);
        // Far points alone weigh almost nothing here: the cut's bound, which falls only half as fast as
        // their weights, may exceed the share and the box refuse.
        const bool served = moments(box, q, about, 5e-18, got);
        if (!set.pointsNearTheBox && !served) continue;
        ASSERT_TRUE(served) << q << " about " << about;
        EXPECT_LE(gaussianmoments::largestError(got, expected, H), 5e-18 * total + 1e-14 * cornerScale(set))
            << q << " about " << about;
      }
  }
}

}  // namespace

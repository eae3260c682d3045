// The grid index: its order, range queries that cover every point within the radius, and k-nearest
// queries, against brute force on clouds of different shapes; an index made by reordering the
// caller's points in place, against one that copies them.

#include "engine/neighbourIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using mls::NeighbourIndex;
using mls::PointRange;

// The name goes into each test's failure trace, which tells which cloud and, with the text added
// to it, which cell size was in use.
struct Shape {
  std::string name;
  std::vector<Point2D> points;
};

// Clouds that stress the grid in different ways. The fixed seed gives the same points on every
// call, so tests can rebuild them freely. The order matters too: the in-place test picks the
// circle as element 1. Every cloud holds 3001 points except the last, which holds one.
std::vector<Shape> shapes() {
  std::mt19937 rng{21};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Shape> out(7);
  out[0].name = "square";
  out[1].name = "circle";
  out[2].name = "horizontal line";
  out[3].name = "vertical line";
  out[4].name = "duplicates";
  out[5].name = "clusters far apart";
  out[6].name = "single";
  for (int i = 0; i < 3001; ++i) {
    out[0].points.emplace_back(unit(rng), unit(rng));
    const double a = 6.283185307179586 * unit(rng);
    out[1].points.emplace_back(0.5 + 0.35 * std::cos(a), 0.5 + 0.35 * std::sin(a));
    // The two lines give a bounding box without height and one without width, so a cell size or
    // row count cannot be derived from both extents alone.
    out[2].points.emplace_back(unit(rng), 0.25);
    out[3].points.emplace_back(-3.0, unit(rng));
    // Only x = 0, 0.5 and 1 occur, each about a thousand times, so most distances tie and the
    // tie-breaking rule decides the order of the results.
    out[4].points.emplace_back(i % 3 * 0.5, 0.5);
    // Two clusters 1e-3 wide and 1e6 apart: cells fine enough for a cluster would be far too many
    // for the whole box.
    out[5].points.emplace_back((i % 2) * 1e6 + 1e-3 * unit(rng), 1e-3 * unit(rng));
  }
  out[6].points.emplace_back(0.3, 0.7);
  return out;
}

// Query points for a cloud, which must not be empty because front() and back() are read. They mix
// exact members, fixed places inside and far outside, and slightly shifted members: a cloud of
// 3001 points gives 5 + 8 = 13 probes.
std::vector<Point2D> probesFor(const std::vector<Point2D>& points) {
  std::vector<Point2D> probes = {points.front(), points.back(), Point2D(0.5, 0.5), Point2D(-10.0, 3.0),
                                 Point2D(5e5, 0.0)};
  for (std::size_t i = 0; i < points.size(); i += 397) probes.push_back(points[i] + Point2D(1e-4, -2e-4));
  return probes;
}

TEST(NeighbourIndexTest, ReordersByRowAndXKeepingOriginalIndices) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const NeighbourIndex index(shape.points);
    ASSERT_EQ(index.size(), shape.points.size());
    // Sorted and compared with 0, 1, ..., n - 1, this shows that the reordering is a permutation:
    // no input index is lost or used twice.
    std::vector<std::uint32_t> seen(index.originalIndex().begin(), index.originalIndex().end());
    for (std::size_t j = 0; j < index.size(); ++j) {
      const Point2D& p = index.points()[j];
      const Point2D& original = shape.points[index.originalIndex()[j]];
      EXPECT_TRUE(p.x == original.x && p.y == original.y);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::uint32_t> all(shape.points.size());
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(seen, all);
    // The row count has to stay proportional to the number of points whatever the extent of the
    // cloud; a single point may have at most 2 * 1 + 16 = 18 rows.
    EXPECT_LE(index.rows(), 2 * static_cast<int>(index.size()) + 16);
    EXPECT_GT(index.cellSize(), 0.0);
  }
}

// Large sets are built on two threads: the order is still exactly by row, then x, then input index,
// with points that are not finite (in both halves of the input) left out.
TEST(NeighbourIndexTest, LargeSetsAreOrderedByRowThenXThenInputIndex) {
  std::mt19937 rng{5};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point2D> points;
  std::size_t finite = 0;
  for (std::size_t i = 0; i < 250001; ++i) {
    // Odd i gives a NaN x and even i an infinite y: i = 3 is the first of one kind, i = 1012 of
    // the other.
    if (i % 1009 == 3) {
      points.emplace_back(i % 2 ? NAN : 0.5, i % 2 ? 0.5 : -INFINITY);
    } else if (i % 7 == 0 && i > 0) {
      // The element copied can itself be one that is not finite, hence the replacement: i = 7
      // reads points[3], whose x is NaN, and stores (0.25, 0.75). The test i > 0 above keeps i = 0
      // from reading an empty vector.
      const Point2D earlier = points[i / 2];  // duplicates
      points.push_back(std::isfinite(earlier.x) && std::isfinite(earlier.y) ? earlier : Point2D(0.25, 0.75));
      ++finite;
    } else {
      points.emplace_back(unit(rng), 0.3 + 0.1 * std::sin(10.0 * unit(rng)));
      ++finite;
    }
  }
  for (double cellSize : {0.0, 0.013}) {
    SCOPED_TRACE(cellSize);
    const NeighbourIndex index(points, cellSize);
    ASSERT_EQ(index.size(), finite);
    // Recomputes a point's row from the index's own cell size, since the requested one may be 0
    // and cannot be a divisor. The clamp puts a point on the upper edge, where the quotient can
    // reach rows(), into the last row.
    const auto rowOf = [&](const Point2D& p) {
      const double row = std::floor((p.y - index.lower().y) / index.cellSize());
      return std::min<double>(std::max(row, 0.0), index.rows() - 1);
    };
    std::vector<char> seen(points.size(), 0);
    for (std::size_t j = 0; j < index.size(); ++j) {
      const std::uint32_t i = index.originalIndex()[j];
      ASSERT_LT(i, points.size());
      ASSERT_FALSE(seen[i]);
      seen[i] = 1;
      const Point2D& p = index.points()[j];
      ASSERT_TRUE(p.x == points[i].x && p.y == points[i].y);
      if (j == 0) continue;
      const Point2D& before = index.points()[j - 1];
      // The input index makes every key distinct, so the comparison can be strict even among
      // duplicates: points 7 and 14 are both (0.25, 0.75), and 7 has to come first.
      const auto key = std::make_tuple(rowOf(p), p.x, i);
      const auto keyBefore = std::make_tuple(rowOf(before), before.x, index.originalIndex()[j - 1]);
      ASSERT_LT(keyBefore, key) << "at " << j;
    }
    std::vector<PointRange> ranges;
    for (const Point2D& q : {Point2D(0.5, 0.3), Point2D(0.01, 0.39), Point2D(0.25, 0.75)}) {
      ranges.clear();
      index.rangesWithin(q, 0.02, ranges);
      // One flag for each position in index order; ranges are half-open, so the point at range.end
      // is not marked.
      std::vector<char> covered(index.size(), 0);
      for (const PointRange& range : ranges) std::fill(covered.begin() + range.begin, covered.begin() + range.end, 1);
      for (std::size_t j = 0; j < index.size(); ++j) {
        if ((index.points()[j] - q).length() <= 0.02) {
          ASSERT_TRUE(covered[j]) << "q " << q << " point " << j;
        }
      }
    }
  }
}

// Every point within the radius lies in one of the ranges; ranges are disjoint, ordered and merged.
TEST(NeighbourIndexTest, RangesCoverEveryPointWithinTheRadius) {
  for (const Shape& shape : shapes()) {
    for (double cellSize : {0.0, 0.001, 0.05, 3.0}) {
      SCOPED_TRACE(shape.name + " cell " + std::to_string(cellSize));
      const NeighbourIndex index(shape.points, cellSize);
      std::vector<PointRange> ranges;
      for (const Point2D& q : probesFor(shape.points)) {
        // Radius 0 still has to cover a probe that is itself a point of the cloud, as the distance
        // 0 is within it; 1e7 reaches across both far clusters.
        for (double radius : {0.0, 1e-4, 0.01, 0.2, 2.0, 1e7}) {
          ranges.clear();
          index.rangesWithin(q, radius, ranges);
          std::vector<char> covered(index.size(), 0);
          std::size_t previousEnd = 0;
          for (const PointRange& range : ranges) {
            ASSERT_LT(range.begin, range.end);
            ASSERT_LE(range.end, index.size());
            // The first range has no predecessor and may begin at 0, which the strict comparison
            // with previousEnd = 0 would reject.
            if (&range != &ranges.front()) {
              ASSERT_GT(range.begin, previousEnd);  // adjacent ones are merged
            }
            previousEnd = range.end;
            for (std::size_t j = range.begin; j < range.end; ++j) covered[j] = 1;
          }
          std::size_t within = 0;
          for (std::size_t j = 0; j < index.size(); ++j) {
            if ((index.points()[j] - q).length() <= radius) {
              ++within;
              EXPECT_TRUE(covered[j]) << "q " << q << " radius " << radius << " point " << index.points()[j];
            }
          }
          // Far more points than needed would make the ranges useless: a fine grid stays close to the disc.
          if (cellSize == 0.001 && radius == 0.01 && shape.name == "square") {
            // Ranges may hold extra points, but not many: about 3001 * pi * 0.01^2, or 0.94,
            // points are expected in the disc, and with one inside fewer than 44 may be covered.
            // The constant 40 leaves room where the disc is empty.
            EXPECT_LT(std::count(covered.begin(), covered.end(), 1), 4 * static_cast<long>(within) + 40);
          }
        }
      }
    }
  }
}

TEST(NeighbourIndexTest, NearestQueriesMatchBruteForce) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const NeighbourIndex index(shape.points);
    std::vector<std::size_t> nearest;
    for (const Point2D& q : probesFor(shape.points)) {
      // Pairs of squared distance and position in index order. Sorting them breaks ties by the
      // smaller position, and nearest() is held to that same order below.
      std::vector<std::pair<double, std::size_t>> all;
      for (std::size_t j = 0; j < index.size(); ++j) {
        const Point2D d = index.points()[j] - q;
        all.emplace_back(d.x * d.x + d.y * d.y, j);
      }
      std::sort(all.begin(), all.end());
      // 3001 asks for every point of the larger clouds and 3002 for one more than exist, where the
      // distance must be HUGE_VAL. The single point reaches that case from k = 5 on.
      for (int k : {1, 5, 30, 3001, 3002}) {
        SCOPED_TRACE(testing::Message() << "q " << q << " k " << k);
        const double expected = static_cast<std::size_t>(k) <= all.size() ? std::sqrt(all[k - 1].first) : HUGE_VAL;
        // The guess may affect only the work done, never the result, whether it is far too small
        // or far too large. Equality is exact, so the index has to round as sqrt(dx * dx + dy *
        // dy) does.
        for (double guess : {0.0, 1e-9, 0.3, 1e9}) EXPECT_EQ(index.kthNearestDistance(q, k, guess), expected);
        double first = 0.0;
        // The optional last argument receives the distance to the nearest point, and must do so
        // even when k exceeds the size and the result is HUGE_VAL.
        index.kthNearestDistance(q, k, 0.0, &first);
        EXPECT_EQ(first, std::sqrt(all[0].first));
        index.nearest(q, k, nearest);
        ASSERT_EQ(nearest.size(), std::min<std::size_t>(k, all.size()));
        for (std::size_t i = 0; i < nearest.size(); ++i) EXPECT_EQ(nearest[i], all[i].second);
      }
      EXPECT_EQ(index.nearestDistance(q), std::sqrt(all[0].first));
    }
  }
}

// The nearest point is found by walking rows and cells outwards from q: every cell size, probes on the
// cell boundaries (where rounding decides a point's cell), inside the circle and far outside the grid.
TEST(NeighbourIndexTest, NearestDistanceMatchesBruteForceForAnyCellSize) {
  for (const Shape& shape : shapes()) {
    for (double cellSize : {0.0, 0.001, 0.05, 3.0}) {
      SCOPED_TRACE(shape.name + " cell " + std::to_string(cellSize));
      const NeighbourIndex index(shape.points, cellSize);
      std::vector<Point2D> probes = probesFor(shape.points);
      const double cell = index.cellSize();
      // In units of the cell, the first probe steps through (-2, -1), (1, 0.5), (4, 2) and so on
      // from the lower corner: outside the grid, then on column boundaries, with even k also on
      // row boundaries.
      for (int k = -2; k <= 40; k += 3) {
        probes.push_back(index.lower() + Point2D(k * cell, 0.5 * k * cell));
        probes.push_back(Point2D(index.upper().x - k * cell, index.lower().y + k * cell));
      }
      for (const Point2D& p : {shape.points.front(), shape.points.back()}) {
        // The next representable x after a point tests the smallest possible offset from it; the
        // probe 37 cells higher up makes the search pass many rows.
        probes.push_back(Point2D(std::nextafter(p.x, HUGE_VAL), p.y));
        probes.push_back(p + Point2D(0.0, 37 * cell));
      }
      for (const Point2D& q : probes) {
        double best = HUGE_VAL;
        for (const Point2D& p : shape.points) {
          const Point2D d = p - q;
          best = std::min(best, d.x * d.x + d.y * d.y);
        }
        EXPECT_EQ(index.nearestDistance(q), std::sqrt(best)) << "q " << q;
      }
    }
  }
}

TEST(NeighbourIndexTest, LeavesOutPointsThatAreNotFiniteAndHandlesEmptySets) {
  const std::vector<Point2D> points = {{0.0, 0.0}, {NAN, 1.0}, {1.0, INFINITY}, {0.5, 0.5}};
  const NeighbourIndex index(points);
  ASSERT_EQ(index.size(), 2u);
  std::vector<std::uint32_t> original(index.originalIndex().begin(), index.originalIndex().end());
  std::sort(original.begin(), original.end());
  // Original indices count the points left out as well, so the last point keeps index 3 although
  // only two are stored.
  EXPECT_EQ(original, (std::vector<std::uint32_t>{0, 3}));
  // The offset to (0.5, 0.5) is (0.5, 0.4); the nearer point (0, 0) is at 0.1. With two points
  // stored, a third neighbour does not exist.
  EXPECT_EQ(index.kthNearestDistance({0.0, 0.1}, 2), std::hypot(0.5, 0.4));
  EXPECT_EQ(index.kthNearestDistance({0.0, 0.1}, 3), HUGE_VAL);
  EXPECT_TRUE(std::isnan(index.kthNearestDistance({NAN, 0.1}, 1)));

  const NeighbourIndex empty(std::vector<Point2D>{});
  std::vector<PointRange> ranges;
  empty.rangesWithin({0, 0}, 1e9, ranges);
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(empty.nearestDistance({0, 0}), HUGE_VAL);
}

// sortInPlace leaves the caller's points in the order of an index that copies them, the points that
// are not finite after them in their order on entry, and answers every query as that index does,
// from the caller's points (also after a move), for both builds: serial and on two threads.
TEST(NeighbourIndexTest, SortingInPlaceGivesTheCopyingIndexOverTheCallersPoints) {
  std::vector<Shape> cases = shapes();
  std::mt19937 rng{8};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Shape large{"large, with points that are not finite", {}};
  for (int i = 0; i < 300000; ++i) large.points.emplace_back(unit(rng), unit(rng));
  large.points[7] = {NAN, 0.5};
  large.points[200000] = {0.5, -INFINITY};
  cases.push_back(large);
  // Gives a small cloud a point to leave out as well. Like elements 7 and 200000 of the large one,
  // it is not an element probesFor picks, so the probes stay finite.
  cases[1].points[3] = {INFINITY, 1.0};
  for (const Shape& shape : cases) {
    for (double cellSize : {0.0, 0.05}) {
      SCOPED_TRACE(shape.name + " cell " + std::to_string(cellSize));
      const NeighbourIndex copying(shape.points, cellSize);
      std::vector<Point2D> points = shape.points;
      NeighbourIndex sorted = NeighbourIndex::sortInPlace(points, cellSize);
      // All checks run on the moved index, whose points() must still start at the caller's buffer.
      // The vector therefore has to outlive the index and must not be reallocated.
      const NeighbourIndex moved = std::move(sorted);
      ASSERT_EQ(moved.size(), copying.size());
      EXPECT_EQ(moved.points().data(), points.data());
      EXPECT_TRUE(moved.refersToCallersPoints());
      EXPECT_FALSE(copying.refersToCallersPoints());
      // No map back to the input order is kept here: the caller's points are already in index
      // order, so a position in the index is a position in the vector.
      EXPECT_TRUE(moved.originalIndex().empty());
      EXPECT_EQ(moved.cellSize(), copying.cellSize());
      for (std::size_t j = 0; j < copying.size(); ++j) {
        ASSERT_TRUE(points[j].x == copying.points()[j].x && points[j].y == copying.points()[j].y) << "point " << j;
      }
      std::vector<Point2D> leftOut;
      for (const Point2D& p : shape.points)
        if (!(std::isfinite(p.x) && std::isfinite(p.y))) leftOut.push_back(p);
      ASSERT_EQ(points.size(), copying.size() + leftOut.size());
      for (std::size_t i = 0; i < leftOut.size(); ++i) {
        const Point2D& p = points[copying.size() + i];
        // NaN compares unequal to itself, so a NaN coordinate is matched by isnan on both sides.
        EXPECT_TRUE((p.x == leftOut[i].x || (std::isnan(p.x) && std::isnan(leftOut[i].x))) &&
                    (p.y == leftOut[i].y || (std::isnan(p.y) && std::isnan(leftOut[i].y))));
      }
      std::vector<PointRange> a, b;
      std::vector<Point2D> probes = probesFor(shape.points);
      // The large cloud alone yields 761 probes; 40 keep the test short.
      if (probes.size() > 40) probes.resize(40);
      for (const Point2D& q : probes) {
        for (double radius : {1e-4, 0.01, 0.2, 1e7}) {
          a.clear();
          b.clear();
          moved.rangesWithin(q, radius, a);
          copying.rangesWithin(q, radius, b);
          ASSERT_EQ(a.size(), b.size());
          for (std::size_t r = 0; r < a.size(); ++r) EXPECT_TRUE(a[r].begin == b[r].begin && a[r].end == b[r].end);
        }
        EXPECT_EQ(moved.kthNearestDistance(q, 5), copying.kthNearestDistance(q, 5));
      }
    }
  }
}

}  // namespace

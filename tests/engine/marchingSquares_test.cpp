#include "engine/marchingSquares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using mls::Polyline;
using mls::SampleGrid;
using Field = std::function<double(Point2D)>;

// The field sampled on columns x rows points spread evenly over [x0, x1] x [y0, y1].
SampleGrid sample(const Field& f, int columns, int rows, double x0 = 0, double x1 = 1, double y0 = 0, double y1 = 1) {
  SampleGrid grid({x0, y0}, {(x1 - x0) / (columns - 1), (y1 - y0) / (rows - 1)}, columns, rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) grid.at(i, j) = f(grid.position(i, j));
  return grid;
}

bool closed(const Polyline& line) {
  return line.size() > 2 && line.front().x == line.back().x && line.front().y == line.back().y;
}

double shoelaceArea(const Polyline& line) {
  double twice = 0;
  for (std::size_t k = 0; k + 1 < line.size(); ++k) twice += line[k].x * line[k + 1].y - line[k + 1].x * line[k].y;
  return std::abs(twice) / 2;
}

bool onBorder(Point2D p, double tolerance = 1e-12) {
  return std::abs(p.x) < tolerance || std::abs(p.y) < tolerance || std::abs(p.x - 1) < tolerance ||
         std::abs(p.y - 1) < tolerance;
}

struct AnalyticCase {
  std::string name;
  Field field;
  int columns, rows;
  double x0, x1, y0, y1;
  int lines;         // expected number of polylines
  bool closedLines;  // all closed, or all open
  double tolerance;  // bound of |field| at every traced point
  // Extra property of each line, e.g. that it stays in one quadrant.
  std::function<void(const Polyline&)> check;
};

// Points where the field is exactly linear along the cell edges lie exactly on the level set; on a
// curved field, within the interpolation error of the grid.
TEST(MarchingSquaresTest, AnalyticFields) {
  const double h = 1.0 / 63;
  const Point2D centre(0.5, 0.45);
  const double r = 0.3;
  const auto sameQuadrant = [](const Polyline& line) {
    for (const Point2D& p : line) {
      EXPECT_EQ(p.x > 0.5, line.front().x > 0.5);
      EXPECT_EQ(p.y > 0.5, line.front().y > 0.5);
    }
  };
  const AnalyticCase cases[] = {
      {"tilted line", [](Point2D p) { return 0.3 * p.x - 0.8 * p.y + 0.3; }, 21, 17, 0, 1, 0, 1, 1, false, 1e-12,
       [](const Polyline& line) {
         EXPECT_TRUE(onBorder(line.front()));
         EXPECT_TRUE(onBorder(line.back()));
         EXPECT_NEAR(std::hypot(line.back().x - line.front().x, line.back().y - line.front().y), std::hypot(1.0, 0.375),
                     1e-12);
       }},
      {"circle", [&](Point2D p) { return std::hypot(p.x - centre.x, p.y - centre.y) - r; }, 64, 64, 0, 1, 0, 1, 1, true,
       h * h / r, [&](const Polyline& line) { EXPECT_NEAR(shoelaceArea(line), M_PI * r * r, 0.01 * M_PI * r * r); }},
      // Saddles (x - 1/2)(y - 1/2) = c with the saddle point in the middle of a cell: the branches lie in
      // the first and third quadrants for c > 0, in the second and fourth for c < 0, and the cell at
      // the centre must not join them.
      {"saddle, c > 0", [](Point2D p) { return (p.x - 0.5) * (p.y - 0.5) - 0.001; }, 10, 10, 0.05, 0.95, 0.05, 0.95, 2,
       false, 1e-12, sameQuadrant},
      {"saddle, c < 0", [](Point2D p) { return (p.x - 0.5) * (p.y - 0.5) + 0.001; }, 10, 10, 0.05, 0.95, 0.05, 0.95, 2,
       false, 1e-12, sameQuadrant},
  };
  for (const AnalyticCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleGrid grid = sample(c.field, c.columns, c.rows, c.x0, c.x1, c.y0, c.y1);
    const std::vector<Polyline> lines = mls::traceLevel(grid);
    ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
    const double diagonal = std::hypot(grid.spacing.x, grid.spacing.y);
    for (const Polyline& line : lines) {
      EXPECT_EQ(closed(line), c.closedLines);
      for (std::size_t k = 0; k < line.size(); ++k) {
        EXPECT_LE(std::abs(c.field(line[k])), c.tolerance) << "point " << k << " " << line[k];
        // Consecutive points are crossings on the edges of one cell.
        if (k > 0) {
          EXPECT_LE(std::hypot(line[k].x - line[k - 1].x, line[k].y - line[k - 1].y), diagonal + 1e-12);
        }
      }
      c.check(line);
    }
  }
}

// A level other than 0 is the zero set of the shifted field.
TEST(MarchingSquaresTest, OtherLevels) {
  const Field f = [](Point2D p) { return std::hypot(p.x - 0.5, p.y - 0.5); };
  const SampleGrid grid = sample(f, 50, 50);
  for (double level : {0.1, 0.2, 0.35}) {
    SCOPED_TRACE(level);
    const std::vector<Polyline> lines = mls::traceLevel(grid, level);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(closed(lines[0]));
    for (const Point2D& p : lines[0]) EXPECT_NEAR(f(p), level, 2e-3);
  }
}

// Cells with an unknown corner are skipped: a circle cut by a band of unknown samples falls into two
// open arcs that end at the band, and no segment crosses it.
TEST(MarchingSquaresTest, UnknownSamplesCutTheLines) {
  const Field f = [](Point2D p) { return std::hypot(p.x - 0.5, p.y - 0.5) - 0.3; };
  SampleGrid grid = sample(f, 41, 41);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int j = 0; j < grid.rows; ++j) grid.at(20, j) = nan;  // the column x = 0.5
  grid.at(5, 5) = std::numeric_limits<double>::infinity();   // far from the circle: changes nothing
  const std::vector<Polyline> lines = mls::traceLevel(grid);
  ASSERT_EQ(lines.size(), 2u);
  for (const Polyline& line : lines) {
    EXPECT_FALSE(closed(line));
    // Every point lies on one side of the band: outside the two cells next to the column.
    for (const Point2D& p : line) {
      EXPECT_TRUE(p.x <= 19 * grid.spacing.x + 1e-12 || p.x >= 21 * grid.spacing.x - 1e-12) << p;
    }
    EXPECT_EQ(line.front().x < 0.5, line.back().x < 0.5);
  }
}

// A distance to the line y = 1/2 whose sign convention flips at x = 0.55 jumps there: traced as it
// is, the jump gives a second, vertical line; with a bound on the change along an edge, only the
// line y = 1/2 is left.
TEST(MarchingSquaresTest, JumpsAreNotCrossings) {
  const Field f = [](Point2D p) { return p.x < 0.55 ? p.y - 0.5 : 0.5 - p.y; };
  const SampleGrid grid = sample(f, 41, 41);
  const double h = grid.spacing.y;
  const auto farFromLine = [&](const std::vector<Polyline>& lines) {
    int n = 0;
    for (const Polyline& line : lines)
      for (const Point2D& p : line) n += std::abs(p.y - 0.5) > 2 * h;
    return n;
  };
  EXPECT_GT(farFromLine(mls::traceLevel(grid)), 10);
  const std::vector<Polyline> lines = mls::traceLevel(grid, 0.0, 3 * h);
  EXPECT_EQ(farFromLine(lines), 0);
  double covered = 0;
  for (const Polyline& line : lines) covered += std::abs(line.back().x - line.front().x);
  EXPECT_GT(covered, 0.9);
}

TEST(MarchingSquaresTest, NothingToTrace) {
  const Field f = [](Point2D p) { return p.x + p.y; };
  EXPECT_TRUE(mls::traceLevel(sample(f, 10, 10), -1.0).empty());                  // every sample above the level
  EXPECT_TRUE(mls::traceLevel(sample(f, 10, 10), 5.0).empty());                   // every sample below it
  EXPECT_TRUE(mls::traceLevel(SampleGrid({0, 0}, {1, 1}, 1, 10, -1.0)).empty());  // no cells
  EXPECT_TRUE(mls::traceLevel(SampleGrid()).empty());
  EXPECT_TRUE(mls::traceLevel(sample(f, 10, 10), std::numeric_limits<double>::quiet_NaN()).empty());
}

}  // namespace

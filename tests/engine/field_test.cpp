#include "engine/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/marchingSquares.h"

namespace {

using mls::SampleGrid;

const Point2D CENTRE(0.5, 0.5);
constexpr double RADIUS = 0.3;

// Points evenly around the circle, moved by seeded Gaussian noise of the given deviation.
std::vector<Point2D> noisyCircle(int count, double noise, double radius = RADIUS) {
  std::mt19937 rng{0};
  std::normal_distribution<double> jitter(0.0, noise);
  std::vector<Point2D> points;
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    points.push_back(CENTRE + Point2D(std::cos(a), std::sin(a)) * radius + Point2D(jitter(rng), jitter(rng)));
  }
  return points;
}

mls::MlsEngine engineFor(const std::vector<Point2D>& points, double width) {
  mls::WidthRule rule;
  rule.width = width;
  return mls::MlsEngine(points, mls::Kernel::gaussian(), rule);
}

// columns x rows samples over [0, 1]^2.
SampleGrid unitGrid(int columns, int rows) {
  return SampleGrid({0, 0}, {1.0 / (columns - 1), 1.0 / (rows - 1)}, columns, rows);
}

double distanceFromCircle(Point2D p) { return std::abs((p - CENTRE).length() - RADIUS); }

// The zero set of the field of a noisy circle is one closed line close to the circle, whatever the
// grid's resolution, with or without filling in far samples.
TEST(FieldTest, ZeroSetOfANoisyCircleIsTheCircle) {
  const std::vector<Point2D> points = noisyCircle(400, 0.002);
  const mls::MlsEngine engine = engineFor(points, 0.03);
  for (int columns : {33, 65, 129}) {
    for (double farFactor : {0.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << columns << " columns, far factor " << farFactor);
      SampleGrid grid = unitGrid(columns, columns);
      mls::FieldOptions options;
      options.farFactor = farFactor;
      ASSERT_TRUE(mls::computeField(engine, grid, options));
      const std::vector<mls::Polyline> lines = mls::traceLevel(grid, 0.0, mls::fieldMaxJump(grid.spacing));
      ASSERT_EQ(lines.size(), 1u);
      ASSERT_GT(lines[0].size(), 20u);
      EXPECT_EQ(lines[0].front().x, lines[0].back().x);
      EXPECT_EQ(lines[0].front().y, lines[0].back().y);
      double worst = 0;
      for (const Point2D& p : lines[0]) worst = std::max(worst, distanceFromCircle(p));
      // The noise, the MLS curve's own shrinkage at this width (about width^2 / 2R) and the grid's
      // interpolation error.
      EXPECT_LT(worst, 0.002 * 3 + 0.03 * 0.03 / (2 * RADIUS) + grid.spacing.x * grid.spacing.x / RADIUS);
    }
  }
}

// Each sample's value is its distance from its own fit, along that fit's normal up to a sign that
// the field chooses alike for neighbours: inside the circle one sign, outside the other.
TEST(FieldTest, ValuesAreSignedDistancesToTheSamplesOwnFits) {
  const std::vector<Point2D> points = noisyCircle(400, 0.0);
  const mls::MlsEngine engine = engineFor(points, 0.03);
  SampleGrid grid = unitGrid(41, 41);
  ASSERT_TRUE(mls::computeField(engine, grid));
  int inside = 0, outside = 0, compared = 0;
  for (int j = 0; j < grid.rows; ++j) {
    for (int i = 0; i < grid.columns; ++i) {
      const Point2D x = grid.position(i, j);
      const double value = grid.at(i, j);
      const mls::PointFit fit = engine.fit(x);
      if (!fit.diagnostics.stable) {
        EXPECT_TRUE(std::isnan(value)) << x;
        continue;
      }
      ASSERT_FALSE(std::isnan(value)) << x;
      EXPECT_NEAR(std::abs(value), std::abs(mls::fieldValue(fit, x)), 1e-12);
      // Within a width of the circle the distance is the distance from the circle (and its sign
      // settled where it is not too close to 0).
      const double r = (x - CENTRE).length();
      if (std::abs(r - RADIUS) < 0.03 && std::abs(r - RADIUS) > 0.005) {
        EXPECT_NEAR(std::abs(value), std::abs(r - RADIUS), 2e-3) << x;
        ++compared;
        (r < RADIUS ? inside : outside) += value > 0 ? 1 : -1;
      }
    }
  }
  EXPECT_GT(compared, 20);
  // One sign inside, the other outside.
  EXPECT_EQ(std::abs(inside) + std::abs(outside), compared) << inside << " " << outside;
  EXPECT_LT(static_cast<long>(inside) * outside, 0);
}

// The field with every sample fitted (the reference for filling in).
SampleGrid fittedField(const mls::MlsEngine& engine, SampleGrid grid) {
  mls::FieldOptions every;
  every.levels = 1;
  EXPECT_TRUE(mls::computeField(engine, grid, every));
  return grid;
}

// Filling in as the viewer does: values below farValue within the tolerance of the fits, values
// beyond it still beyond it, the same samples blank, and on the circle the zero set traced between
// the same fitted values, on a grid whose size is no multiple of the coarsest stride. The field of a
// uniform cloud is rough (its fits turn with every few points; its zero set is everywhere, and where
// it runs depends on how each level orients the fits): features smaller than the coarse cells escape
// the estimate there, which then holds the error to a few tolerances.
TEST(FieldTest, FilledSamplesAgreeWithFits) {
  constexpr double WIDTH = 0.03;
  std::mt19937 rng{1};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point2D> uniform(8000);
  for (Point2D& p : uniform) p = Point2D(unit(rng), unit(rng));
  const struct {
    const char* name;
    std::vector<Point2D> points;
    double bound;        // largest error below farValue, in tolerances
    double filledShare;  // at least this share of the samples is filled in
    bool sameZeroSet;
  } clouds[] = {{"noisy circle", noisyCircle(3000, 0.002), 1.0, 0.5, true}, {"uniform", uniform, 8.0, 0.1, false}};
  for (const auto& cloud : clouds) {
    SCOPED_TRACE(cloud.name);
    const mls::MlsEngine engine = engineFor(cloud.points, WIDTH);
    SampleGrid grid({0, 0}, {1.0 / 150, 1.0 / 150}, 151, 133);  // 150 and 132: no multiples of 16
    const SampleGrid exact = fittedField(engine, grid);
    mls::FieldOptions options;
    options.levels = 5;
    options.farFactor = 2.0;
    options.fillTolerance = 0.05 * grid.spacing.x;
    options.farValue = 4 * WIDTH;
    ASSERT_TRUE(mls::computeField(engine, grid, options));

    int filled = 0;
    double worst = 0.0;
    for (std::size_t k = 0; k < grid.values.size(); ++k) {
      const double a = exact.values[k], b = grid.values[k];
      ASSERT_EQ(std::isnan(a), std::isnan(b)) << k;
      if (std::isnan(a)) continue;
      if (std::abs(a) != std::abs(b)) ++filled;
      if (std::abs(a) < options.farValue) {
        worst = std::max(worst, std::abs(std::abs(a) - std::abs(b)));
      } else {
        EXPECT_GT(std::abs(b), options.farValue - options.fillTolerance) << k;
      }
    }
    EXPECT_GT(filled, cloud.filledShare * static_cast<double>(grid.values.size()));
    EXPECT_LE(worst, cloud.bound * options.fillTolerance);
    if (!cloud.sameZeroSet) continue;

    // Every crossing of the zero set lies on an edge between two fitted samples: the same points as in
    // the fully fitted field.
    const double maxJump = mls::fieldMaxJump(grid.spacing);
    std::vector<Point2D> expected;
    for (const mls::Polyline& line : mls::traceLevel(exact, 0.0, maxJump))
      expected.insert(expected.end(), line.begin(), line.end());
    int points = 0;
    for (const mls::Polyline& line : mls::traceLevel(grid, 0.0, maxJump))
      for (const Point2D& p : line) {
        double nearest = INFINITY;
        for (const Point2D& q : expected) nearest = std::min(nearest, (p - q).length());
        ASSERT_LT(nearest, 1e-12) << p;
        ++points;
      }
    EXPECT_GT(points, 100);
  }
}

// Unstable fits stay blank, sample for sample as in the fully fitted field: far from a short segment
// of points (where a point or two outweigh the others), and at the centre of a noisy circle, where
// the fits that one point dominates form a thin sliver, narrower than the coarse cells.
TEST(FieldTest, UnstableRegionsStayBlank) {
  std::mt19937 rng{2};
  std::normal_distribution<double> jitter(0.0, 0.002);
  std::vector<Point2D> segment;
  for (int i = 0; i < 60; ++i)
    segment.push_back(Point2D(0.3 + 0.4 * i / 59.0, 0.5) + Point2D(jitter(rng), jitter(rng)));
  const struct {
    const char* name;
    std::vector<Point2D> points;
    double width;
    SampleGrid grid;
  } cases[] = {
      {"segment", segment, 0.02, unitGrid(97, 97)},
      {"circle", noisyCircle(2000, 0.003, 0.35), 0.025, unitGrid(81, 81)},
      {"centre of a circle", noisyCircle(5000, 0.003, 0.35), 0.025,
       SampleGrid({0.4, 0.4}, {0.2 / 80, 0.2 / 80}, 81, 81)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mls::MlsEngine engine = engineFor(c.points, c.width);
    SampleGrid grid = c.grid;
    const SampleGrid exact = fittedField(engine, grid);
    mls::FieldOptions options;
    options.levels = 5;
    options.farFactor = 2.0;
    options.fillTolerance = 0.05 * grid.spacing.x;
    options.farValue = 4 * c.width;
    ASSERT_TRUE(mls::computeField(engine, grid, options));
    int blank = 0, filled = 0;
    for (std::size_t k = 0; k < grid.values.size(); ++k) {
      ASSERT_EQ(std::isnan(exact.values[k]), std::isnan(grid.values[k]))
          << grid.position(k % grid.columns, k / grid.columns);
      blank += std::isnan(grid.values[k]);
      filled += !std::isnan(grid.values[k]) && std::abs(grid.values[k]) != std::abs(exact.values[k]);
    }
    EXPECT_GT(blank, 20);
    EXPECT_GT(filled, 100);
  }
}

TEST(FieldTest, FieldValueOfOneFit) {
  mls::PointFit fit;
  fit.local.line.foot = {1, 1};
  fit.local.line.normal = {0, 1};            // tangent (1, 0)
  fit.local.quadratic = {0.5, 0.0, 2.0};  // v = 0.5 + 2 u^2
  fit.diagnostics.stable = true;
  EXPECT_DOUBLE_EQ(mls::fieldValue(fit, {1, 3}), 2 - 0.5);
  EXPECT_DOUBLE_EQ(mls::fieldValue(fit, {2, 1}), 0 - 2.5);
  fit.diagnostics.stable = false;
  EXPECT_TRUE(std::isnan(mls::fieldValue(fit, {1, 3})));
}

// Levels come coarse to fine, each a subsample of the final grid (up to the orientation, which each
// level settles anew), and cancelling stops early.
TEST(FieldTest, LevelsAndCancelling) {
  const std::vector<Point2D> points = noisyCircle(200, 0.001);
  const mls::MlsEngine engine = engineFor(points, 0.05);
  SampleGrid grid = unitGrid(33, 25);
  std::vector<SampleGrid> levels;
  std::vector<int> strides;
  mls::FieldOptions options;
  options.levels = 3;
  ASSERT_TRUE(mls::computeField(engine, grid, options, [&](const SampleGrid& level, int stride) {
    levels.push_back(level);
    strides.push_back(stride);
    return true;
  }));
  ASSERT_EQ(strides, (std::vector<int>{4, 2, 1}));
  for (std::size_t k = 0; k < levels.size(); ++k) {
    SCOPED_TRACE(k);
    const int s = strides[k];
    EXPECT_EQ(levels[k].columns, 32 / s + 1);
    EXPECT_EQ(levels[k].rows, 24 / s + 1);
    for (int j = 0; j < levels[k].rows; ++j)
      for (int i = 0; i < levels[k].columns; ++i) {
        const double a = levels[k].at(i, j), b = grid.at(i * s, j * s);
        EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || std::abs(a) == std::abs(b)) << a << " " << b;
        EXPECT_EQ(levels[k].position(i, j).x, grid.position(i * s, j * s).x);
      }
  }

  int delivered = 0;
  SampleGrid again = unitGrid(33, 25);
  EXPECT_FALSE(mls::computeField(engine, again, options, [&](const SampleGrid&, int) { return ++delivered < 2; }));
  EXPECT_EQ(delivered, 2);
  int asked = 0;
  EXPECT_FALSE(mls::computeField(engine, again, options, {}, [&] { return ++asked > 3; }));
}

}  // namespace

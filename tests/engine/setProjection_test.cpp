// The projection of a whole set with oriented normals: exact under shifts and power-of-two scalings of
// the input (the engine's frame), normals out of closed curves with the curvature's sign following
// them, a subset of rows giving the same projections as the whole set, cancellation and bad requests.

#include "engine/setProjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// A noisy circle of radius 1 about (0, 0) and a smaller one about (4, 0), rows shuffled; coordinates
// on a grid of 2^-20, so that shifting them by multiples of 4 below 2^30 is exact.
std::vector<Point2D> twoCircles() {
  std::mt19937 rng{3};
  std::normal_distribution<double> noise(0.0, 0.0003);
  std::vector<Point2D> points;
  for (int i = 0; i < 600; ++i) {
    const double t = 2 * M_PI * i / 600;
    const double r = 1 + noise(rng);
    points.emplace_back(r * std::cos(t), r * std::sin(t));
    if (i % 2 == 0) points.emplace_back(4 + 0.5 * (1 + noise(rng)) * std::cos(t), 0.5 * std::sin(t));
  }
  for (Point2D& p : points) p = Point2D(std::round(std::ldexp(p.x, 20)), std::round(std::ldexp(p.y, 20))) * std::ldexp(1.0, -20);
  std::shuffle(points.begin(), points.end(), rng);
  return points;
}

struct Result {
  std::vector<Point2D> point, normal;
  std::vector<double> curvature, residual, width;
  std::vector<std::uint8_t> stable;
  std::vector<std::int32_t> steps;
  std::vector<std::uint32_t> piece;

  explicit Result(std::size_t rows)
      : point(rows), normal(rows), curvature(rows), residual(rows), width(rows), stable(rows), steps(rows), piece(rows) {}
  mls::SetProjectionOutput output() {
    mls::SetProjectionOutput out;
    out.point = point, out.normal = normal, out.curvature = curvature, out.residual = residual;
    out.width = width, out.stable = stable, out.steps = steps, out.piece = piece;
    return out;
  }
};

mls::SetProjectionRequest request(mls::WidthRule width) {
  mls::SetProjectionRequest r;
  r.width = width;
  return r;
}

TEST(SetProjection, NormalsOutOfEachCircleAndCurvatureFollows) {
  const std::vector<Point2D> points = twoCircles();
  for (mls::WidthRule width : {mls::WidthRule::fixed(0.05), mls::WidthRule::adaptive(12, 1.0)}) {
    SCOPED_TRACE(width.neighbours);
    Result r(points.size());
    auto summary = mls::projectSet(points, request(width), r.output());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->projected, points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const bool small = points[i].x > 2;
      const Point2D centre = small ? Point2D(4, 0) : Point2D(0, 0);
      const Point2D radial = (r.point[i] - centre) * (1.0 / (r.point[i] - centre).length());
      EXPECT_GT(r.normal[i].dot(radial), 0.99) << i;
      // A circle bends away from its outward normal: curvature -1 / radius.
      EXPECT_NEAR(r.curvature[i], small ? -2.0 : -1.0, 0.2) << i;
      EXPECT_NEAR((r.point[i] - centre).length(), small ? 0.5 : 1.0, 0.01) << i;
      EXPECT_EQ(r.stable[i], 1) << i;
      EXPECT_EQ(r.steps[i], 3);
    }
    // Two pieces, each numbered by its first row.
    std::uint32_t firstBig = 0, firstSmall = 0;
    while (points[firstBig].x > 2) ++firstBig;
    while (points[firstSmall].x < 2) ++firstSmall;
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(r.piece[i], points[i].x > 2 ? firstSmall : firstBig) << i;
  }
}

// Offsets from the exact centre are exact, and the frame's scale is a power of two: shifting the input
// by a multiple of the centre's grid (4 here) and scaling it by a power of two changes the results
// exactly alike.
TEST(SetProjection, ExactUnderShiftAndPowerOfTwoScaling) {
  const std::vector<Point2D> points = twoCircles();
  Result base(points.size());
  ASSERT_TRUE(mls::projectSet(points, request(mls::WidthRule::fixed(0.05)), base.output()));
  for (auto [factor, shift] : {std::pair{1024.0, 1e6}, std::pair{1.0 / 64, -4.0}, std::pair{std::ldexp(1.0, 300), 0.0}}) {
    SCOPED_TRACE(factor);
    std::vector<Point2D> moved(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) moved[i] = points[i] * factor + Point2D(shift, shift) * factor;
    Result r(points.size());
    ASSERT_TRUE(mls::projectSet(moved, request(mls::WidthRule::fixed(0.05 * factor)), r.output()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(r.point[i].x, base.point[i].x * factor + shift * factor) << i;
      ASSERT_EQ(r.point[i].y, base.point[i].y * factor + shift * factor) << i;
      ASSERT_EQ(r.normal[i].x, base.normal[i].x) << i;
      ASSERT_EQ(r.curvature[i], base.curvature[i] / factor) << i;
      ASSERT_EQ(r.residual[i], base.residual[i] * factor) << i;
      ASSERT_EQ(r.piece[i], base.piece[i]) << i;
    }
  }
}

TEST(SetProjection, RowsGiveTheWholeSetsProjections) {
  const std::vector<Point2D> points = twoCircles();
  Result all(points.size());
  ASSERT_TRUE(mls::projectSet(points, request(mls::WidthRule::fixed(0.05)), all.output()));
  std::vector<std::uint32_t> rows;
  for (std::uint32_t i = 0; i < points.size(); ++i)
    if (points[i].y > 0) rows.push_back(i);
  Result some(rows.size());
  mls::SetProjectionRequest req = request(mls::WidthRule::fixed(0.05));
  req.rows = rows;
  ASSERT_TRUE(mls::projectSet(points, req, some.output()));
  // The upper halves are open arcs, each a piece numbered by its smallest input index.
  std::uint32_t firstBig = 0, firstSmall = 0;
  while (points[rows[firstBig]].x > 2) ++firstBig;
  while (points[rows[firstSmall]].x < 2) ++firstSmall;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::size_t i = rows[row];
    EXPECT_EQ(some.point[row].x, all.point[i].x);
    EXPECT_EQ(some.point[row].y, all.point[i].y);
    EXPECT_EQ(some.width[row], all.width[i]);
    // Oriented alike up to one sign per piece.
    EXPECT_EQ(std::fabs(some.normal[row].x), std::fabs(all.normal[i].x));
    EXPECT_EQ(std::fabs(some.normal[row].y), std::fabs(all.normal[i].y));
    EXPECT_EQ(std::fabs(some.curvature[row]), std::fabs(all.curvature[i]));
    EXPECT_EQ(some.piece[row], points[i].x > 2 ? rows[firstSmall] : rows[firstBig]) << row;
  }
}

TEST(SetProjection, ProgressCancelsAndBadRequestsThrow) {
  const std::vector<Point2D> points = twoCircles();
  Result r(points.size());
  std::size_t calls = 0;
  EXPECT_FALSE(mls::projectSet(points, request(mls::WidthRule::fixed(0.05)), r.output(), [&](std::size_t) {
    return ++calls < 2;
  }));
  EXPECT_EQ(calls, 2u);

  Result shorter(points.size() - 1);
  EXPECT_THROW(mls::projectSet(points, request(mls::WidthRule::fixed(0.05)), shorter.output()), std::invalid_argument);
  EXPECT_THROW(mls::projectSet(points, request(mls::WidthRule::fixed(-1)), r.output()), std::invalid_argument);
  std::vector<Point2D> bad = points;
  bad[5].y = std::nan("");
  EXPECT_THROW(mls::projectSet(bad, request(mls::WidthRule::fixed(0.05)), r.output()), std::invalid_argument);
  const std::uint32_t unordered[] = {3, 2};
  mls::SetProjectionRequest req = request(mls::WidthRule::fixed(0.05));
  req.rows = unordered;
  Result two(2);
  EXPECT_THROW(mls::projectSet(points, req, two.output()), std::invalid_argument);
}

}  // namespace

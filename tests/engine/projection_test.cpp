// The engine's projection rule: steps, tolerance, and the bound on a step's length that keeps a walk
// inside the region its fit describes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/mlsEngine.h"

namespace {

using mls::Kernel;
using mls::MlsEngine;
using mls::ProjectionRule;
using mls::WidthRule;

constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();

// A steep arc sampled over a short stretch: v = 50 u^2 for |u| <= 0.03.
std::vector<Point2D> steepArc() {
  std::vector<Point2D> points;
  for (int i = -3; i <= 3; ++i) {
    const double u = 0.01 * i;
    points.push_back({u, 50.0 * u * u});
  }
  return points;
}

std::vector<Point2D> circle(int n, double radius) {
  std::vector<Point2D> points;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * i / n;
    points.push_back({radius * std::cos(t), radius * std::sin(t) + 0.002 * std::sin(7.0 * t)});
  }
  return points;
}

// A query far along the arc's tangent: its quadratic, fitted to the few points nearest to it,
// extrapolates tens of widths away. The bounded walk stops at the bound and says so; the unbounded
// one does not.
TEST(ProjectionTest, StepLeavingItsFitsRegionIsCutAtTheBoundAndUnstable) {
  const double width = 0.05;
  const MlsEngine engine(steepArc(), Kernel::gaussian(), WidthRule::fixed(width));
  const Point2D q(1.0, 0.0);

  const mls::Projection free = engine.project(q, ProjectionRule{1, 0.0, UNBOUNDED});
  ASSERT_TRUE(free.fit.isFinite());
  EXPECT_GT((free.point - q).length(), 10.0 * width);
  EXPECT_FALSE(free.bounded);

  for (const double bound : {1.0, 4.0}) {
    const mls::Projection cut = engine.project(q, ProjectionRule{3, 0.0, bound});
    EXPECT_TRUE(cut.bounded);
    EXPECT_FALSE(cut.fit.diagnostics.stable);
    EXPECT_EQ(cut.steps, 1);
    EXPECT_NEAR((cut.point - q).length(), bound * width, 1e-12);
    // It stopped on the way to where the step would have gone.
    const Point2D along = (free.point - q) * (1.0 / (free.point - q).length());
    EXPECT_NEAR((cut.point - q).dot(along), bound * width, 1e-12);
  }
}

// On ordinary data no step comes near the bound: the default rule gives the unbounded result bit for
// bit, for fixed and adaptive widths.
TEST(ProjectionTest, OrdinaryDataNeverMeetsTheBound) {
  const std::vector<Point2D> points = circle(400, 0.3);
  for (const WidthRule rule : {WidthRule::fixed(0.05), WidthRule::adaptive(12, 1.0)}) {
    const MlsEngine engine(points, Kernel::gaussian(), rule);
    for (const Point2D& p : points) {
      const mls::Projection bounded = engine.project(p, ProjectionRule{});
      const mls::Projection free = engine.project(p, ProjectionRule{3, 0.0, UNBOUNDED});
      ASSERT_FALSE(bounded.bounded);
      ASSERT_EQ(bounded.point.x, free.point.x);
      ASSERT_EQ(bounded.point.y, free.point.y);
      ASSERT_TRUE(bounded.fit.diagnostics.stable);
    }
  }
}

// The defaults are the tool's: three steps, no tolerance; untilConverged stops within 1e-9 widths.
TEST(ProjectionTest, DefaultRulesAsDocumented) {
  const MlsEngine engine(circle(200, 0.3), Kernel::gaussian(), WidthRule::fixed(0.05));
  const Point2D q(0.33, 0.01);
  const mls::Projection three = engine.project(q);
  EXPECT_EQ(three.steps, 3);
  EXPECT_FALSE(three.converged);
  const mls::Projection converged = engine.project(q, ProjectionRule::untilConverged());
  EXPECT_TRUE(converged.converged);
  EXPECT_LT(converged.lastStep, 1e-9 * 0.05);
  EXPECT_LT(converged.steps, 50);
  const mls::Projection none = engine.project(q, ProjectionRule{0, 0.0});
  EXPECT_EQ(none.steps, 0);
  EXPECT_EQ(none.point.x, q.x);
  EXPECT_EQ(none.point.y, q.y);
}

// Ranges kept between nearby queries (a corrector's fits): a query within the margin of the one that
// found them sums them again, one farther away finds its own, and either way the projection equals
// the plain one within 1e-12 of the width, for fixed and adaptive widths.
TEST(ProjectionTest, KeptRangesServeNearbyQueriesAndAreRenewedFartherAway) {
  std::vector<Point2D> points = circle(20000, 0.3);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = points[i] * (1.0 + 0.01 * std::sin(0.37 * i));
  for (const WidthRule rule : {WidthRule::fixed(0.01), WidthRule::adaptive(40, 1.0)}) {
    const MlsEngine engine(points, Kernel::gaussian(), rule);
    const ProjectionRule one{1, 0.0};
    MlsEngine::NearbyRanges nearby;
    auto expectPlain = [&](Point2D q) {
      const mls::Projection kept = engine.project(q, one, nearby);
      const mls::Projection plain = engine.project(q, one);
      EXPECT_TRUE(plain.fit.diagnostics.stable);
      EXPECT_LE((kept.point - plain.point).length(), 1e-12 * plain.fit.width) << q.x << " " << q.y;
      EXPECT_NEAR(kept.fit.diagnostics.curvature, plain.fit.diagnostics.curvature, 1e-9 / plain.fit.width);
      return plain.fit.width;
    };
    const Point2D start(0.301, 0.002);
    const double width = expectPlain(start);
    EXPECT_EQ(nearby.centre, start);
    for (int k = 1; k <= 5; ++k) expectPlain(start + Point2D(0.008 * k * width, 0.0));
    EXPECT_EQ(nearby.centre, start) << "within the margin: the ranges kept";
    const Point2D far(0.301 * std::cos(6 * width / 0.3), 0.301 * std::sin(6 * width / 0.3));
    expectPlain(far);
    EXPECT_EQ(nearby.centre, far) << "six widths on: ranges of its own";
  }
}

}  // namespace

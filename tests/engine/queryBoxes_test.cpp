// Whole-set projections through query boxes (Numerics::queryBoxes): equal to the pruned projections
// and to the full pass within the accuracy rule on dense clouds, for the models that use them; the
// same whatever the thread count; bit for bit the pruned ones where they do not apply.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/mlsEngine.h"

namespace {

using mls::EngineOptions;
using mls::FitModel;
using mls::Kernel;
using mls::MlsEngine;
using mls::Projection;
using mls::WidthRule;

struct Cloud {
  std::string name;
  double width;
  std::vector<Point2D> points;
  std::vector<std::size_t> queries;  // a dense patch of the points
};

// Dense enough that boxes of a quarter width hold the queries that repay an expansion, and (the curve)
// that squares of a quarter width near it hold the points that repay translating their moments.
std::vector<Cloud> clouds() {
  std::mt19937 rng{17};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Cloud> out(3);
  out[0].name = "dense curve";
  out[0].width = 0.05;
  for (int i = 0; i < 40000; ++i) {
    const double t = 6.283185307179586 * unit(rng), r = 0.4 + 0.04 * std::cos(5 * t) + 0.15 * 0.05 * noise(rng);
    out[0].points.emplace_back(0.5 + r * std::cos(t), 0.5 + r * std::sin(t));
  }
  out[1].name = "uniform cloud";
  out[1].width = 0.2;
  for (int i = 0; i < 40000; ++i) out[1].points.emplace_back(unit(rng), unit(rng));
  out[2].name = "repeated points";
  out[2].width = 0.1;
  for (int i = 0; i < 4000; ++i) {
    const Point2D p(0.5 + 0.3 * unit(rng), 0.5 + 0.02 * std::sin(10 * unit(rng)));
    for (int k = 0; k < 5; ++k) out[2].points.push_back(p);
  }
  for (Cloud& cloud : out) {  // the points of a patch of about 1500 of them
    const Point2D centre = cloud.points[0];
    std::vector<std::size_t> order(cloud.points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::nth_element(order.begin(), order.begin() + 1500, order.end(), [&](std::size_t a, std::size_t b) {
      return (cloud.points[a] - centre).squaredLength() < (cloud.points[b] - centre).squaredLength();
    });
    cloud.queries.assign(order.begin(), order.begin() + 1500);
    std::sort(cloud.queries.begin(), cloud.queries.end());
  }
  return out;
}

// The sine of the angle between two unit normals, either way round.
double angle(Point2D a, Point2D b) { return std::fabs(a.x * b.y - a.y * b.x); }

class QueryBoxesByModel : public testing::TestWithParam<FitModel> {};

// Against the same engine without boxes (pruned) everywhere in the patch, and against the full pass at
// some queries: projections and normals within 1e-12 of the width. At least some results differ from
// the pruned ones in their last bits: the boxes served them.
TEST_P(QueryBoxesByModel, ProjectionsEqualThePrunedAndFullPassWithinTheRule) {
  for (const Cloud& cloud : clouds()) {
    SCOPED_TRACE(cloud.name);
    EngineOptions boxed, pruned, full = EngineOptions::fullPass();
    boxed.numerics.model = pruned.numerics.model = full.numerics.model = GetParam();
    pruned.numerics.queryBoxes = false;
    const WidthRule width = WidthRule::fixed(cloud.width);
    const MlsEngine withBoxes(cloud.points, Kernel::gaussian(), width, boxed);
    const MlsEngine without(cloud.points, Kernel::gaussian(), width, pruned);
    const MlsEngine reference(cloud.points, Kernel::gaussian(), width, full);
    std::vector<Projection> got, expected;
    ASSERT_TRUE(withBoxes.projectAll(got, 3, 0.0, cloud.queries));
    ASSERT_TRUE(without.projectAll(expected, 3, 0.0, cloud.queries));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(isFinite(got[i].point), isFinite(expected[i].point));
      if (!isFinite(expected[i].point)) continue;
      // A fit is only as determined as its scatter's eigenvalues are apart (in a uniform cloud, barely):
      // the accuracy rule's allowance for rounding (engine/fitAccuracy.h).
      const double condition = 1.0 / (1.0 - expected[i].fit.diagnostics.eigenvalueRatio);
      EXPECT_LE((got[i].point - expected[i].point).length(), 1e-12 * cloud.width * condition)
          << cloud.points[cloud.queries[i]] << " condition " << condition;
      EXPECT_LE(angle(got[i].fit.local.line.normal, expected[i].fit.local.line.normal), 1e-12 * condition);
      EXPECT_NEAR(got[i].fit.diagnostics.effectiveNeighbours, expected[i].fit.diagnostics.effectiveNeighbours,
                  1e-10 * expected[i].fit.diagnostics.effectiveNeighbours);
      EXPECT_EQ(got[i].fit.diagnostics.stable, expected[i].fit.diagnostics.stable);
      if (got[i].point.x != expected[i].point.x || got[i].point.y != expected[i].point.y) ++differing;
      if (i % 97 == 0) {
        const Projection truth = reference.project(cloud.points[cloud.queries[i]], 3, 0.0);
        EXPECT_LE((got[i].point - truth.point).length(), 1e-12 * cloud.width);
      }
    }
    EXPECT_GT(differing, 0u) << "no fit went through a box";
  }
}

INSTANTIATE_TEST_SUITE_P(Models, QueryBoxesByModel, testing::Values(FitModel::QUADRATIC, FitModel::CIRCLE),
                         [](const testing::TestParamInfo<FitModel>& info) {
                           return info.param == FitModel::QUADRATIC ? std::string("Quadratic") : std::string("Circle");
                         });

TEST(QueryBoxes, ResultsDoNotDependOnTheThreadCount) {
  const Cloud cloud = clouds()[0];
  const MlsEngine engine(cloud.points, Kernel::gaussian(), WidthRule::fixed(cloud.width));
  std::vector<Point2D> one, two;
  ASSERT_TRUE(engine.projectAllPoints(one, 3, 1e-12, cloud.queries, 1));
  ASSERT_TRUE(engine.projectAllPoints(two, 3, 1e-12, cloud.queries, 2));
  ASSERT_EQ(one.size(), two.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].x, two[i].x);
    EXPECT_EQ(one[i].y, two[i].y);
  }
}

// Other kernels, adaptive widths and the robust model do not use boxes: bit for bit the same.
TEST(QueryBoxes, WhereTheyDoNotApplyNothingChanges) {
  // A third of the dense curve: its boxes would still hold enough queries for a Gaussian of this width.
  Cloud cloud = clouds()[0];
  cloud.points.resize(cloud.points.size() / 3);
  std::erase_if(cloud.queries, [&](std::size_t i) { return i >= cloud.points.size(); });
  ASSERT_GE(cloud.queries.size(), 200u);
  struct Case {
    Kernel kernel;
    WidthRule width;
    FitModel model;
  };
  for (const Case& c : {Case{Kernel::wendland(), WidthRule::fixed(0.05), FitModel::QUADRATIC},
                        Case{Kernel::gaussian(), WidthRule::adaptive(30, 1.0), FitModel::QUADRATIC},
                        Case{Kernel::gaussian(), WidthRule::fixed(0.05), FitModel::ROBUST}}) {
    EngineOptions on, off;
    on.numerics.model = off.numerics.model = c.model;
    off.numerics.queryBoxes = false;
    const MlsEngine a(cloud.points, c.kernel, c.width, on), b(cloud.points, c.kernel, c.width, off);
    std::vector<Point2D> pa, pb;
    ASSERT_TRUE(a.projectAllPoints(pa, 2, 0.0, cloud.queries));
    ASSERT_TRUE(b.projectAllPoints(pb, 2, 0.0, cloud.queries));
    for (std::size_t i = 0; i < pa.size(); ++i) {
      EXPECT_TRUE((pa[i].x == pb[i].x && pa[i].y == pb[i].y) || (std::isnan(pa[i].x) && std::isnan(pb[i].x)))
          << c.kernel.name();
    }
  }
  // The control: a Gaussian of the same fixed width does use boxes for these queries.
  EngineOptions off;
  off.numerics.queryBoxes = false;
  const MlsEngine a(cloud.points, Kernel::gaussian(), WidthRule::fixed(0.05));
  const MlsEngine b(cloud.points, Kernel::gaussian(), WidthRule::fixed(0.05), off);
  std::vector<Point2D> pa, pb;
  ASSERT_TRUE(a.projectAllPoints(pa, 2, 0.0, cloud.queries));
  ASSERT_TRUE(b.projectAllPoints(pb, 2, 0.0, cloud.queries));
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pa.size(); ++i) differing += pa[i].x != pb[i].x || pa[i].y != pb[i].y;
  EXPECT_GT(differing, 0u);
}

// A dense cluster and two points 10^10 widths away: the index's cells grow far beyond the reach
// (to keep its grid's rows within twice the points), too coarse to split into squares of a quarter
// width; the boxes then sum point by point and still equal the pruned fits.
TEST(QueryBoxes, ACoarseGridOfFarOutliersStillServes) {
  std::mt19937 rng{23};
  std::uniform_real_distribution<double> unit(0.0, 0.05);
  std::vector<Point2D> points;
  for (int i = 0; i < 20000; ++i) points.emplace_back(unit(rng), unit(rng));
  points.emplace_back(1e8, 1e8);
  points.emplace_back(-1e8, -1e8);
  std::vector<std::size_t> queries;
  for (std::size_t i = 0; i < 5000; ++i) queries.push_back(i);  // about 50 a box of half a width
  EngineOptions pruned;
  pruned.numerics.queryBoxes = false;
  const WidthRule width = WidthRule::fixed(0.01);
  const MlsEngine withBoxes(points, Kernel::gaussian(), width), without(points, Kernel::gaussian(), width, pruned);
  std::vector<Projection> got, expected;
  ASSERT_TRUE(withBoxes.projectAll(got, 3, 0.0, queries));
  ASSERT_TRUE(without.projectAll(expected, 3, 0.0, queries));
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double condition = 1.0 / (1.0 - expected[i].fit.diagnostics.eigenvalueRatio);
    EXPECT_LE((got[i].point - expected[i].point).length(), 1e-12 * 0.01 * condition) << points[i];
  }
}

}  // namespace

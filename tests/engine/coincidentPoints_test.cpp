// Coincident points: the index keeps one summed point a group with the group's size, and a fit over
// them equals the fit that sums every copy (a full pass over the uncollapsed points, with the same
// fit steps), within the accuracy rule; without coincident points nothing changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/fitAccuracy.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"
#include "fit/localFit.h"
#include "reference/longDoubleFit.h"

namespace {

using fitaccuracy::Evaluated;
using mls::Kernel;
using mls::MlsEngine;
using mls::NeighbourIndex;
using mls::WidthRule;

struct Cloud {
  std::string name;
  std::vector<Point2D> points;
  std::vector<Point2D> probes;
};

// Clouds with coincident points of several kinds, and probes near and off them.
std::vector<Cloud> clouds() {
  std::mt19937 rng{5};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Cloud> out(5);
  out[0].name = "one point 3000 times";
  out[0].points.assign(3000, Point2D(0.25, -0.75));
  out[0].probes = {Point2D(0.25, -0.75), Point2D(0.26, -0.7), Point2D(3.0, 1.0)};
  out[1].name = "square, each point 1 to 4 times, shuffled";
  for (int i = 0; i < 1500; ++i) {
    const Point2D p(unit(rng), unit(rng));
    for (int k = 1 + static_cast<int>(4 * unit(rng)); k > 0; --k) out[1].points.push_back(p);
  }
  std::shuffle(out[1].points.begin(), out[1].points.end(), rng);
  out[1].probes = {out[1].points[17] + Point2D(1e-4, 0.0), Point2D(0.5, 0.5), Point2D(1.3, 0.2)};
  out[2].name = "noisy circle sampled twice";
  for (int i = 0; i < 2000; ++i) {
    const double a = 6.283185307179586 * unit(rng), r = 0.35 + 0.01 * (unit(rng) - 0.5);
    out[2].points.emplace_back(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
  }
  out[2].points.insert(out[2].points.end(), out[2].points.begin(), out[2].points.end());
  out[2].probes = {out[2].points[5] + Point2D(2e-4, -1e-4), out[2].points[999], Point2D(0.5, 0.5 + 0.3),
                   Point2D(0.5, 2.0)};
  out[3].name = "vertical lines of equal x, every third point repeated";
  for (int i = 0; i < 3000; ++i) {
    const Point2D p((i % 3) * 0.01, unit(rng));
    out[3].points.push_back(p);
    if (i % 3 == 0) out[3].points.push_back(p);
  }
  out[3].probes = {Point2D(0.004, 0.5), Point2D(0.05, 0.3)};
  out[4].name = "cluster of copies far from a curve";
  for (int i = 0; i < 1000; ++i) out[4].points.emplace_back(unit(rng), 0.1 * std::sin(6 * unit(rng)));
  out[4].points.insert(out[4].points.end(), 2000, Point2D(0.5, 3.0));
  out[4].probes = {Point2D(0.5, 0.02), Point2D(0.5, 2.0), Point2D(0.5, 3.0)};
  return out;
}

TEST(CoincidentPoints, SummedPointsAreTheDistinctPointsWithTheirCounts) {
  for (const Cloud& cloud : clouds()) {
    SCOPED_TRACE(cloud.name);
    const NeighbourIndex index(cloud.points);
    ASSERT_TRUE(index.collapsed());
    std::map<std::pair<double, double>, double> counts;
    for (const Point2D& p : cloud.points) counts[{p.x, p.y}] += 1.0;
    const auto summed = index.summedPoints();
    ASSERT_EQ(summed.size(), counts.size());
    const double* multiplicity = index.multiplicities();
    ASSERT_NE(multiplicity, nullptr);
    for (std::size_t j = 0; j < summed.size(); ++j) {
      EXPECT_EQ(multiplicity[j], (counts[{summed[j].x, summed[j].y}])) << summed[j];
      counts.erase({summed[j].x, summed[j].y});  // so that a point summed twice fails above
    }
    EXPECT_EQ(index.copiesIn({0, summed.size()}), cloud.points.size());
    // The ranges cover every summed point within the radius; the k-th distance counts copies.
    for (const Point2D& q : cloud.probes) {
      for (double radius : {0.003, 0.05, 0.4}) {
        std::vector<mls::PointRange> ranges;
        index.summedRangesWithin(q, radius, ranges);
        std::vector<char> covered(summed.size(), 0);
        for (const auto& range : ranges) std::fill(covered.begin() + range.begin, covered.begin() + range.end, 1);
        for (std::size_t j = 0; j < summed.size(); ++j)
          if ((summed[j] - q).length() <= radius) {
            EXPECT_TRUE(covered[j]) << q << " " << radius;
          }
      }
      std::vector<double> distances;
      for (const Point2D& p : cloud.points) distances.push_back((p - q).length());
      std::sort(distances.begin(), distances.end());
      for (int k : {1, 2, 7, 2500}) {
        double nearest = 0.0;
        EXPECT_EQ(index.kthNearestDistance(q, k, 0.0, &nearest), distances[static_cast<std::size_t>(k) - 1]) << k;
        EXPECT_EQ(nearest, distances[0]);
      }
      EXPECT_EQ(index.nearestDistance(q), distances[0]);
    }
  }
}

TEST(CoincidentPoints, WithoutCoincidentPointsTheSummedPointsAreThePoints) {
  std::mt19937 rng{2};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point2D> points;
  for (int i = 0; i < 2000; ++i) points.emplace_back(std::floor(40 * unit(rng)) / 40, unit(rng));  // equal x, not y
  const NeighbourIndex index(points);
  EXPECT_FALSE(index.collapsed());
  EXPECT_EQ(index.multiplicities(), nullptr);
  EXPECT_EQ(index.summedPoints().data(), index.points().data());
  EXPECT_EQ(index.copiesIn({3, 40}), 37u);
}

// The fit with the engine's steps over every copy: the first sums about q over all the points (no
// multiplicities), then solveFromMoments with passes over all of them.
struct EveryCopy {
  Evaluated fit;
  mls::MomentFit solved;
  bool rescaled = false;  // the weights were multiplied by a common factor (a tiny total)
};
EveryCopy fitOverEveryCopy(const std::vector<Point2D>& points, Kernel kernel, double width, Point2D q) {
  fitkernels::Pass pass;
  pass.xy = &points.data()->x;
  pass.count = points.size();
  pass.sums = mls::firstSums(mls::Solver::CLOSED_FORM);
  pass.weightType = kernel.passCode();
  mls::setWidth(pass, width);
  pass.qx = pass.cx = q.x;
  pass.qy = pass.cy = q.y;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EveryCopy out{{Point2D(nan, nan), Point2D(nan, nan), Point2D(nan, nan), Point3D(nan, nan, nan)}, {}};
  double m[fitkernels::MAX_SUMS];
  if (!mls::sumWithRescale(pass, mls::PassRunner::allPoints(), m)) return out;
  out.rescaled = pass.logScale != 0.0;
  out.solved = mls::solveFromMoments(pass, m, q, width, mls::Solver::CLOSED_FORM, mls::PassRunner::allPoints());
  const mls::LocalFit& local = out.solved.local;
  out.fit = {local.line.foot, local.line.normal, mls::projectStep(q, out.solved), local.quadratic.asPoint3D()};
  return out;
}

TEST(CoincidentPoints, FitsEqualTheSumsOverEveryCopy) {
  fitaccuracy::RuleCounts counts;
  int compared = 0;
  for (const Cloud& cloud : clouds()) {
    for (const Kernel& kernel :
         {Kernel::gaussian(), Kernel::wendland(), Kernel::inversePower(2), Kernel::inversePower(8)}) {
      for (double width : {0.01, 0.06}) {
        SCOPED_TRACE(cloud.name + " " + kernel.name() + " width " + std::to_string(width));
        const MlsEngine engine(cloud.points, kernel, WidthRule::fixed(width));
        const MlsEngine full(cloud.points, kernel, WidthRule::fixed(width), mls::EngineOptions::fullPass());
        for (const Point2D& q : cloud.probes) {
          const EveryCopy reference = fitOverEveryCopy(cloud.points, kernel, width, q);
          const mls::PointFit fullFit = full.fit(q);
          if (!reference.fit.finite()) continue;  // no weight within double precision
          EXPECT_EQ(fullFit.diagnostics.summedPoints, cloud.points.size());
          const Evaluated got = fitaccuracy::evaluate(engine, q);
          ASSERT_TRUE(got.finite()) << q;
          ++compared;
          const mls::FitDiagnostics d = engine.fit(q).diagnostics;
          fitaccuracy::expectWithinRule(got, reference.fit, longdouble::fit(cloud.points, kernel, width, q), q, width,
                                        fullFit.diagnostics, counts);
          // The diagnostics count copies: weights and squared weights times the multiplicity.
          const mls::FitDiagnostics expected = mls::diagnose(reference.solved, cloud.points.size());
          if (!reference.rescaled) {
            EXPECT_NEAR(d.totalWeight, expected.totalWeight, 1e-12 * expected.totalWeight) << q;
          }
          EXPECT_NEAR(d.effectiveNeighbours, expected.effectiveNeighbours, 1e-12 * expected.effectiveNeighbours) << q;
        }
      }
    }
  }
  EXPECT_GT(compared, 60);
  EXPECT_GT(counts.determined, counts.rounding);
}

// A set projected with its coincident points gives each copy the projection of the point alone;
// without coincident points, the fits are bit for bit those of the same points anywhere else.
TEST(CoincidentPoints, EveryCopyIsProjectedAndCopiesAgree) {
  const Cloud cloud = clouds()[2];
  const MlsEngine engine(cloud.points, Kernel::gaussian(), WidthRule::fixed(0.03));
  std::vector<mls::Projection> all;
  ASSERT_TRUE(engine.projectAll(all, 3, 0.0));
  ASSERT_EQ(all.size(), cloud.points.size());
  const std::size_t half = cloud.points.size() / 2;
  for (std::size_t i = 0; i < half; i += 37) {
    EXPECT_EQ(std::memcmp(&all[i].point, &all[i + half].point, sizeof(Point2D)), 0) << i;
    EXPECT_TRUE(all[i].fit.diagnostics.stable);
  }
  // The same curve sampled once, through an engine with no coincident points, against the copies':
  // the doubled weights change no line or quadratic beyond the rule.
  const std::vector<Point2D> once(cloud.points.begin(), cloud.points.begin() + static_cast<std::ptrdiff_t>(half));
  const MlsEngine single(once, Kernel::gaussian(), WidthRule::fixed(0.03));
  for (std::size_t i = 0; i < half; i += 101) {
    const mls::Projection alone = single.project(once[i], 3, 0.0);
    EXPECT_NEAR(alone.point.x, all[i].point.x, 1e-12 * 0.03);
    EXPECT_NEAR(alone.point.y, all[i].point.y, 1e-12 * 0.03);
    EXPECT_NEAR(alone.fit.diagnostics.effectiveNeighbours * 2, all[i].fit.diagnostics.effectiveNeighbours,
                1e-9 * alone.fit.diagnostics.effectiveNeighbours);
  }
}

}  // namespace

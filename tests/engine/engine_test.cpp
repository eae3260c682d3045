// The whole-set engine: pruned fits against the full pass and against the viewer's fits, projection
// to convergence, whole-set projection on threads, adaptive width, the compact kernel and diagnostics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/model/weightedFit.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"
#include "engine/fitAccuracy.h"
#include "reference/longDoubleFit.h"

namespace {

using mls::EngineOptions;
using mls::Kernel;
using mls::MlsEngine;
using mls::PointFit;
using mls::WidthRule;
using fitaccuracy::Evaluated;
using fitaccuracy::RuleCounts;
using fitaccuracy::errorOf;
using fitaccuracy::evaluate;
using fitaccuracy::expectWithinRule;

struct Cloud {
  std::string name;
  std::vector<Point2D> points;
  std::vector<Point2D> near, far;  // probes near the points, and off them
};

// A noisy circle and a uniform square (as the accuracy clouds), near the origin and moved by 10^4.
// Probes: jittered copies of points; off the curve (a tenth of the radius away) and far outside.
std::vector<Cloud> clouds(int count) {
  std::vector<Cloud> out;
  for (double offset : {0.0, 1e4}) {
    for (int shape = 0; shape < 2; ++shape) {
      std::mt19937 rng{static_cast<unsigned>(7 + shape)};
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      std::normal_distribution<double> noise(0.0, 0.01);
      Cloud cloud;
      cloud.name = std::string(shape == 0 ? "circle" : "square") + (offset > 0 ? "+1e4" : "");
      const Point2D centre(offset + 0.5, offset + 0.5);
      for (int i = 0; i < count; ++i) {
        if (shape == 0) {
          const double a = 2 * std::numbers::pi * unit(rng);
          cloud.points.push_back(centre + Point2D(0.35 * std::cos(a) + noise(rng), 0.35 * std::sin(a) + noise(rng)));
        } else {
          cloud.points.emplace_back(offset + unit(rng), offset + unit(rng));
        }
      }
      for (int i = 0; i < 6; ++i) {
        const Point2D& p = cloud.points[static_cast<std::size_t>(unit(rng) * (count - 1))];
        cloud.near.push_back(p + Point2D(0.0004 * (unit(rng) - 0.5), 0.0004 * (unit(rng) - 0.5)));
      }
      for (int i = 0; i < 4; ++i) {
        const double a = 2 * std::numbers::pi * unit(rng);
        const double r = shape == 0 ? 0.35 + (i % 2 ? 0.04 : -0.05) : 0.6 + 0.1 * i;
        cloud.far.push_back(centre + Point2D(r * std::cos(a), r * std::sin(a)));
      }
      cloud.far.push_back(centre + Point2D(0.0, 1.7));  // far outside, for every width
      out.push_back(std::move(cloud));
    }
  }
  return out;
}

// The viewer's fits over the same points (the full pass).
struct ViewerFits {
  std::vector<Point2D> points;
  WeightParams params;
  ViewerFits(const std::vector<Point2D>& points, float width, int type) : points(points), params{width, type} {}
  Evaluated evaluate(Point2D q) const {
    const WeightedFits fits(points, params);
    const LocalFit local = fits.fit(q);
    return {local.line.foot, local.line.normal, fits.project(q), local.quadratic.asPoint3D()};
  }
};

const Kernel kKernels[] = {Kernel::gaussian(), Kernel::wendland(), Kernel::inversePower(2), Kernel::inversePower(8)};

std::vector<Point2D> probesOf(const Cloud& cloud) {
  std::vector<Point2D> probes = cloud.near;
  probes.insert(probes.end(), cloud.far.begin(), cloud.far.end());
  return probes;
}

// Also for an engine that shares an index made by reordering a copy of the points in place, with
// cells much larger than the engine would choose for the width (as the viewer's one index for every
// width), against the full pass over the same index: the full passes sum the points in the order of
// their index, and two orders may round apart by more than the rule allows where a fit is sensitive
// (seen: 1.3e-12 widths between the two full passes on the square, 4.5 widths off it).
TEST(EngineTest, PrunedFitsEqualTheFullPass) {
  RuleCounts counts;
  for (const Cloud& cloud : clouds(8000)) {
    std::vector<Point2D> reordered = cloud.points;
    const auto index = std::make_shared<const mls::NeighbourIndex>(mls::NeighbourIndex::sortInPlace(
        reordered, 4.0 * mls::NeighbourIndex(cloud.points).cellSize()));  // about 32 points a cell
    for (const Kernel& kernel : kKernels) {
      for (double width : {0.001, 0.004, 0.025, 0.2}) {
        SCOPED_TRACE(cloud.name + " " + kernel.name() + " width " + std::to_string(width));
        const MlsEngine pruned(cloud.points, kernel, WidthRule::fixed(width));
        const MlsEngine full(cloud.points, kernel, WidthRule::fixed(width), EngineOptions::fullPass());
        const MlsEngine shared(index, kernel, WidthRule::fixed(width));
        const MlsEngine sharedFull(index, kernel, WidthRule::fixed(width), EngineOptions::fullPass());
        for (const Point2D& q : probesOf(cloud)) {
          for (const auto& [engine, reference] : {std::pair{&pruned, &full}, std::pair{&shared, &sharedFull}}) {
            SCOPED_TRACE(engine == &shared ? "shared index" : "own index");
            const Evaluated got = evaluate(*engine, q), expected = evaluate(*reference, q);
            ASSERT_EQ(got.finite(), expected.finite()) << q;
            if (!expected.finite()) continue;
            if (std::memcmp(&got, &expected, sizeof got) == 0) {
              ++counts.identical;  // a full pass both (the reach covers the data)
              continue;
            }
            expectWithinRule(got, expected, longdouble::fit(cloud.points, kernel, width, q), q, width,
                             reference->fit(q).diagnostics, counts);
          }
        }
      }
    }
  }
  std::printf("%d pruned fits identical to the full pass, %d determined in double, %d decided by rounding\n",
              counts.identical, counts.determined, counts.rounding);
  EXPECT_GT(counts.determined, 3 * counts.rounding);
}

// The engine (pruned where the kernel allows) against the viewer's fits for every viewer weight type.
// Beyond about 27 widths from every point all Gaussian weights are 0 in double: the viewer has no fit
// there, the engine rescales the weights by the nearest point's and fits.
TEST(EngineTest, MatchesTheViewersFitsAndProjection) {
  RuleCounts counts;
  for (const Cloud& cloud : clouds(1001)) {
    for (int type : {0, 1, 2, 3, 4, 6, 8}) {
      for (float width : {0.2f, 0.025f, 0.004f}) {
        SCOPED_TRACE(cloud.name + " type " + std::to_string(type) + " width " + std::to_string(width));
        const ViewerFits viewer(cloud.points, width, type);
        const Kernel kernel = *Kernel::fromWeightType(type);
        const MlsEngine engine(cloud.points, kernel, WidthRule::fixed(width));
        for (const Point2D& q : probesOf(cloud)) {
          const Evaluated expected = viewer.evaluate(q), got = evaluate(engine, q);
          EXPECT_TRUE(got.finite()) << q;
          if (!expected.finite()) {
            EXPECT_EQ(type, 0) << q;
            continue;
          }
          expectWithinRule(got, expected, longdouble::fit(cloud.points, kernel, width, q), q, width,
                           engine.fit(q).diagnostics, counts);
        }
      }
    }
  }
  std::printf("%d fits determined in double, %d decided by rounding\n", counts.determined, counts.rounding);
  EXPECT_GT(counts.determined, 3 * counts.rounding);
}

}  // namespace

namespace {

std::vector<Point2D> circlePoints(int count, double radius, double noise, unsigned seed) {
  std::mt19937 rng{seed};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> offset(0.0, noise > 0 ? noise : 1.0);
  std::vector<Point2D> points;
  for (int i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng), r = radius + (noise > 0 ? offset(rng) : 0.0);
    points.emplace_back(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
  }
  return points;
}

bool sameBits(const Point2D& a, const Point2D& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(EngineTest, PrunedFitsSumFewPointsWhereTheKernelAllows) {
  const std::vector<Point2D> points = circlePoints(20000, 0.35, 0.01, 3);
  const Point2D q = points[17];
  struct Row {
    Kernel kernel;
    double width;
    bool pruned;
  };
  const Row rows[] = {{Kernel::gaussian(), 0.001, true},       {Kernel::gaussian(), 0.01, true},
                      {Kernel::gaussian(), 0.2, false},        {Kernel::wendland(), 0.001, true},
                      {Kernel::wendland(), 0.2, true},         {Kernel::inversePower(1), 0.001, false},
                      {Kernel::inversePower(8), 0.001, false}, {Kernel::inversePower(12), 0.0001, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kernel.name() + " width " + std::to_string(row.width));
    const MlsEngine engine(points, row.kernel, WidthRule::fixed(row.width));
    const std::size_t summed = engine.fit(q).diagnostics.summedPoints;
    if (row.pruned) {
      EXPECT_LT(summed, points.size() / 4);
    } else {
      EXPECT_EQ(summed, points.size());
    }
    const MlsEngine full(points, row.kernel, WidthRule::fixed(row.width), EngineOptions::fullPass());
    EXPECT_EQ(full.fit(q).diagnostics.summedPoints, points.size());
  }
}

// Projection steps are the one-step projection repeated; on an exact circle they converge onto it.
TEST(EngineTest, ProjectionRepeatsTheStepUntilItConverges) {
  const std::vector<Point2D> points = circlePoints(4000, 0.35, 0.0, 5);
  for (const Kernel& kernel : {Kernel::gaussian(), Kernel::wendland()}) {
    SCOPED_TRACE(kernel.name());
    const double width = kernel == Kernel::wendland() ? 0.03 : 0.01;
    const MlsEngine engine(points, kernel, WidthRule::fixed(width));
    for (const Point2D& q : {Point2D(0.5 + 0.36, 0.5), Point2D(0.5, 0.5 - 0.343), Point2D(0.61, 0.83)}) {
      SCOPED_TRACE(testing::Message() << q);
      const mls::Projection still = engine.project(q, 0, 1e-12);
      EXPECT_TRUE(sameBits(still.point, q));
      EXPECT_EQ(still.steps, 0);
      EXPECT_FALSE(still.converged);
      EXPECT_TRUE(sameBits(still.fit.local.line.foot, engine.fit(q).local.line.foot));

      const Point2D once = engine.projectOnce(q), twice = engine.projectOnce(once);
      const mls::Projection two = engine.project(q, 2, 0.0);
      EXPECT_TRUE(sameBits(two.point, twice));
      EXPECT_EQ(two.steps, 2);
      EXPECT_EQ(two.lastStep, (twice - once).length());
      EXPECT_TRUE(sameBits(two.fit.local.line.foot, engine.fit(once).local.line.foot));  // the fit of the last step

      const mls::Projection converged = engine.project(q, 50, 1e-9);
      EXPECT_TRUE(converged.converged);
      EXPECT_GE(converged.steps, 2);
      EXPECT_LT(converged.lastStep, 1e-9 * width);
      EXPECT_LT(converged.steps, 50);
      // On the circle up to the bias of a quadratic fit (of order width^2 / radius).
      EXPECT_NEAR((converged.point - Point2D(0.5, 0.5)).length(), 0.35, width * width / 0.35);
      // The curvature of the quadratic at the foot is that of the circle, bending towards its centre.
      const PointFit& fit = converged.fit;
      EXPECT_NEAR(std::fabs(fit.diagnostics.curvature), 1 / 0.35, 0.02 / 0.35);
      const Point2D centre = fit.local.line.foot + fit.local.line.normal * (1 / fit.diagnostics.curvature);
      EXPECT_LT((centre - Point2D(0.5, 0.5)).length(), 0.02);
      EXPECT_TRUE(fit.diagnostics.stable);
    }
  }
}

TEST(EngineTest, ProjectAllIsIdenticalWhateverTheThreadCount) {
  std::vector<Point2D> points = circlePoints(3000, 0.35, 0.01, 9);
  points.insert(points.begin() + 100, Point2D(std::nan(""), 0.5));  // left out of the support
  const WidthRule rules[] = {WidthRule::fixed(0.01), WidthRule::adaptive(30, 1.0)};
  for (const WidthRule& rule : rules) {
    SCOPED_TRACE(rule.neighbours);
    const MlsEngine engine(points, Kernel::gaussian(), rule);
    EXPECT_EQ(engine.size(), points.size() - 1);
    std::vector<mls::Projection> results[3];
    for (int threads : {1, 2, 3}) {
      ASSERT_TRUE(engine.projectAll(results[threads - 1], 3, 1e-12, {}, threads));
      ASSERT_EQ(results[threads - 1].size(), points.size());
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == 100) {
        EXPECT_FALSE(isFinite(results[0][i].point) || isFinite(results[2][i].point));
        continue;
      }
      const mls::Projection alone = engine.project(points[i], 3, 1e-12);
      for (const auto& result : results) {
        EXPECT_TRUE(sameBits(result[i].point, alone.point));
        EXPECT_EQ(result[i].steps, alone.steps);
        EXPECT_EQ(std::memcmp(&result[i].lastStep, &alone.lastStep, sizeof alone.lastStep), 0);
        EXPECT_TRUE(sameBits(result[i].fit.local.line.normal, alone.fit.local.line.normal));
      }
      EXPECT_TRUE(isFinite(results[0][i].point));
    }
    // A subset, in its own order, with the whole set as support.
    const std::vector<std::size_t> subset = {5, 0, 100, 5, points.size() - 1};
    std::vector<Point2D> some;
    ASSERT_TRUE(engine.projectAllPoints(some, 3, 1e-12, subset, 2));
    ASSERT_EQ(some.size(), subset.size());
    for (std::size_t i = 0; i < subset.size(); ++i) {
      if (subset[i] == 100) {
        EXPECT_FALSE(isFinite(some[i]));
      } else {
        EXPECT_TRUE(sameBits(some[i], results[0][subset[i]].point)) << i;
      }
    }
  }
}

// An engine over a shared index takes the index's order as the input order: projectAll answers for
// index.points() in that order, point by point as project() does. Adaptive widths are the same as
// with the engine's own index (the k-th neighbour distance does not depend on the cells).
TEST(EngineTest, AnEngineOverASharedIndexProjectsInTheIndexOrder) {
  std::vector<Point2D> points = circlePoints(3000, 0.35, 0.01, 4);
  const MlsEngine own(points, Kernel::gaussian(), WidthRule::adaptive(30, 1.5));
  const auto index = std::make_shared<const mls::NeighbourIndex>(mls::NeighbourIndex::sortInPlace(points, 0.05));
  const MlsEngine shared(index, Kernel::gaussian(), WidthRule::adaptive(30, 1.5));
  EXPECT_EQ(&shared.index(), index.get());
  std::vector<mls::Projection> all;
  ASSERT_TRUE(shared.projectAll(all, 2, 0.0, {}, 2));
  ASSERT_EQ(all.size(), points.size());
  for (std::size_t i = 0; i < points.size(); i += 7) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shared.widthAt(points[i]), own.widthAt(points[i]));
    EXPECT_TRUE(sameBits(all[i].point, shared.project(points[i], 2, 0.0).point));
  }
  const std::vector<std::size_t> subset = {9, 2};
  std::vector<Point2D> some;
  ASSERT_TRUE(shared.projectAllPoints(some, 2, 0.0, subset, 1));
  EXPECT_TRUE(sameBits(some[0], all[9].point) && sameBits(some[1], all[2].point));
  EXPECT_THROW(MlsEngine(std::shared_ptr<const mls::NeighbourIndex>(), Kernel::gaussian(), WidthRule::fixed(0.1)),
               std::invalid_argument);
}

TEST(EngineTest, ProjectAllReportsProgressCancelsAndChecksIndices) {
  const std::vector<Point2D> points = circlePoints(2000, 0.35, 0.01, 11);
  const MlsEngine engine(points, Kernel::wendland(), WidthRule::fixed(0.03));
  std::vector<std::size_t> reports;
  std::vector<Point2D> out;
  EXPECT_TRUE(engine.projectAllPoints(out, 1, 0.0, {}, 2, [&](std::size_t done) {
    reports.push_back(done);
    return true;
  }));
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_LE(reports.back(), points.size());
  int calls = 0;
  std::vector<mls::Projection> cancelled;
  EXPECT_FALSE(engine.projectAll(cancelled, 1, 0.0, {}, 1, [&](std::size_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(cancelled.size(), points.size());
  const auto unprojected =
      std::count_if(cancelled.begin(), cancelled.end(), [](const mls::Projection& p) { return p.steps == 0; });
  EXPECT_GT(unprojected, 0);
  const std::vector<std::size_t> beyond = {0, points.size()};
  EXPECT_THROW(engine.projectAllPoints(out, 1, 0.0, beyond), std::out_of_range);

  // Without the input order the engine answers the same queries alike, but cannot project the set.
  const MlsEngine positional(points, Kernel::wendland(), WidthRule::fixed(0.03),
                             mls::EngineOptions::queriesOnly());
  EXPECT_TRUE(positional.index().originalIndex().empty());
  for (std::size_t i = 0; i < points.size(); i += 97) {
    const mls::Projection a = engine.project(points[i], 3, 0.0), b = positional.project(points[i], 3, 0.0);
    EXPECT_TRUE(a.point.x == b.point.x && a.point.y == b.point.y) << i;
  }
  EXPECT_THROW(positional.projectAllPoints(out, 1, 0.0), std::logic_error);
}

// A fit over more than 4096 points sums two halves, on a second thread where one is free (the shared
// helper, or the background one): the results are the same as on one thread, bit for bit, and equal
// the full pass within the rule.
TEST(EngineTest, LargeFitsAreTheSameOnOneThreadOrTwo) {
  const std::vector<Point2D> points = circlePoints(300000, 0.35, 0.01, 3);
  EngineOptions alone;
  alone.execution.helperThread = false;
  EngineOptions full;
  full.numerics.prune = false;
  const double width = 0.05;
  const MlsEngine shared(points, Kernel::gaussian(), WidthRule::fixed(width));
  const MlsEngine single(points, Kernel::gaussian(), WidthRule::fixed(width), alone);
  const MlsEngine reference(points, Kernel::gaussian(), WidthRule::fixed(width), full);
  const MlsEngine background(points, Kernel::gaussian(), WidthRule::fixed(width),
                             [] {
                               EngineOptions o = EngineOptions::queriesOnly();
                               o.execution.backgroundHelper = true;
                               return o;
                             }());
  std::size_t mostSummed = 0;
  for (const Point2D& q : {Point2D(0.85, 0.5), Point2D(0.5, 0.5), Point2D(0.2, 0.6), Point2D(1.5, -0.5)}) {
    SCOPED_TRACE(testing::Message() << "q " << q);
    const PointFit a = shared.fit(q), b = single.fit(q), c = reference.fit(q), d = background.fit(q);
    mostSummed = std::max(mostSummed, a.diagnostics.summedPoints);
    EXPECT_EQ(std::memcmp(&a.local, &b.local, sizeof a.local), 0);
    EXPECT_EQ(std::memcmp(&a.local, &d.local, sizeof a.local), 0);
    EXPECT_NEAR(a.local.line.foot.x, c.local.line.foot.x, 1e-12 * width);
    EXPECT_NEAR(a.local.line.foot.y, c.local.line.foot.y, 1e-12 * width);
    EXPECT_NEAR(std::fabs(a.local.line.normal.dot(c.local.line.normal)), 1.0, 1e-12);
    const Point2D pa = shared.projectOnce(q), pb = single.projectOnce(q);
    EXPECT_TRUE(pa.x == pb.x && pa.y == pb.y);
  }
  EXPECT_GT(mostSummed, std::size_t{1} << 18);  // fits that are split
}

TEST(EngineTest, AdaptiveWidthIsTheFactorTimesTheKthNeighbourDistance) {
  // Density varying by a factor of 100 along the curve.
  std::vector<Point2D> points;
  std::mt19937 rng{13};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 5000; ++i) {
    const double s = unit(rng) * unit(rng);
    points.emplace_back(s, 0.3 * s * s + 0.001 * (unit(rng) - 0.5));
  }
  const int k = 30;
  const double factor = 1.5;
  const MlsEngine engine(points, Kernel::wendland(), WidthRule::adaptive(k, factor));
  for (double s : {0.01, 0.1, 0.5, 0.9}) {
    const Point2D q(s, 0.3 * s * s + 0.0002);
    std::vector<double> squares;
    for (const Point2D& p : points) squares.push_back((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
    std::nth_element(squares.begin(), squares.begin() + (k - 1), squares.end());
    const double width = factor * std::sqrt(squares[k - 1]);
    EXPECT_EQ(engine.widthAt(q), width) << q;
    const PointFit fit = engine.fit(q);
    EXPECT_EQ(fit.width, width);
    // The same fit as a fixed width of that size.
    const MlsEngine fixed(points, Kernel::wendland(), WidthRule::fixed(width));
    const Evaluated a = evaluate(engine, q), b = evaluate(fixed, q);
    EXPECT_LT(longdouble::error(a.foot, a.normal, a.coefficients, a.projection,
                                longdouble::fit(points, Kernel::wendland(), width, q), width),
              1e-9);
    EXPECT_LT((a.projection - b.projection).length(), 1e-12 * width);
    // About k / factor^2-ish points carry the weight: enough for a stable fit everywhere.
    EXPECT_TRUE(fit.diagnostics.stable) << q;
  }
}

// Diagnostics from the sums against a direct evaluation over the points.
TEST(EngineTest, DiagnosticsMatchADirectEvaluation) {
  const std::vector<Point2D> points = circlePoints(5000, 0.35, 0.004, 17);
  for (const Kernel& kernel : {Kernel::gaussian(), Kernel::wendland(), Kernel::inversePower(3)}) {
    for (double width : {0.01, 0.05}) {
      SCOPED_TRACE(kernel.name() + " width " + std::to_string(width));
      const MlsEngine engine(points, kernel, WidthRule::fixed(width));
      for (std::size_t i : {1u, 700u, 2200u}) {
        const Point2D q = points[i] + Point2D(0.001, -0.002);
        const PointFit fit = engine.fit(q);
        const mls::FitDiagnostics& d = fit.diagnostics;
        long double total = 0, squares = 0, sx = 0, sy = 0;
        std::vector<long double> w;
        for (const Point2D& p : points) {
          w.push_back(kernel((p - q).length() / width));
          total += w.back();
          squares += w.back() * w.back();
          sx += w.back() * p.x;
          sy += w.back() * p.y;
        }
        long double a = 0, b = 0, c = 0, residual = 0;
        const Point2D t = fit.local.line.tangent(), n = fit.local.line.normal;
        const Point3D k = fit.local.quadratic.asPoint3D();
        for (std::size_t j = 0; j < points.size(); ++j) {
          const long double dx = points[j].x - sx / total, dy = points[j].y - sy / total;
          a += w[j] * dx * dx;
          b += w[j] * dx * dy;
          c += w[j] * dy * dy;
          const Point2D g = points[j] - fit.local.line.foot;
          const long double u = g.dot(t), v = g.dot(n), f = k.x + k.y * u + k.z * u * u;
          residual += w[j] * (v - f) * (v - f);
        }
        const long double root = std::sqrt((a - c) * (a - c) / 4 + b * b);
        const long double ratio = ((a + c) / 2 - root) / ((a + c) / 2 + root);
        EXPECT_NEAR(d.totalWeight, total, 1e-13 * total);
        EXPECT_NEAR(d.effectiveNeighbours, total * total / squares, 1e-12 * d.effectiveNeighbours);
        EXPECT_NEAR(d.eigenvalueRatio, ratio, 1e-9 * ratio + 1e-15);
        EXPECT_NEAR(d.curvature, 2 * k.z / std::pow(1 + k.y * k.y, 1.5), 1e-15 * std::fabs(d.curvature));
        const double rms = std::sqrt(residual / total);
        EXPECT_NEAR(d.rmsResidual, rms, 1e-6 * rms + 1e-9 * width);
        EXPECT_GT(d.rmsResidual, 0.001);  // the noise of 0.004 is seen
        EXPECT_TRUE(d.stable);
      }
    }
  }
}

TEST(EngineTest, StableRuleFlagsFewNeighboursAndUndeterminedNormals) {
  // Two points: fewer than three effective neighbours.
  const std::vector<Point2D> two = {{0.0, 0.0}, {0.01, 0.0}};
  const PointFit pair = MlsEngine(two, Kernel::gaussian(), WidthRule::fixed(0.1)).fit({0.005, 0.001});
  EXPECT_LE(pair.diagnostics.effectiveNeighbours, 2.0);
  EXPECT_FALSE(pair.diagnostics.stable);
  // A symmetric ring around q: isotropic scatter, the normal is undetermined.
  std::vector<Point2D> ring;
  for (int i = 0; i < 12; ++i)
    ring.emplace_back(std::cos(i * std::numbers::pi / 6), std::sin(i * std::numbers::pi / 6));
  const PointFit round = MlsEngine(ring, Kernel::gaussian(), WidthRule::fixed(1.0)).fit({0.0, 0.0});
  EXPECT_NEAR(round.diagnostics.eigenvalueRatio, 1.0, 1e-12);
  EXPECT_FALSE(round.diagnostics.stable);
  // Points exactly on a line: a zero eigenvalue, a perfectly determined normal and a stable fit.
  std::vector<Point2D> line;
  for (int i = 0; i < 50; ++i) line.emplace_back(0.01 * i, 0.5);
  const PointFit straight = MlsEngine(line, Kernel::wendland(), WidthRule::fixed(0.1)).fit({0.25, 0.52});
  EXPECT_NEAR(straight.diagnostics.eigenvalueRatio, 0.0, 1e-12);
  EXPECT_NEAR(straight.diagnostics.rmsResidual, 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(straight.local.line.normal.y), 1.0, 1e-15);
  EXPECT_TRUE(straight.diagnostics.stable);
}

TEST(EngineTest, NoFitWithoutWeightOrWidth) {
  const std::vector<Point2D> points = circlePoints(500, 0.35, 0.0, 19);
  const MlsEngine compact(points, Kernel::wendland(), WidthRule::fixed(0.02));
  EXPECT_FALSE(compact.fit({0.5, 0.5}).local.line.isFinite());  // farther than one width from every point
  EXPECT_FALSE(isFinite(compact.projectOnce({0.5, 0.5})));
  const mls::Projection none = compact.project({0.5, 0.5}, 5, 1e-9);
  EXPECT_EQ(none.steps, 0);
  EXPECT_FALSE(none.converged);
  EXPECT_TRUE(compact.fit({0.5 + 0.35 + 0.019, 0.5}).local.line.isFinite());
  // The Gaussian fits at any distance: the weights are scaled by the nearest point's.
  const MlsEngine gaussian(points, Kernel::gaussian(), WidthRule::fixed(0.001));
  const PointFit far = gaussian.fit({0.5, 0.5});
  EXPECT_TRUE(far.local.line.isFinite());
  EXPECT_GE(far.diagnostics.totalWeight, 1.0);
  // Fewer points than k: no adaptive width.
  const std::vector<Point2D> few(points.begin(), points.begin() + 5);
  const MlsEngine adaptive(few, Kernel::gaussian(), WidthRule::adaptive(6, 1.0));
  EXPECT_EQ(adaptive.widthAt({0.5, 0.5}), HUGE_VAL);
  EXPECT_FALSE(adaptive.fit({0.5, 0.5}).local.line.isFinite());
  EXPECT_FALSE(MlsEngine(std::span<const Point2D>{}, Kernel::gaussian(), WidthRule::fixed(0.1))
                   .fit({0, 0})
                   .local.line.isFinite());
  EXPECT_THROW(MlsEngine(points, Kernel::gaussian(), WidthRule::fixed(0.0)), std::invalid_argument);
  EXPECT_THROW(MlsEngine(points, Kernel::inversePower(0), WidthRule::fixed(0.1)), std::invalid_argument);
  EXPECT_THROW(MlsEngine(points, Kernel::gaussian(), WidthRule::adaptive(5, -1.0)), std::invalid_argument);
}

}  // namespace

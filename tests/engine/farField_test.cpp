// The engine with far-field aggregates (Numerics::farField) against the full pass: within the accuracy
// rule on a table of clouds (uniform, clustered, a dense curve, coincident points, a query far from the
// points); with a looser relative bound, within the accuracy it stands for. The other kernels ignore
// the option: their fits are bit for bit those without it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/fitAccuracy.h"
#include "engine/mlsEngine.h"
#include "reference/longDoubleFit.h"

namespace {

using fitaccuracy::Evaluated;
using mls::EngineOptions;
using mls::Kernel;
using mls::MlsEngine;
using mls::WidthRule;

// The points are the support the engines fit over; the probes are the positions where two engines
// are compared.
struct Cloud {
  std::string name;
  std::vector<Point2D> points;
  std::vector<Point2D> probes;
};

// Dense enough that cells of an eighth of the width hold the points an expansion needs.
std::vector<Cloud> clouds(double width) {
  // One generator feeds all the clouds in turn, so changing a count or the order of the loops
  // shifts the random draws of everything built after it, probes included.
  std::mt19937 rng{11};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Cloud> out(5);
  out[0].name = "uniform";
  for (int i = 0; i < 60000; ++i) out[0].points.emplace_back(unit(rng), unit(rng));
  out[1].name = "clustered";
  for (int i = 0; i < 40000; ++i) {
    // 4 and 3 share no factor, so i runs through all 12 centres, about 3333 points each. The
    // spread follows the width: 0.012 for a width of 0.02.
    const Point2D centre(0.2 + 0.2 * (i % 4), 0.3 + 0.15 * (i % 3));
    out[1].points.push_back(centre + Point2D(noise(rng), noise(rng)) * (0.6 * width));
  }
  out[2].name = "dense curve";
  for (int i = 0; i < 60000; ++i) {
    // The mean radius waves between 0.36 and 0.44 five times a turn; the scatter across the curve
    // is a quarter of the width, 0.005 at 0.02.
    const double t = 6.283185307179586 * unit(rng), r = 0.4 + 0.04 * std::cos(5 * t) + 0.25 * width * noise(rng);
    out[2].points.emplace_back(0.5 + r * std::cos(t), 0.5 + r * std::sin(t));
  }
  out[3].name = "coincident points";
  for (int i = 0; i < 3000; ++i) {
    const Point2D p(0.5 + 0.3 * unit(rng), 0.5 + 0.02 * std::sin(10 * unit(rng)));
    // Ten exact copies of each of 3000 positions: no cell size can separate them.
    for (int k = 0; k < 10; ++k) out[3].points.push_back(p);
  }
  for (int c = 0; c < 4; ++c) {
    Cloud& cloud = out[c];
    for (int i = 0; i < 8; ++i) {
      // Scaling by size() - 1 keeps the index valid even if the draw rounds up to 1.0. The probe
      // then lies at most half a width from that point in each coordinate.
      const Point2D p = cloud.points[static_cast<std::size_t>(unit(rng) * (cloud.points.size() - 1))];
      cloud.probes.push_back(p + Point2D(unit(rng) - 0.5, unit(rng) - 0.5) * width);
    }
  }
  out[4].name = "query far from the points";
  // Needs out[2] to be filled already. The probes are set by hand, which is why the loop above
  // stops at four clouds.
  out[4].points = out[2].points;
  // At width 0.02 these lie inside the ring about 18 widths from the curve, three widths beyond
  // its mean radius at t = 0, and over 150 widths away. At the last, plain Gaussian weights would
  // all underflow to 0, so a fit there depends on scaling them by the nearest point's.
  out[4].probes = {Point2D(0.5, 0.5), Point2D(0.5 + 0.44 + 3 * width, 0.5), Point2D(3.0, -2.0)};
  return out;
}

// Both engines differ only in how they sum: one may replace groups of points by aggregates, the
// other adds every point.
TEST(FarFieldEngine, AggregatedFitsEqualTheFullPassWithinTheRule) {
  const double width = 0.02;
  fitaccuracy::RuleCounts counts;
  for (const Cloud& cloud : clouds(width)) {
    SCOPED_TRACE(cloud.name);
    EngineOptions options;
    options.numerics.farField = true;
    const MlsEngine aggregated(cloud.points, Kernel::gaussian(), WidthRule::fixed(width), options);
    const MlsEngine full(cloud.points, Kernel::gaussian(), WidthRule::fixed(width), EngineOptions::fullPass());
    for (const Point2D& q : cloud.probes) {
      const Evaluated got = fitaccuracy::evaluate(aggregated, q), expected = fitaccuracy::evaluate(full, q);
      // Checked before the skip below, so that a fit found by only one of the engines fails
      // instead of being passed over.
      ASSERT_EQ(got.finite(), expected.finite()) << q;
      if (!expected.finite()) continue;
      fitaccuracy::expectWithinRule(got, expected, longdouble::fit(cloud.points, Kernel::gaussian(), width, q), q,
                                    width, full.fit(q).diagnostics, counts);
      const mls::PointFit fit = aggregated.fit(q), reference = full.fit(q);
      // Effective neighbours are the squared sum of the weights over the sum of their squares.
      // This checks the squared weights too, which the foot and normal don't show.
      EXPECT_NEAR(fit.diagnostics.effectiveNeighbours, reference.diagnostics.effectiveNeighbours,
                  1e-6 * reference.diagnostics.effectiveNeighbours);
    }
  }
  // The comparison is strict, so it also fails if no probe was counted at all.
  EXPECT_GT(counts.determined, counts.rounding);
}

// A relative bound of 1e-11 stands for fits within 1e-6 of the width (the ratio of the default's).
TEST(FarFieldEngine, ALooserBoundKeepsItsAccuracy) {
  const double width = 0.02;
  for (const Cloud& cloud : clouds(width)) {
    SCOPED_TRACE(cloud.name);
    EngineOptions options;
    options.numerics.farField = true;
    options.numerics.relativeBound = 1e-11;
    const MlsEngine aggregated(cloud.points, Kernel::gaussian(), WidthRule::fixed(width), options);
    const MlsEngine full(cloud.points, Kernel::gaussian(), WidthRule::fixed(width), EngineOptions::fullPass());
    for (const Point2D& q : cloud.probes) {
      // Three steps with a tolerance of 0.0 let a deviation in one step carry into the next, so
      // the bound below covers the accumulated error.
      const mls::Projection a = aggregated.project(q, 3, 0.0), b = full.project(q, 3, 0.0);
      // Where the full pass is unstable the normal may be undetermined, and a tiny change in the
      // sums can turn it, so the two results need not be close.
      if (!(isFinite(b.point) && b.fit.diagnostics.stable)) continue;
      EXPECT_LE((a.point - b.point).length(), 1e-6 * width) << q;
      EXPECT_LE(std::fabs(a.fit.local.line.normal.dot(b.fit.local.line.normal)) - 1.0, 1e-6);
    }
  }
}

TEST(FarFieldEngine, OtherKernelsAndAdaptiveWidthsIgnoreIt) {
  // Picks the dense curve by its position in clouds(), so reordering the clouds there changes what
  // is tested here.
  const Cloud cloud = clouds(0.02)[2];
  EngineOptions options;
  options.numerics.farField = true;
  for (const Kernel& kernel : {Kernel::wendland(), Kernel::inversePower(8)}) {
    const MlsEngine with(cloud.points, kernel, WidthRule::fixed(0.02), options);
    const MlsEngine without(cloud.points, kernel, WidthRule::fixed(0.02));
    for (const Point2D& q : cloud.probes) {
      const Evaluated a = fitaccuracy::evaluate(with, q), b = fitaccuracy::evaluate(without, q);
      // Comparing bytes is stricter than any tolerance and also lets identical NaN results match,
      // which == would reject.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << kernel.name();
    }
  }
  // The kernel is Gaussian again, so only the width rule differs from the aggregated engines
  // above; equal bits show that an adaptive width alone is enough to leave the option without
  // effect.
  const MlsEngine with(cloud.points, Kernel::gaussian(), WidthRule::adaptive(30, 1.0), options);
  const MlsEngine without(cloud.points, Kernel::gaussian(), WidthRule::adaptive(30, 1.0));
  for (const Point2D& q : cloud.probes) {
    const Evaluated a = fitaccuracy::evaluate(with, q), b = fitaccuracy::evaluate(without, q);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
}

}  // namespace

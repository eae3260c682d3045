// The whole-set engine: pruned fits against the full pass and against the viewer's fits, projection
// to convergence, whole-set projection on threads, adaptive width, the compact kernel and diagnostics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "PointList/point2DList.h"
#include "app/core/weightedFit.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"
#include "support/longDoubleFit.h"

namespace {

using mls::EngineOptions;
using mls::Kernel;
using mls::MlsEngine;
using mls::PointFit;
using mls::WidthRule;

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

// A fit and its projection as the accuracy rule compares them.
struct Evaluated {
  Point2D foot, normal, projection;
  Point3D coefficients;
  bool finite() const { return isFinite(foot) && isFinite(normal) && isFinite(projection) && isFinite(coefficients); }
};

Evaluated evaluate(const MlsEngine& engine, Point2D q) {
  const PointFit fit = engine.fit(q);
  return {fit.local.line.foot, fit.local.line.normal, engine.projectOnce(q), fit.local.coefficients};
}

// The viewer's fits over the same points (the full pass).
struct ViewerFits {
  Point2DList list;
  WeightParams params;
  ViewerFits(const std::vector<Point2D>& points, float width, int type) : params{width, type} {
    for (const Point2D& p : points) list.add(p);
  }
  Evaluated evaluate(Point2D q) const {
    const WeightedFits fits(&list, &params);
    const LocalFit local = fits.fit(q);
    return {local.line.foot, local.line.normal, fits.project(q), local.coefficients};
  }
};

double errorOf(const Evaluated& got, const longdouble::Fit& truth, double width) {
  return longdouble::error(got.foot, got.normal, got.coefficients, got.projection, truth, width);
}

// The accuracy rule: where the reference (a full pass in double) agrees with the long-double truth to
// 1e-13 (in width units), got must equal the reference within 1e-12; elsewhere the fit is decided by
// rounding (the weight on one or two points, a nearly singular system) and got must be as close to the
// truth as the reference, within a factor of 2 and 1e-12, or within the rounding the fit's condition
// allows any double evaluation: 16 units in the last place of the coefficients' size, times the
// condition numbers of the normal (1 / (1 - eigenvalue ratio)) and of the quadratic. Both allow 4 units
// in the last place of the probe's coordinates, the rounding of any point there (it matters for the
// clouds moved by 10^4).
struct RuleCounts {
  int determined = 0, rounding = 0, identical = 0;
};
void expectWithinRule(const Evaluated& got, const Evaluated& reference, const longdouble::Fit& truth, Point2D q,
                      double width, const mls::FitDiagnostics& diagnostics, RuleCounts& counts) {
  const double floor = 4 * std::ldexp(std::max({std::fabs(q.x), std::fabs(q.y), 1.0}), -52) / width;
  const double size = std::max(1.0, std::fabs(static_cast<double>(truth.coefficients[0])) / width);
  const double condition = 1 / (1 - diagnostics.eigenvalueRatio) + 1 / diagnostics.quadraticCondition;
  const double conditionFloor = 16 * std::ldexp(size, -52) * condition;
  const double referenceError = errorOf(reference, truth, width);
  if (referenceError <= 1e-13 + floor) {
    ++counts.determined;
    // The difference from the reference, measured as the error against its long-double copy.
    longdouble::Fit asTruth = truth;
    asTruth.foot[0] = reference.foot.x, asTruth.foot[1] = reference.foot.y;
    asTruth.normal[0] = reference.normal.x, asTruth.normal[1] = reference.normal.y;
    asTruth.coefficients[0] = reference.coefficients.x, asTruth.coefficients[1] = reference.coefficients.y;
    asTruth.coefficients[2] = reference.coefficients.z;
    asTruth.projection[0] = reference.projection.x, asTruth.projection[1] = reference.projection.y;
    EXPECT_LE(errorOf(got, asTruth, width), 1e-12 + floor) << "q " << q;
  } else {
    ++counts.rounding;
    EXPECT_LE(errorOf(got, truth, width), std::max(2 * referenceError, conditionFloor) + 1e-12 + floor) << "q " << q;
  }
}

const Kernel kKernels[] = {Kernel::gaussian(), Kernel::wendland(), Kernel::inversePower(2), Kernel::inversePower(8)};

std::vector<Point2D> probesOf(const Cloud& cloud) {
  std::vector<Point2D> probes = cloud.near;
  probes.insert(probes.end(), cloud.far.begin(), cloud.far.end());
  return probes;
}

TEST(EngineTest, PrunedFitsEqualTheFullPass) {
  RuleCounts counts;
  for (const Cloud& cloud : clouds(8000)) {
    for (const Kernel& kernel : kKernels) {
      for (double width : {0.001, 0.004, 0.025, 0.2}) {
        SCOPED_TRACE(cloud.name + " " + kernel.name() + " width " + std::to_string(width));
        const MlsEngine pruned(cloud.points, kernel, WidthRule::fixed(width));
        const MlsEngine full(cloud.points, kernel, WidthRule::fixed(width), EngineOptions{.prune = false});
        for (const Point2D& q : probesOf(cloud)) {
          const Evaluated got = evaluate(pruned, q), reference = evaluate(full, q);
          ASSERT_EQ(got.finite(), reference.finite()) << q;
          if (!reference.finite()) continue;
          if (std::memcmp(&got, &reference, sizeof got) == 0) {
            ++counts.identical;  // a full pass both (the reach covers the data)
            continue;
          }
          expectWithinRule(got, reference, longdouble::fit(cloud.points, kernel, width, q), q, width,
                           full.fit(q).diagnostics, counts);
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

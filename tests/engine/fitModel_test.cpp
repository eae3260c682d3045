// The engine's fit models: each pruned fit against its full pass, the circle model on exact circles
// through the engine's projection, and the robust model against the quadratic on clean data and on
// outliers and corners.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/mlsEngine.h"

namespace {

using mls::EngineOptions;
using mls::FitModel;
using mls::Kernel;
using mls::MlsEngine;
using mls::PointFit;
using mls::WidthRule;

const char* nameOf(FitModel model) {
  return model == FitModel::QUADRATIC ? "quadratic" : model == FitModel::CIRCLE ? "circle" : "robust";
}

EngineOptions withModel(FitModel model, bool prune = true) {
  EngineOptions options;
  options.numerics.model = model;
  options.numerics.prune = prune;
  return options;
}

std::vector<Point2D> noisyCircle(int count, double radius, double noise, unsigned seed, Point2D centre = {0.5, 0.5}) {
  std::mt19937 rng{seed};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> offset(0.0, 1.0);
  std::vector<Point2D> points;
  for (int i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng), r = radius + noise * offset(rng);
    points.push_back(centre + Point2D(r * std::cos(a), r * std::sin(a)));
  }
  return points;
}

// Pruned against the full pass for each model and kernel that prunes, on a noisy circle near the
// origin and moved by 10^4 and on a uniform square, probes near the points and off them: the projected
// point, the foot and the normal within 1e-12 of the width, the curvature within 1e-12 of 1 / width,
// where the fit is determined in double precision. Allowed on top, as for the quadratic's accuracy
// rule: the rounding of coordinates of 10^4, and 16 units in the last place times the condition
// numbers of the fit (1 / (1 - eigenvalue ratio) + 1 / condition) for the fits that few points decide.
// Unstable fits are left out. The robust model also keeps the same fallback decisions.
TEST(FitModelTest, PrunedFitsEqualTheFullPassForEveryModel) {
  std::mt19937 rng{41};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<std::string, std::vector<Point2D>>> clouds;
  clouds.push_back({"circle", noisyCircle(4000, 0.35, 0.01, 7)});
  clouds.push_back({"circle+1e4", noisyCircle(4000, 0.35, 0.01, 8, {1e4 + 0.5, 1e4 + 0.5})});
  std::vector<Point2D> square;
  for (int i = 0; i < 3000; ++i) square.emplace_back(unit(rng), unit(rng));
  clouds.push_back({"square", square});
  int compared = 0;
  for (const auto& [name, points] : clouds) {
    const Point2D origin = points[0] - Point2D(0.5, 0.5) * 0.0;
    for (FitModel model : {FitModel::QUADRATIC, FitModel::CIRCLE, FitModel::ROBUST}) {
      for (const Kernel& kernel : {Kernel::gaussian(), Kernel::wendland()}) {
        for (double width : {0.004, 0.025, 0.2}) {
          SCOPED_TRACE(name + " " + nameOf(model) + " " + kernel.name() + " width " + std::to_string(width));
          const MlsEngine pruned(points, kernel, WidthRule::fixed(width), withModel(model));
          const MlsEngine full(points, kernel, WidthRule::fixed(width), withModel(model, false));
          const double floor = 8 * std::ldexp(std::max(std::fabs(origin.x), 1.0), -52) / width;
          for (int k = 0; k < 12; ++k) {
            const Point2D p = points[static_cast<std::size_t>(unit(rng) * (points.size() - 1))];
            const Point2D q = p + Point2D(unit(rng) - 0.5, unit(rng) - 0.5) * (k < 8 ? 0.002 : 0.1);
            const mls::Projection a = pruned.project(q), b = full.project(q);
            ASSERT_EQ(a.fit.isFinite(), b.fit.isFinite()) << q;
            if (!b.fit.isFinite() || !b.fit.diagnostics.stable || !a.fit.diagnostics.stable) continue;
            ++compared;
            const mls::FitDiagnostics& d = b.fit.diagnostics;
            const double tolerance = 1e-12 + floor + 16 * std::ldexp(1.0, -52) *
                                                         (1 / (1 - d.eigenvalueRatio) + 1 / d.quadraticCondition);
            EXPECT_LE((a.point - b.point).length() / width, tolerance) << q;
            EXPECT_LE((a.fit.local.line.foot - b.fit.local.line.foot).length() / width, tolerance) << q;
            EXPECT_LE((a.fit.local.line.normal - b.fit.local.line.normal).length(), tolerance) << q;
            EXPECT_LE(std::fabs(a.fit.diagnostics.curvature - b.fit.diagnostics.curvature) * width, tolerance) << q;
            EXPECT_EQ(a.fit.diagnostics.robustFallback, b.fit.diagnostics.robustFallback) << q;
            EXPECT_EQ(a.fit.diagnostics.stable, b.fit.diagnostics.stable) << q;
          }
          if (kernel == Kernel::wendland() || width < 0.1) {  // the pruned fits left points out
            EXPECT_LT(pruned.fit(points[3]).diagnostics.summedPoints, points.size());
          } else {
            EXPECT_EQ(pruned.fit(points[3]).diagnostics.summedPoints, points.size());
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 300);
}

// Through the engine: a noise-free circle (far from the origin too) at widths from a twentieth of the
// radius to ten radii; projections from inside and outside land on the circle within 1e-12 of the
// radius in one step, with radial normals and curvature 1 / radius (within 1e-12 of it, plus the
// rounding of the points far from the origin). The quadratic shrinks it.
TEST(FitModelTest, CircleModelProjectsOntoANoiseFreeCircle) {
  for (const Point2D centre : {Point2D(0.5, 0.5), Point2D(-300.0, 70.0)}) {
    const double radius = 0.35;
    const std::vector<Point2D> points = noisyCircle(3000, radius, 0.0, 11, centre);
    for (double width : {0.05 * radius, 0.3 * radius, radius, 10 * radius}) {
      SCOPED_TRACE("width " + std::to_string(width) + " centre " + std::to_string(centre.x));
      const MlsEngine circle(points, Kernel::gaussian(), WidthRule::fixed(width), withModel(FitModel::CIRCLE));
      const MlsEngine quadratic(points, Kernel::gaussian(), WidthRule::fixed(width));
      double quadraticError = 0.0;
      // The points' own rounding (2^-53 of 300 is 3e-14) amplified by radius / width in a short arc's radius.
      const double rounding = 4 * std::ldexp(std::fabs(centre.x), -52) * std::max(1.0, radius / width);
      for (int k = 0; k < 16; ++k) {
        const double a = 0.4 * k, r = radius * (k % 2 ? 1.04 : 0.95);
        const Point2D direction(std::cos(a), std::sin(a));
        const Point2D q = centre + direction * r;
        const mls::Projection p = circle.project(q, mls::ProjectionRule{1, 0.0, 4.0});
        ASSERT_TRUE(p.fit.isFinite());
        EXPECT_NEAR((p.point - (centre + direction * radius)).length(), 0.0, 1e-12 * radius) << q;
        EXPECT_NEAR(std::fabs(p.fit.local.line.normal.dot(direction)), 1.0, 1e-12) << q;
        EXPECT_NEAR(1 / std::fabs(p.fit.diagnostics.curvature), radius, 1e-12 * radius + rounding) << q;
        EXPECT_TRUE(p.fit.diagnostics.stable) << q;
        quadraticError = std::max(quadraticError, std::fabs((quadratic.project(q).point - centre).length() - radius));
      }
      if (width >= 0.3 * radius) {
        EXPECT_GT(quadraticError, 1e-4 * radius);
      }
    }
  }
}

// The points' noise-free curves: the robust model equals the quadratic within 1e-3 of the width (its
// factors stay near 1 where every point lies on a smooth curve); with a little noise within 0.05 widths.
TEST(FitModelTest, RobustModelEqualsTheQuadraticOnCleanData) {
  for (double noise : {0.0, 0.002}) {
    const std::vector<Point2D> points = noisyCircle(3000, 0.35, noise, 13);
    const double width = 0.02, tolerance = noise == 0.0 ? 1e-3 : 0.05;
    const MlsEngine robust(points, Kernel::gaussian(), WidthRule::fixed(width), withModel(FitModel::ROBUST));
    const MlsEngine quadratic(points, Kernel::gaussian(), WidthRule::fixed(width));
    for (std::size_t i = 0; i < points.size(); i += 97) {
      SCOPED_TRACE("noise " + std::to_string(noise));
      const mls::Projection a = robust.project(points[i]), b = quadratic.project(points[i]);
      EXPECT_FALSE(a.fit.diagnostics.robustFallback) << points[i];
      EXPECT_LE((a.point - b.point).length() / width, tolerance) << points[i];
      EXPECT_LE(std::fabs(a.fit.local.line.normal.dot(b.fit.local.line.normal)), 1.0 + 1e-12);
      EXPECT_GE(std::fabs(a.fit.local.line.normal.dot(b.fit.local.line.normal)), std::cos(tolerance));
    }
  }
}

// Outliers and corners: the robust model's distance from the true curve (and its normal's angle from
// the true normal) beside the quadratic's, over probes on the true curve. Each row must come out
// better for the robust fit, by the factor given, in the RMS distance (measured: line 0.26, sine 0.42,
// corner 0.76 of the quadratic's).
TEST(FitModelTest, RobustModelBeatsTheQuadraticOnOutliersAndCorners) {
  struct Row {
    std::string name;
    std::vector<Point2D> points;
    std::vector<Point2D> probes;   // on the true curve
    double (*distance)(Point2D);   // to the true curve
    double width;
    double factor;                 // robust RMS distance at most this times the quadratic's
    double fallbacks = 0.1;        // at most this share of the probes fall back to the plain fit
  };
  std::mt19937 rng{17};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<Row> rows;
  {  // a line with 10 % uniform outliers on one side of it, up to 0.05 (1.7 widths) away: those the
     // kernel does not already take down
    Row row{"line, outliers above", {}, {}, [](Point2D p) { return std::fabs(p.y); }, 0.03, 0.5};
    for (int i = 0; i < 2000; ++i) {
      const double x = unit(rng);
      row.points.emplace_back(x, i % 10 == 0 ? 0.05 * unit(rng) : 0.0005 * gauss(rng));
    }
    for (int k = 0; k < 40; ++k) row.probes.emplace_back(0.1 + 0.02 * k, 0.0);
    rows.push_back(row);
  }
  {  // a sine with 10 % outliers
    Row row{"sine with outliers", {}, {}, [](Point2D p) {
              double best = HUGE_VAL;  // distance to y = 0.1 sin(2 pi x), sampled
              for (int i = -2000; i <= 12000; ++i) {
                const double x = i * 1e-4;
                best = std::min(best, (p - Point2D(x, 0.1 * std::sin(2 * std::numbers::pi * x))).length());
              }
              return best;
            },
            0.03, 0.6};
    for (int i = 0; i < 3000; ++i) {  // outliers uniform in the box [0, 1] x [-0.3, 0.3]
      const double x = unit(rng);
      const double y = 0.1 * std::sin(2 * std::numbers::pi * x);
      row.points.emplace_back(x, i % 10 == 0 ? 0.6 * (unit(rng) - 0.5) : y + 0.0005 * gauss(rng));
    }
    for (int k = 0; k < 30; ++k) {
      const double x = 0.1 + 0.8 * k / 29;
      row.probes.emplace_back(x, 0.1 * std::sin(2 * std::numbers::pi * x));
    }
    rows.push_back(row);
  }
  {  // the corner of a square: the two sides near (0, 0)
    Row row{"square corner", {}, {}, [](Point2D p) {
              const double toX = p.x >= 0 ? std::fabs(p.y) : p.length();
              const double toY = p.y >= 0 ? std::fabs(p.x) : p.length();
              return std::min(toX, toY);
            },
            0.03, 0.85, 0.4};  // right at the corner the reweighting may not settle on a side
    for (int i = 0; i < 2000; ++i) {
      const double s = 0.5 * unit(rng);
      row.points.push_back(i % 2 ? Point2D(s, 0.001 * gauss(rng)) : Point2D(0.001 * gauss(rng), s));
    }
    for (int k = 1; k <= 10; ++k) {
      row.probes.emplace_back(0.006 * k, 0.0);
      row.probes.emplace_back(0.0, 0.006 * k);
    }
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MlsEngine robust(row.points, Kernel::gaussian(), WidthRule::fixed(row.width), withModel(FitModel::ROBUST));
    const MlsEngine quadratic(row.points, Kernel::gaussian(), WidthRule::fixed(row.width));
    double sumRobust = 0.0, sumQuadratic = 0.0;
    int fallbacks = 0;
    for (const Point2D& q : row.probes) {
      const mls::Projection a = robust.project(q), b = quadratic.project(q);
      sumRobust += std::pow(row.distance(a.point), 2);
      sumQuadratic += std::pow(row.distance(b.point), 2);
      fallbacks += a.fit.diagnostics.robustFallback;
    }
    const double rmsRobust = std::sqrt(sumRobust / row.probes.size());
    const double rmsQuadratic = std::sqrt(sumQuadratic / row.probes.size());
    std::printf("%-20s RMS distance: quadratic %.3g, robust %.3g (%d fallbacks of %zu)\n", row.name.c_str(),
                rmsQuadratic, rmsRobust, fallbacks, row.probes.size());
    EXPECT_LT(rmsRobust, row.factor * rmsQuadratic);
    EXPECT_LE(fallbacks, row.fallbacks * static_cast<double>(row.probes.size()));
  }
}

// A robust fit that cannot converge in the iterations given falls back to the plain fit and says so;
// invalid scales are refused.
TEST(FitModelTest, RobustFallbackAndInvalidScales) {
  const std::vector<Point2D> points = noisyCircle(2000, 0.35, 0.03, 19);
  EngineOptions strict = withModel(FitModel::ROBUST);
  strict.numerics.robust.iterations = 1;
  strict.numerics.robust.tolerance = 0.0;  // the one reweighting always moves the fit a little
  const MlsEngine robust(points, Kernel::gaussian(), WidthRule::fixed(0.02), strict);
  const MlsEngine quadratic(points, Kernel::gaussian(), WidthRule::fixed(0.02));
  for (std::size_t i = 0; i < points.size(); i += 301) {
    const PointFit a = robust.fit(points[i]), b = quadratic.fit(points[i]);
    EXPECT_TRUE(a.diagnostics.robustFallback);
    EXPECT_EQ(a.local.line.foot, b.local.line.foot);
    EXPECT_EQ(a.local.quadratic.c2, b.local.quadratic.c2);
    EXPECT_FALSE(b.diagnostics.robustFallback);
  }
  for (auto change : {+[](mls::RobustScales& s) { s.residualScale = 0.0; },
                      +[](mls::RobustScales& s) { s.normalScale = -1.0; },
                      +[](mls::RobustScales& s) { s.iterations = 0; },
                      +[](mls::RobustScales& s) { s.residualScale = std::nan(""); }}) {
    EngineOptions options = withModel(FitModel::ROBUST);
    change(options.numerics.robust);
    EXPECT_THROW(MlsEngine(points, Kernel::gaussian(), WidthRule::fixed(0.02), options), std::invalid_argument);
  }
}

}  // namespace

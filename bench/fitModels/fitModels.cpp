// The engine's fit models side by side: accuracy on curves whose truth is known, and the cost per
// point of each, from one run. Prints Markdown tables (scripts/fit_models.py builds and runs it).
//
// Accuracy: every input point is projected (three steps, the default rule) and measured against the
// true curve: the RMS distance of the projected points from it, and the RMS angle between the fit's
// normal there and the true normal at the nearest point of the curve (unoriented, degrees).
//   circle     radius 1, 2000 points, Gaussian noise 0.01, widths 0.1, 0.25 and 0.5 (shrinkage)
//   square     side 1, 4000 points on its sides, noise 0.002, width 0.03; also the mean distance of
//              the four projected corner vertices from the corners (rounding)
//   sine       y = 0.2 sin(2 pi x) on [0, 1], 3000 points, noise 0.002, width 0.03, and 10 % more
//              points uniform in [0, 1] x [-0.4, 0.4]: measured on the curve's points only
//   ellipse    semi-axes 1 and 0.5, 60 points (spacing 0.08), noise 0.003, width 0.1 (sparse)
// Cost: projectAllPoints (three steps) of 200000 points of a noisy ring on one thread, width for
// about 30 points a width, fastest of three runs; with and without building the engine (which for
// the robust model includes the points' own normals). Timed in processor time of the process (all of
// it on the calling thread here), which other work on a busy machine disturbs far less than the time
// on the clock.
//
// Usage: orrelin_fit_models [--quick] [--cost]   (--quick: the cost on 20000 points, one run;
//                                                 --cost: the cost only, no accuracy tables)

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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
using mls::WidthRule;

constexpr FitModel MODELS[] = {FitModel::QUADRATIC, FitModel::CIRCLE, FitModel::ROBUST};
const char* nameOf(FitModel model) {
  return model == FitModel::QUADRATIC ? "quadratic" : model == FitModel::CIRCLE ? "circle" : "robust";
}

EngineOptions withModel(FitModel model) {
  EngineOptions options;
  options.numerics.model = model;
  return options;
}

// The nearest point of a curve and its unit normal.
struct Nearest {
  Point2D point, normal;
};

// A test case: the points, which of them lie on the curve, the width, the truth.
struct Case {
  std::string name;
  std::vector<Point2D> points;
  std::size_t onCurve;  // the first onCurve points lie on the curve (then outliers)
  double width;
  std::function<Nearest(Point2D)> nearest;
  std::vector<Point2D> corners;  // measured separately (square)
};

// The nearest point of a parametric curve: a dense sample, then golden-section refinement.
Nearest nearestOnCurve(const std::function<Point2D(double)>& at, double from, double to, int samples, Point2D p) {
  double best = from, bestDistance = HUGE_VAL;
  for (int i = 0; i <= samples; ++i) {
    const double t = from + (to - from) * i / samples;
    const double d = (at(t) - p).squaredLength();
    if (d < bestDistance) bestDistance = d, best = t;
  }
  double a = std::max(from, best - (to - from) / samples), b = std::min(to, best + (to - from) / samples);
  for (int k = 0; k < 80; ++k) {
    const double m1 = a + (b - a) * 0.381966, m2 = a + (b - a) * 0.618034;
    if ((at(m1) - p).squaredLength() < (at(m2) - p).squaredLength()) b = m2; else a = m1;
  }
  const double t = 0.5 * (a + b), h = 1e-6 * (to - from);
  const Point2D tangent = at(std::min(to, t + h)) - at(std::max(from, t - h));
  const Point2D n = Point2D(-tangent.y, tangent.x) * (1.0 / tangent.length());
  return {at(t), n};
}

Case circleCase(double width) {
  std::mt19937 rng{1};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.01);
  Case c{"circle, width " + std::to_string(width).substr(0, 4), {}, 2000, width, {}, {}};
  for (int i = 0; i < 2000; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng), r = 1.0 + noise(rng);
    c.points.emplace_back(r * std::cos(a), r * std::sin(a));
  }
  c.nearest = [](Point2D p) {
    const Point2D n = p * (1.0 / p.length());
    return Nearest{n, n};
  };
  return c;
}

Case squareCase() {
  std::mt19937 rng{2};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  Case c{"square, width 0.03", {}, 4000, 0.03, {}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (int i = 0; i < 4000; ++i) {
    const double s = unit(rng), e = noise(rng);
    const Point2D p = i % 4 == 0 ? Point2D(s, e) : i % 4 == 1 ? Point2D(1 + e, s) : i % 4 == 2 ? Point2D(s, 1 + e) : Point2D(e, s);
    c.points.push_back(p);
  }
  c.nearest = [](Point2D p) {
    const Point2D q(std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0));
    if (q.x > 0 && q.x < 1 && q.y > 0 && q.y < 1) {  // inside: the nearest side
      const double d[4] = {q.y, 1 - q.x, 1 - q.y, q.x};
      const int k = static_cast<int>(std::min_element(d, d + 4) - d);
      const Point2D foot[4] = {{q.x, 0}, {1, q.y}, {q.x, 1}, {0, q.y}};
      const Point2D normal[4] = {{0, 1}, {1, 0}, {0, 1}, {1, 0}};
      return Nearest{foot[k], normal[k]};
    }
    const bool onX = q.y == 0.0 || q.y == 1.0, onY = q.x == 0.0 || q.x == 1.0;
    Point2D n = onX && !onY ? Point2D(0, 1) : !onX && onY ? Point2D(1, 0) : (p - q) * (1.0 / std::max((p - q).length(), 1e-300));
    return Nearest{q, n};
  };
  return c;
}

Case sineCase() {
  std::mt19937 rng{3};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  auto at = [](double x) { return Point2D(x, 0.2 * std::sin(2 * std::numbers::pi * x)); };
  Case c{"sine + 10 % outliers", {}, 3000, 0.03, {}, {}};
  for (int i = 0; i < 3000; ++i) c.points.push_back(at(unit(rng)) + Point2D(0.0, noise(rng)));
  for (int i = 0; i < 300; ++i) c.points.emplace_back(unit(rng), 0.8 * (unit(rng) - 0.5));
  c.nearest = [at](Point2D p) { return nearestOnCurve(at, -0.1, 1.1, 1200, p); };
  return c;
}

Case ellipseCase() {
  std::mt19937 rng{4};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.003);
  auto at = [](double t) { return Point2D(std::cos(t), 0.5 * std::sin(t)); };
  Case c{"sparse ellipse (60 points)", {}, 60, 0.1, {}, {}};
  for (int i = 0; i < 60; ++i) {
    const Nearest truth = nearestOnCurve(at, 0, 2 * std::numbers::pi, 600, at(2 * std::numbers::pi * unit(rng)));
    c.points.push_back(truth.point + truth.normal * noise(rng));
  }
  c.nearest = [at](Point2D p) { return nearestOnCurve(at, -0.5, 2 * std::numbers::pi + 0.5, 1400, p); };
  return c;
}

struct Accuracy {
  double rmsDistance = 0, rmsAngle = 0, cornerDistance = 0;
  int unstable = 0, fallbacks = 0;
};

Accuracy measure(const Case& c, FitModel model) {
  const MlsEngine engine(c.points, Kernel::gaussian(), WidthRule::fixed(c.width), withModel(model));
  std::vector<mls::Projection> out;
  std::vector<std::size_t> subset(c.onCurve);
  for (std::size_t i = 0; i < c.onCurve; ++i) subset[i] = i;
  engine.projectAll(out, mls::ProjectionRule{}, subset);
  Accuracy a;
  int counted = 0;
  for (const mls::Projection& p : out) {
    if (!p.fit.isFinite()) {
      ++a.unstable;
      continue;
    }
    a.unstable += !p.fit.diagnostics.stable;
    a.fallbacks += p.fit.diagnostics.robustFallback;
    const Nearest truth = c.nearest(p.point);
    const double d = (p.point - truth.point).length();
    const double cosine = std::min(1.0, std::fabs(p.fit.local.line.normal.dot(truth.normal)));
    const double angle = std::acos(cosine) * 180 / std::numbers::pi;
    a.rmsDistance += d * d;
    a.rmsAngle += angle * angle;
    ++counted;
  }
  a.rmsDistance = std::sqrt(a.rmsDistance / counted);
  a.rmsAngle = std::sqrt(a.rmsAngle / counted);
  for (const Point2D& corner : c.corners) a.cornerDistance += (engine.project(corner).point - corner).length() / c.corners.size();
  return a;
}

// A noisy ring of n points and the width with about 30 points within it.
std::vector<Point2D> ring(std::size_t n, double& width) {
  std::mt19937_64 rng{n};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double length = 2 * std::numbers::pi * 0.35;
  width = 30 * length / (2.0 * static_cast<double>(n));
  std::normal_distribution<double> noise(0.0, width / 4);
  std::vector<Point2D> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng), r = 0.35 * (1 + 0.1 * std::sin(5 * a)) + noise(rng);
    points.emplace_back(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
  }
  return points;
}

// Processor time of the process in seconds.
double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, costOnly = false;
  for (int i = 1; i < argc; ++i) {
    quick |= std::strcmp(argv[i], "--quick") == 0;
    costOnly |= std::strcmp(argv[i], "--cost") == 0;
  }
  std::vector<Case> cases;
  for (double width : {0.1, 0.25, 0.5}) cases.push_back(circleCase(width));
  cases.push_back(squareCase());
  cases.push_back(sineCase());
  cases.push_back(ellipseCase());

  if (!costOnly) {
    std::printf("| case | model | RMS distance | RMS normal angle (deg) | corner distance | unstable | fallbacks |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
  }
  for (const Case& c : costOnly ? std::vector<Case>{} : cases) {
    for (FitModel model : MODELS) {
      const Accuracy a = measure(c, model);
      std::string corner = c.corners.empty() ? "" : std::to_string(a.cornerDistance).substr(0, 8);
      std::printf("| %s | %s | %.3g | %.3g | %s | %d | %d |\n", c.name.c_str(), nameOf(model), a.rmsDistance,
                  a.rmsAngle, corner.c_str(), a.unstable, a.fallbacks);
    }
  }

  const std::size_t n = quick ? 20000 : 200000;
  double width;
  const std::vector<Point2D> points = ring(n, width);
  std::printf("\nCost per point: projectAllPoints (3 steps) of %zu points of a noisy ring, one thread, processor "
              "time, fastest of %d\n\n",
              n, quick ? 1 : 3);
  std::printf("| model | fits (us/point) | with engine build (us/point) | fits / quadratic | with build / quadratic |\n");
  std::printf("|---|---|---|---|---|\n");
  double base[2] = {0, 0};
  for (FitModel model : MODELS) {
    double bestFits = HUGE_VAL, bestTotal = HUGE_VAL;
    for (int run = 0; run < (quick ? 1 : 3); ++run) {
      const double start = processorSeconds();
      EngineOptions options = withModel(model);
      options.execution.helperThread = false;  // one thread throughout, the normals included
      const MlsEngine engine(points, Kernel::gaussian(), WidthRule::fixed(width), options);
      const double built = processorSeconds();
      std::vector<Point2D> out;
      engine.projectAllPoints(out, mls::ProjectionRule{}, {}, 1);
      const double end = processorSeconds();
      bestFits = std::min(bestFits, end - built);
      bestTotal = std::min(bestTotal, end - start);
    }
    const double fits = bestFits / n * 1e6, total = bestTotal / n * 1e6;
    if (model == FitModel::QUADRATIC) base[0] = fits, base[1] = total;
    std::printf("| %s | %.3g | %.3g | %.2fx | %.2fx |\n", nameOf(model), fits, total, fits / base[0], total / base[1]);
  }
  return 0;
}

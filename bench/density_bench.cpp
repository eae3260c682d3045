// How the cost of the engine's fits grows with the density of the points, side by side:
//   BM_DensityFit/density/mode   three projection steps at a point of the tool's benchmark curve
//                                (r = 1 + 0.1 cos 5t, noise a quarter width) at width 0.05 with 30,
//                                300, 3000 or 30000 points per width (points within one width of a
//                                point); per projection. mode 0: the pruned pass (default), 1: with the
//                                far-field aggregates, 2: far-field aggregates with relativeBound 1e-11
//                                (orrelin-mls --accuracy 1e-6). Counter points: the size of the set.
//   BM_DensityProjectAll/density/mode
//                                projectAllPoints (three steps, one thread) of the 2000 points of the
//                                same curves nearest to one of them, all points supporting the fits
//                                (as orrelin-mls --only in bench/density_bench.sh); per point projected. mode 0: the pruned
//                                pass point by point, 4: with query boxes (the default).
//   BM_CoincidentProjectAll      projectAllPoints of 10^5 copies of one point (three steps), whole set
//   BM_DragFrame/mode            one projection at a point dragged over a uniform cloud of 10^6 points
//                                at width 0.025 (the viewer's fit under the mouse), per frame: mode 0
//                                pruned, 1 far-field aggregates, 3 the full pass over every point
// scripts/bench.sh prints the ratios; bench/density_bench.sh compares the tool's builds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "engine/mlsEngine.h"

namespace {

constexpr double CURVE_WIDTH = 0.05;
constexpr double CURVE_LENGTH = 6.60;  // of r = 1 + 0.1 cos 5t
constexpr int SAMPLES = 64;            // query points a measurement cycles through
constexpr std::size_t PATCH = 2000;    // points projected by BM_DensityProjectAll

const std::vector<Point2D>& curve(int density) {
  static std::map<int, std::vector<Point2D>> cache;
  std::vector<Point2D>& points = cache[density];
  if (!points.empty()) return points;
  const auto n = static_cast<std::size_t>(density * CURVE_LENGTH / (2 * CURVE_WIDTH));
  std::mt19937 rng{1};
  std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
  std::normal_distribution<double> noise(0.0, 0.25 * CURVE_WIDTH);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = angle(rng), r = 1 + 0.1 * std::cos(5 * t) + noise(rng);
    points.emplace_back(r * std::cos(t), r * std::sin(t));
  }
  return points;
}

mls::EngineOptions optionsFor(int mode) {
  mls::EngineOptions options = mode == 3 ? mls::EngineOptions::fullPass() : mls::EngineOptions{};
  options.numerics.farField = mode == 1 || mode == 2;
  options.numerics.queryBoxes = mode == 4;
  if (mode == 2) options.numerics.relativeBound = 1e-11;
  options.execution.helperThread = false;  // one thread: the cost of the sums themselves
  return options;
}

void BM_DensityFit(benchmark::State& state) {
  const int density = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
  const std::vector<Point2D>& points = curve(density);
  const mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(CURVE_WIDTH), optionsFor(mode));
  std::size_t k = 0;
  for (auto _ : state) {
    const Point2D q = points[(k++ % SAMPLES) * 7919 % points.size()] + Point2D(0.1, -0.2) * CURVE_WIDTH;
    benchmark::DoNotOptimize(engine.project(q, 3, 0.0));
  }
  state.counters["points"] = static_cast<double>(points.size());
}

void BM_DensityProjectAll(benchmark::State& state) {
  const int density = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
  const std::vector<Point2D>& points = curve(density);
  const mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(CURVE_WIDTH), optionsFor(mode));
  // The 2000 points nearest to the first, in input order.
  std::vector<std::size_t> patch(points.size());
  for (std::size_t i = 0; i < patch.size(); ++i) patch[i] = i;
  const auto nearer = [&](std::size_t a, std::size_t b) {
    return (points[a] - points[0]).squaredLength() < (points[b] - points[0]).squaredLength();
  };
  const std::size_t size = std::min<std::size_t>(PATCH, patch.size());
  std::nth_element(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(size - 1), patch.end(), nearer);
  patch.resize(size);
  std::sort(patch.begin(), patch.end());
  std::vector<Point2D> out;
  for (auto _ : state) {
    engine.projectAllPoints(out, 3, 0.0, patch, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * patch.size()));
  state.counters["us_per_point"] = benchmark::Counter(static_cast<double>(patch.size()) * 1e-6,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["queries"] = static_cast<double>(patch.size());
}

void BM_CoincidentProjectAll(benchmark::State& state) {
  const std::vector<Point2D> points(100000, Point2D(1.5, 2.5));
  for (auto _ : state) {
    const mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(0.1));
    std::vector<Point2D> out;
    engine.projectAllPoints(out, 3, 0.0);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DragFrame(benchmark::State& state) {
  static std::vector<Point2D> cloud;
  if (cloud.empty()) {
    std::mt19937 rng{0};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 1000000; ++i) cloud.emplace_back(unit(rng), unit(rng));
  }
  const int mode = static_cast<int>(state.range(0));
  const mls::MlsEngine engine(cloud, mls::Kernel::gaussian(), mls::WidthRule::fixed(0.025), optionsFor(mode));
  int frame = 0;
  for (auto _ : state) {
    const double a = 0.01 * frame++;
    const Point2D q(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a));
    benchmark::DoNotOptimize(engine.project(q, 3, 0.0));
  }
}

BENCHMARK(BM_DensityFit)
    ->ArgNames({"density", "mode"})
    ->ArgsProduct({{30, 300, 3000, 30000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DensityProjectAll)
    ->ArgNames({"density", "mode"})
    ->ArgsProduct({{30, 300, 3000, 30000}, {0, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoincidentProjectAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DragFrame)->ArgNames({"mode"})->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Cost of the MLS field of a point set on a 256 x 256 grid of samples over the unit square (Gaussian
// weights, width 0.025), as the curve view computes it, against the same samples fitted with the
// full pass over every point:
//   BM_FieldFullPass  every sample fitted by the engine without pruning (the viewer's own fits sum
//                     every point the same way); timed on every 32nd row and scaled to the whole grid
//   BM_FieldPruned    every sample fitted by the engine with its certified pruning, one level
//   BM_FieldViewer    as the viewer: five levels coarse to fine, samples away from the zero set filled
//                     in from the coarser level (tolerance 0.1 pixel, values beyond 4 widths need only
//                     stay beyond) (counter fill_error_px: the largest difference from
//                     BM_FieldPruned's field within 4 widths of the zero set, in pixels of a 421-pixel
//                     panel; blank_mismatch: samples blank in one field and not in the other, anywhere)
//   BM_FieldEngine    building the engine (index and copies of the points), done once per width
//   BM_FieldFarField  as BM_FieldPruned with the far-field aggregates (Numerics::farField), counter
//                     max_error_widths: the largest difference from BM_FieldPruned's field
// Clouds (cloud:0) points around a noisy circle, (cloud:1) uniform in the unit square; all on one
// thread, large fits summing half their points on the background helper, as the viewer's worker
// (engine/fieldWorker.h). scripts/bench.sh prints the ratios.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "engine/field.h"
#include "engine/mlsEngine.h"

namespace {

constexpr int GRID = 256;
constexpr double WIDTH = 0.025;
constexpr int FULL_PASS_ROW_STEP = 32;
constexpr double PANEL_PIXELS = 421;

const std::vector<Point2D>& cloud(int count, int kind) {
  static std::map<std::pair<int, int>, std::vector<Point2D>> cache;
  std::vector<Point2D>& points = cache[{count, kind}];
  if (!points.empty()) return points;
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.003);
  for (int i = 0; i < count; ++i) {
    if (kind == 0) {
      const double a = 2 * M_PI * unit(rng);
      points.emplace_back(0.5 + 0.35 * std::cos(a) + noise(rng), 0.5 + 0.35 * std::sin(a) + noise(rng));
    } else {
      const double x = unit(rng);
      points.emplace_back(x, unit(rng));
    }
  }
  return points;
}

mls::MlsEngine makeEngine(const std::vector<Point2D>& points, bool prune, bool farField = false) {
  mls::EngineOptions options;
  options.numerics.prune = prune;
  options.numerics.farField = farField;
  options.execution.backgroundHelper = true;  // as the viewer's worker
  return mls::MlsEngine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(WIDTH), options);
}

mls::SampleGrid unitGrid() { return mls::SampleGrid({0, 0}, {1.0 / (GRID - 1), 1.0 / (GRID - 1)}, GRID, GRID); }

const std::vector<Point2D>& benchCloud(const benchmark::State& state) {
  return cloud(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_FieldFullPass(benchmark::State& state) {
  const mls::MlsEngine engine = makeEngine(benchCloud(state), false);
  const mls::SampleGrid grid = unitGrid();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int j = 0; j < GRID; j += FULL_PASS_ROW_STEP)
      for (int i = 0; i < GRID; ++i) {
        const Point2D x = grid.position(i, j);
        benchmark::DoNotOptimize(mls::fieldValue(engine.fit(x), x));
      }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count() * FULL_PASS_ROW_STEP);
  }
}

void BM_FieldPruned(benchmark::State& state) {
  const mls::MlsEngine engine = makeEngine(benchCloud(state), true);
  mls::FieldOptions options;
  options.levels = 1;
  for (auto _ : state) {
    mls::SampleGrid grid = unitGrid();
    mls::computeField(engine, grid, options);
    benchmark::DoNotOptimize(grid.values.data());
  }
}

void BM_FieldFarField(benchmark::State& state) {
  const mls::MlsEngine engine = makeEngine(benchCloud(state), true, true);
  mls::FieldOptions options;
  options.levels = 1;
  mls::SampleGrid grid = unitGrid();
  for (auto _ : state) {
    grid = unitGrid();
    mls::computeField(engine, grid, options);
    benchmark::DoNotOptimize(grid.values.data());
  }
  const mls::MlsEngine pruned = makeEngine(benchCloud(state), true);
  mls::SampleGrid exact = unitGrid();
  mls::computeField(pruned, exact, options);
  double worst = 0;
  for (std::size_t k = 0; k < grid.values.size(); ++k)
    if (!std::isnan(exact.values[k])) worst = std::max(worst, std::abs(exact.values[k] - grid.values[k]) / WIDTH);
  state.counters["max_error_widths"] = worst;
}

void BM_FieldViewer(benchmark::State& state) {
  const mls::MlsEngine engine = makeEngine(benchCloud(state), true);
  mls::FieldOptions options;
  options.levels = 5;
  options.farFactor = 2.0;
  options.fillTolerance = 0.1 / PANEL_PIXELS;
  options.farValue = 4 * WIDTH;
  mls::SampleGrid grid = unitGrid();
  for (auto _ : state) {
    grid = unitGrid();
    mls::computeField(engine, grid, options);
    benchmark::DoNotOptimize(grid.values.data());
  }
  // Accuracy against fitting every sample, where the picture matters: near the zero set.
  mls::SampleGrid exact = unitGrid();
  mls::FieldOptions every;
  every.levels = 1;
  mls::computeField(engine, exact, every);
  double worst = 0;
  int blankMismatch = 0;
  for (std::size_t k = 0; k < grid.values.size(); ++k) {
    const double a = exact.values[k], b = grid.values[k];
    if (std::isnan(a) != std::isnan(b)) {
      ++blankMismatch;
      if (std::abs(std::isnan(a) ? b : a) < 4 * WIDTH) worst = INFINITY;
      continue;
    }
    if (!std::isnan(a) && std::abs(a) < 4 * WIDTH) worst = std::max(worst, std::abs(std::abs(a) - std::abs(b)));
  }
  state.counters["fill_error_px"] = worst * PANEL_PIXELS;
  state.counters["blank_mismatch"] = blankMismatch;
}

void BM_FieldEngine(benchmark::State& state) {
  const std::vector<Point2D>& points = benchCloud(state);
  for (auto _ : state) benchmark::DoNotOptimize(makeEngine(points, true));
}

BENCHMARK(BM_FieldFullPass)
    ->ArgNames({"points", "cloud"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldPruned)
    ->ArgNames({"points", "cloud"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FieldFarField)
    ->ArgNames({"points", "cloud"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FieldViewer)
    ->ArgNames({"points", "cloud"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FieldEngine)
    ->ArgNames({"points", "cloud"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

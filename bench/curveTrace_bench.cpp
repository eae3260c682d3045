// The traced curve against one projection pass, on the engine benchmark's noisy closed curve (a wavy
// ring of N points, noise a quarter of the width, about 30 points within one width of a point):
//   BM_CurveProjectOnce   one projection step of every point, on all cores (orrelin-mls --iterations 1)
//   BM_CurveTrace         the whole curve traced from the projected points (engine/curveTracer.h, as
//                         orrelin-mls --curve does after projecting), at the default spacing
// Times are wall-clock for the whole set (one iteration each; BM_CurveTrace's the fastest of 3 runs);
// BM_CurveTrace also reports the ratio of its time to the projection pass's ("per_projection"), the
// same for the processor time of all threads ("cpu_per_projection": the work, which a machine shared
// with other jobs measures more steadily than the wall clock), each the ratio of the fastest of 3 runs
// of the two, taking turns, and counts the work: vertices, pieces, seeds traced and rejected, and the
// open ends by their reason.
// Kernel argument: 0 Gaussian, -1 Wendland.
//
// Measured (2 cores of a virtual machine whose neighbours make single runs vary by 20 %, Gaussian,
// 10^6 points: one closed piece of about 267,000 vertices). The work, counted: 0.90 million fits
// against the projection pass's 10^6 (it was 1.38 million): about 3 fits a vertex in the corrector,
// which stops without a confirming fit where the secant's next point is expected within 1e-11
// widths of the curve (it took 4.4), and 0.3 sample fits a vertex for the support rule, which asks
// any sample within half the reach and fits those ahead of the walk first (it asked the 3 nearest,
// 0.8 fits a vertex). A walk that waits for the other now waits for 12 vertices more than it needs,
// so the threads hand over about every 12 vertices instead of at every one. Time, five runs
// alternating with the build before all three changes (medians): the trace 3.89 -> 2.42 s,
// per_projection 2.56 -> 1.56, cpu_per_projection 1.40 -> 1.34. The processor-time ratio moved less
// because before, one walk stopped early and the trace ran on one thread (a thread alone runs faster
// on these two virtual cores than two at once do), while now both walks run. The rest of the time
// beyond the fits: the grids of vertices and positions, and the positions' marking and the
// near-crossing search (about 0.4 s on one thread). With the Wendland kernel at this noise (a
// quarter of the width) the zero set breaks into thousands of pieces (unstable fits), and the trace
// costs about 20 passes.
// Then the rest beyond the fits, profiled (about 40 % of the trace's processor time, spread over the
// support rule, the vertex grids, closing and meeting tests, the positions' marking and the
// near-crossing search, and page faults): the support rule asks the sample that supported the last
// vertex first (it supports the next one 3 times in 4) and keeps its fits in a short list near the
// walk instead of a hash map of every fit made, and a vertex keeps only its local fit. Five runs
// alternating with the build before: the trace 1.71 -> 1.43 s, per_projection 1.49 -> 1.32,
// cpu_per_projection 1.28 (1.22-1.42) -> 1.16 (1.11-1.20), medians (ranges).
// Then: the corrector's fits keep their neighbour ranges (found once for the reach plus 0.05 widths),
// a vertex takes the last two fits' normal and curvature extrapolated to it (a fourth fit for about
// 5,400 of 268,000 correctors, where 27,000 took one before), the vertex grid keeps its cells in
// blocks, and the positions' distances are read in their grid's order. The work: 809,000 corrector fits (3.02 a vertex) and
// 69,000 sample fits (0.26 a vertex), 0.88 million in all. Five runs of this benchmark (each ratio
// of the fastest of 3), alternating with the build before: cpu_per_projection 1.14 (1.11-1.25) ->
// 0.96 (0.85-1.01), per_projection 1.36 (1.29-1.48) -> 1.10 (0.98-1.20), medians (ranges). Wall
// time stays above one pass: the positions' grid, their marking and the near-crossing search run on
// one thread after the walks (about 0.2 s), while the pass keeps both cores busy throughout.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/curveTracer.h"
#include "engine/mlsEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NEIGHBOURS = 30;

// Arc length of the ring r = 0.35 (1 + 0.1 sin 5a), numerically.
double ringLength() {
  double length = 0;
  const int steps = 100000;
  for (int i = 0; i < steps; ++i) {
    const double a = 2 * std::numbers::pi * (i + 0.5) / steps;
    const double r = 0.35 * (1 + 0.1 * std::sin(5 * a)), dr = 0.35 * 0.5 * std::cos(5 * a);
    length += std::hypot(r, dr) * 2 * std::numbers::pi / steps;
  }
  return length;
}

double widthFor(std::size_t count) { return NEIGHBOURS * ringLength() / (2.0 * static_cast<double>(count)); }

// The same ring as the engine benchmark's (same seed per size).
const std::vector<Point2D>& ring(std::size_t count) {
  static std::map<std::size_t, std::vector<Point2D>> cache;
  auto found = cache.find(count);
  if (found != cache.end()) return found->second;
  std::vector<Point2D>& points = cache[count];
  std::mt19937_64 rng{count};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, widthFor(count) / 4);
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * unit(rng);
    const double r = 0.35 * (1 + 0.1 * std::sin(5 * a));
    points.emplace_back(0.5 + r * std::cos(a) + noise(rng), 0.5 + r * std::sin(a) + noise(rng));
  }
  return points;
}

// The engine of a case, its points projected as the tool projects them by default, and the time of
// one projection step of every point (measured once, by BM_CurveProjectOnce or on first use).
struct Case {
  std::unique_ptr<mls::MlsEngine> engine;
  std::vector<Point2D> projected;
  double projectOnceSeconds = 0.0;
  double projectOnceCpu = 0.0;  // processor seconds, all threads
};

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double projectOnce(const mls::MlsEngine& engine, std::vector<Point2D>& out, double* cpu) {
  const auto start = Clock::now();
  const double cpuStart = cpuSeconds();
  engine.projectAllPoints(out, mls::ProjectionRule{1, 0.0});
  *cpu = cpuSeconds() - cpuStart;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Case& caseFor(std::size_t count, std::int64_t kernel) {
  static std::map<std::tuple<std::size_t, std::int64_t>, Case> cache;
  Case& c = cache[{count, kernel}];
  if (!c.engine) {
    c.engine = std::make_unique<mls::MlsEngine>(ring(count), kernel < 0 ? mls::Kernel::wendland() : mls::Kernel::gaussian(),
                                                mls::WidthRule::fixed(widthFor(count)));
    c.engine->projectAllPoints(c.projected, mls::ProjectionRule{});
    std::vector<Point2D> once;
    c.projectOnceSeconds = projectOnce(*c.engine, once, &c.projectOnceCpu);
  }
  return c;
}

// Arguments: points, kernel.
void BM_CurveProjectOnce(benchmark::State& state) {
  Case& c = caseFor(static_cast<std::size_t>(state.range(0)), state.range(1));
  std::vector<Point2D> out;
  for (auto _ : state) {
    const double seconds = projectOnce(*c.engine, out, &c.projectOnceCpu);
    c.projectOnceSeconds = seconds;
    state.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(out.data());
}

// The trace and the projection pass each run ROUNDS times, taking turns, and the ratios are those of
// their fastest runs (other work on the machine only ever adds time, and taking turns exposes both to
// the same neighbours).
constexpr int ROUNDS = 3;

void BM_CurveTrace(benchmark::State& state) {
  Case& c = caseFor(static_cast<std::size_t>(state.range(0)), state.range(1));
  mls::CurveTrace trace;
  double seconds = INFINITY, cpu = INFINITY, passSeconds = INFINITY, passCpu = INFINITY;
  std::vector<Point2D> once;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      double roundPassCpu = 0.0;
      passSeconds = std::min(passSeconds, projectOnce(*c.engine, once, &roundPassCpu));
      passCpu = std::min(passCpu, roundPassCpu);
      const auto start = Clock::now();
      const double cpuStart = cpuSeconds();
      trace = mls::traceCurve(*c.engine, c.projected);
      cpu = std::min(cpu, cpuSeconds() - cpuStart);
      seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetIterationTime(seconds);
  }
  std::size_t vertices = 0;
  for (const mls::CurvePiece& piece : trace.pieces) vertices += piece.vertices.size();
  state.counters["per_projection"] = seconds / passSeconds;
  state.counters["cpu_per_projection"] = cpu / passCpu;
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["pieces"] = static_cast<double>(trace.pieces.size());
  state.counters["seeds_traced"] = static_cast<double>(trace.diagnostics.seedsTraced);
  state.counters["seeds_rejected"] = static_cast<double>(trace.diagnostics.seedsRejected);
  state.counters["left_over"] = static_cast<double>(trace.leftOver.size());
  // Why the open pieces end (curveTracer.h).
  for (mls::CurveEnd end : {mls::CurveEnd::DATA_END, mls::CurveEnd::UNSTABLE, mls::CurveEnd::LOST, mls::CurveEnd::MEETS_PIECE})
    state.counters[std::string("ends_") + mls::curveEndName(end)] =
        static_cast<double>(trace.diagnostics.ends[static_cast<std::size_t>(end)]);
}

void curveCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "kernel"});
  for (std::int64_t count : {100000, 1000000})
    for (std::int64_t kernel : {0, -1}) b->Args({count, kernel});
}

}  // namespace

BENCHMARK(BM_CurveProjectOnce)->Apply(curveCases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CurveTrace)->Apply(curveCases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole-set engine on a noisy closed curve of N points (a wavy ring, noise a quarter of the
// width), with the width set so that about 30 points lie within one width of a query, or adaptive
// (k = 30, factor 1). Times are wall-clock per point (manual timing: each iteration's time is divided
// by the number of points it handled), so that scripts/bench.sh can divide them side by side:
//   BM_EngineProjectAll   three projection steps of every point, on all cores (projectAllPoints)
//   BM_EngineFullPass     the same three steps for a sample of the points with every fit summing all N
//                         points (EngineOptions::prune = false), per point: the cost without the index
//   BM_IndexBuild         building the grid index (the engine's cell size), per point
//   BM_EngineBuild        building the engine (index, positions, the adaptive width's sample), per point
//   BM_ReadPoints         reading the same points from a text file (readPointStream, two threads)
// The cost of one fit at N = 10^6, split (per fit, one thread, plain timing):
//   BM_FitSearch          the range query of the certified reach (and the k-th neighbour distance)
//   BM_FitSums            the weighted moments over those ranges (one vectorised pass)
//   BM_FitSolve           the closed-form line, the quadratic and the diagnostics from the sums
//   BM_FitWhole           MlsEngine::fit
// And the accuracy of the fits (BM_EngineAccuracy, counters): the largest difference, in the units of
// the accuracy rule (lengths over the width), of the pruned fit, of the full pass and of the viewer's
// fits from the long-double evaluation, and of the pruned fit from the full pass, per kernel and width
// on the accuracy clouds (noisy circle and uniform square of 8000 points, probes near and off).
// Kernel argument: 0 Gaussian, 2 and 8 inverse powers, -1 Wendland.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "points/pointParser.h"
#include "fit/fitKernels.h"
#include "app/model/weightedFit.h"
#include "fit/localSolve.h"
#include "engine/mlsEngine.h"
#include "engine/neighbourIndex.h"
#include "fit/reach.h"
#include "reference/longDoubleFit.h"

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

// The width with NEIGHBOURS points within one width of a point of the curve: 2 width N / length.
double widthFor(std::size_t count) { return NEIGHBOURS * ringLength() / (2.0 * static_cast<double>(count)); }

const std::vector<Point2D>& curve(std::size_t count) {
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

mls::Kernel kernelOf(std::int64_t code) {
  return code < 0 ? mls::Kernel::wendland() : *mls::Kernel::fromWeightType(static_cast<int>(code));
}

mls::WidthRule ruleFor(std::size_t count, bool adaptive) {
  return adaptive ? mls::WidthRule::adaptive(NEIGHBOURS, 1.0) : mls::WidthRule::fixed(widthFor(count));
}

// Engines are built once per case and kept (10^7 points take a while).
const mls::MlsEngine& engineFor(std::size_t count, std::int64_t kernel, bool adaptive, bool prune = true) {
  static std::map<std::tuple<std::size_t, std::int64_t, bool, bool>, std::unique_ptr<mls::MlsEngine>> cache;
  auto& slot = cache[{count, kernel, adaptive, prune}];
  if (!slot) {
    mls::EngineOptions options;
    options.numerics.prune = prune;
    slot = std::make_unique<mls::MlsEngine>(curve(count), kernelOf(kernel), ruleFor(count, adaptive), options);
  }
  return *slot;
}

void perPoint(benchmark::State& state, Clock::time_point start, std::size_t points) {
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(points));
}

// Arguments: points, kernel, adaptive.
void BM_EngineProjectAll(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const mls::MlsEngine& engine = engineFor(count, state.range(1), state.range(2) != 0);
  std::vector<Point2D> out;
  for (auto _ : state) {
    const auto start = Clock::now();
    engine.projectAllPoints(out, 3, 0.0);
    perPoint(state, start, count);
  }
  benchmark::DoNotOptimize(out.data());
  // The iteration times are per point (manual time), so the rate of iterations is that of points.
  state.counters["points_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EngineFullPass(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const mls::MlsEngine& engine = engineFor(count, state.range(1), state.range(2) != 0, false);
  const std::vector<Point2D>& points = curve(count);
  const std::size_t sample = std::max<std::size_t>(4, 4000000 / count);  // about 4 * 10^6 point visits
  std::vector<std::size_t> subset;
  for (std::size_t i = 0; i < sample; ++i) subset.push_back(i * (count / sample));
  std::vector<Point2D> out;
  for (auto _ : state) {
    const auto start = Clock::now();
    engine.projectAllPoints(out, 3, 0.0, subset);
    perPoint(state, start, sample);
  }
  benchmark::DoNotOptimize(out.data());
  benchmark::DoNotOptimize(points.data());
}

void BM_IndexBuild(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<Point2D>& points = curve(count);
  const double cellSize = engineFor(count, 0, false).index().cellSize();
  for (auto _ : state) {
    const auto start = Clock::now();
    const mls::NeighbourIndex index(points, cellSize);
    benchmark::DoNotOptimize(index.points().data());
    perPoint(state, start, count);
  }
}

void BM_EngineBuild(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<Point2D>& points = curve(count);
  for (auto _ : state) {
    const auto start = Clock::now();
    const mls::MlsEngine engine(points, kernelOf(state.range(1)), ruleFor(count, state.range(2) != 0));
    benchmark::DoNotOptimize(&engine);
    perPoint(state, start, count);
  }
}

// The curve written as text lines of "%.9g %.9g", once per size; removed at exit.
struct CurveFile {
  std::string path;
  ~CurveFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

void BM_ReadPoints(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  static std::map<std::size_t, CurveFile> files;
  CurveFile& file = files[count];
  if (file.path.empty()) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orrelin-curve-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      state.SkipWithError("no temporary file");
      return;
    }
    std::FILE* out = fdopen(fd, "w");
    for (const Point2D& p : curve(count)) std::fprintf(out, "%.9g %.9g\n", p.x, p.y);
    std::fclose(out);
    file.path = pattern;
  }
  std::vector<Point2D> points;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::FILE* in = std::fopen(file.path.c_str(), "r");
    points.clear();
    readPointStream(in, points);
    std::fclose(in);
    perPoint(state, start, count);
  }
  if (points.size() != count) state.SkipWithError("points lost");
}

// The queries of the split: points of the curve, a thousand of them.
std::vector<Point2D> splitQueries(std::size_t count) {
  const std::vector<Point2D>& points = curve(count);
  std::vector<Point2D> out;
  for (std::size_t i = 0; i < 1000; ++i) out.push_back(points[i * (count / 1000)]);
  return out;
}

// The width, nearest distance and ranges of the first attempt of a fit at q, as the engine finds them.
struct Search {
  double width;
  std::vector<mls::PointRange> ranges;
};

Search searchFor(const mls::MlsEngine& engine, Point2D q) {
  Search search;
  search.width = engine.widthAt(q);
  const double reach = mls::certifiedReach(engine.kernel(), 0.0, engine.size(), engine.options().numerics.relativeBound);
  engine.index().rangesWithin(q, reach * search.width, search.ranges);
  return search;
}

fitkernels::Pass passFor(const mls::MlsEngine& engine, Point2D q, double width) {
  fitkernels::Pass pass;
  pass.xy = &engine.index().points().data()->x;
  pass.count = engine.size();
  pass.sums = fitkernels::Sums::CENTRED_MOMENTS;
  pass.weightType = engine.kernel().passCode();
  pass.invWidth = 1 / width;
  pass.invWidth2 = 1 / (width * width);
  pass.qx = pass.cx = q.x;
  pass.qy = pass.cy = q.y;
  return pass;
}

void BM_FitSearch(benchmark::State& state) {
  const std::size_t count = 1000000;
  const mls::MlsEngine& engine = engineFor(count, state.range(0), state.range(1) != 0);
  const std::vector<Point2D> queries = splitQueries(count);
  std::size_t summed = 0, i = 0;
  for (auto _ : state) {
    const Search search = searchFor(engine, queries[i++ % queries.size()]);
    for (const mls::PointRange& r : search.ranges) summed += r.end - r.begin;
  }
  state.counters["points_summed"] = static_cast<double>(summed) / static_cast<double>(state.iterations());
}

void BM_FitSums(benchmark::State& state) {
  const std::size_t count = 1000000;
  const mls::MlsEngine& engine = engineFor(count, state.range(0), state.range(1) != 0);
  std::vector<std::pair<fitkernels::Pass, Search>> prepared;
  for (const Point2D& q : splitQueries(count)) {
    Search search = searchFor(engine, q);
    prepared.emplace_back(passFor(engine, q, search.width), std::move(search));
  }
  double sums[fitkernels::MAX_SUMS];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [pass, search] = prepared[i++ % prepared.size()];
    fitkernels::runRanges(pass, search.ranges.data(), search.ranges.size(), sums);
    benchmark::DoNotOptimize(sums);
  }
}

void BM_FitSolve(benchmark::State& state) {
  const std::size_t count = 1000000;
  const mls::MlsEngine& engine = engineFor(count, state.range(0), state.range(1) != 0);
  std::vector<std::array<double, fitkernels::MAX_SUMS>> allSums;
  std::vector<std::pair<Point2D, double>> queries;
  for (const Point2D& q : splitQueries(count)) {
    const Search search = searchFor(engine, q);
    std::array<double, fitkernels::MAX_SUMS> sums;
    fitkernels::runRanges(passFor(engine, q, search.width), search.ranges.data(), search.ranges.size(), sums.data());
    allSums.push_back(sums);
    queries.emplace_back(q, search.width);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t i = next++ % allSums.size();
    const mls::localsolve::Line line = mls::localsolve::solveLine(allSums[i].data(), queries[i].first, {0.0, 0.0});
    const mls::localsolve::Quadratic quadratic =
        mls::localsolve::solveQuadratic(allSums[i].data(), line.line, line.footFromQ, queries[i].second);
    benchmark::DoNotOptimize(quadratic);
  }
}

void BM_FitWhole(benchmark::State& state) {
  const std::size_t count = 1000000;
  const mls::MlsEngine& engine = engineFor(count, state.range(0), state.range(1) != 0);
  const std::vector<Point2D> queries = splitQueries(count);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(engine.fit(queries[i++ % queries.size()]));
}

// The accuracy clouds: noisy circle and uniform square of 8000 points, probes near points and off.
struct AccuracyCloud {
  std::vector<Point2D> points, probes;
};
const std::vector<AccuracyCloud>& accuracyClouds() {
  static const std::vector<AccuracyCloud> clouds = [] {
    std::vector<AccuracyCloud> out(2);
    std::mt19937 rng{31};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int i = 0; i < 8000; ++i) {
      const double a = 2 * std::numbers::pi * unit(rng);
      out[0].points.emplace_back(0.5 + 0.35 * std::cos(a) + noise(rng), 0.5 + 0.35 * std::sin(a) + noise(rng));
      out[1].points.emplace_back(unit(rng), unit(rng));
    }
    for (AccuracyCloud& cloud : out) {
      for (int i = 0; i < 12; ++i) {
        const Point2D& p = cloud.points[static_cast<std::size_t>(unit(rng) * 7999)];
        cloud.probes.push_back(p + Point2D(0.0004 * (unit(rng) - 0.5), 0.0004 * (unit(rng) - 0.5)));
      }
      for (int i = 0; i < 6; ++i) cloud.probes.emplace_back(0.05 + 0.9 * unit(rng), 0.05 + 0.9 * unit(rng));
    }
    return out;
  }();
  return clouds;
}

// Arguments: kernel, width in millionths. Counters: the largest errors (the median per probe would
// hide the probes decided by rounding; they are counted as "noisy": the full pass more than 1e-10
// from the long-double result).
void BM_EngineAccuracy(benchmark::State& state) {
  const mls::Kernel kernel = kernelOf(state.range(0));
  const double width = static_cast<double>(state.range(1)) * 1e-6;
  double pruned = 0, full = 0, viewer = 0, difference = 0, noisy = 0, probes = 0;
  for (auto _ : state) {
    for (const AccuracyCloud& cloud : accuracyClouds()) {
      const mls::MlsEngine a(cloud.points, kernel, mls::WidthRule::fixed(width));
      const mls::MlsEngine b(cloud.points, kernel, mls::WidthRule::fixed(width), mls::EngineOptions::fullPass());
      for (const Point2D& q : cloud.probes) {
        const mls::PointFit fa = a.fit(q), fb = b.fit(q);
        if (!fb.local.line.isFinite()) continue;
        const longdouble::Fit truth = longdouble::fit(cloud.points, kernel, width, q);
        const Point2D pa = a.projectOnce(q), pb = b.projectOnce(q);
        const double ea =
            longdouble::error(fa.local.line.foot, fa.local.line.normal, fa.local.quadratic.asPoint3D(), pa, truth, width);
        const double eb =
            longdouble::error(fb.local.line.foot, fb.local.line.normal, fb.local.quadratic.asPoint3D(), pb, truth, width);
        ++probes;
        if (eb > 1e-10) {
          ++noisy;
          continue;
        }
        pruned = std::max(pruned, ea);
        full = std::max(full, eb);
        longdouble::Fit asTruth = truth;
        asTruth.foot[0] = fb.local.line.foot.x, asTruth.foot[1] = fb.local.line.foot.y;
        asTruth.normal[0] = fb.local.line.normal.x, asTruth.normal[1] = fb.local.line.normal.y;
        asTruth.coefficients[0] = fb.local.quadratic.c0, asTruth.coefficients[1] = fb.local.quadratic.c1;
        asTruth.coefficients[2] = fb.local.quadratic.c2;
        asTruth.projection[0] = pb.x, asTruth.projection[1] = pb.y;
        difference = std::max(difference, longdouble::error(fa.local.line.foot, fa.local.line.normal,
                                                            fa.local.quadratic.asPoint3D(), pa, asTruth, width));
        if (kernel.family != mls::Kernel::Family::WENDLAND) {
          const WeightedFits fits(cloud.points, WeightParams{static_cast<float>(width), kernel.passCode()});
          const LocalFit local = fits.fit(q);
          if (static_cast<double>(static_cast<float>(width)) == width && local.line.isFinite()) {
            viewer = std::max(viewer, longdouble::error(local.line.foot, local.line.normal, local.quadratic.asPoint3D(),
                                                        fits.project(q), truth, width));
          }
        }
      }
    }
  }
  state.counters["pruned_err"] = pruned;
  state.counters["full_err"] = full;
  state.counters["viewer_err"] = viewer;
  state.counters["pruned_vs_full"] = difference;
  state.counters["noisy_probes"] = noisy / state.iterations();
  state.counters["probes"] = probes / state.iterations();
}

void engineCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "kernel", "adaptive"});
  for (std::int64_t count : {100000, 1000000, 10000000}) {
    for (std::int64_t kernel : {0, -1}) {
      for (std::int64_t adaptive : {0, 1}) {
        if (count < 10000000 || adaptive == 0) b->Args({count, kernel, adaptive});  // 10^7: fixed width only
      }
    }
  }
}

void sizeCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points"});
  for (std::int64_t count : {100000, 1000000, 10000000}) b->Arg(count);
}

void splitCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kernel", "adaptive"});
  for (std::int64_t kernel : {0, -1}) {
    for (std::int64_t adaptive : {0, 1}) b->Args({kernel, adaptive});
  }
}

BENCHMARK(BM_EngineProjectAll)->Apply(engineCases)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(1);
BENCHMARK(BM_EngineFullPass)->Apply(engineCases)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(1);
BENCHMARK(BM_IndexBuild)->Apply(sizeCases)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(1);
BENCHMARK(BM_EngineBuild)->Apply(engineCases)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(1);
BENCHMARK(BM_ReadPoints)->Apply(sizeCases)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(1);
BENCHMARK(BM_FitSearch)->Apply(splitCases)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FitSums)->Apply(splitCases)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FitSolve)->Apply(splitCases)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FitWhole)->Apply(splitCases)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EngineAccuracy)
    ->ArgNames({"kernel", "width_e6"})
    ->ArgsProduct({{0, -1, 2, 8}, {1000, 5000, 25000, 200000}})
    ->Iterations(1);

}  // namespace

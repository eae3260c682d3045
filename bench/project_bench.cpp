// Cost of one moving-least-squares projection (one line fit plus one quadratic fit over every point),
// reported per point, for growing point sets, two weight functions and a narrow and a wide width.

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "app/core/weightedFit.h"

namespace {

// Seeded random points in the unit square, made once per size and shared by every benchmark.
const Point2DList& pointsOfSize(int count) {
  static std::map<int, Point2DList> cache;
  auto found = cache.find(count);
  if (found != cache.end()) return found->second;
  Point2DList& list = cache[count];
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < count; ++i) {
    const double x = unit(rng);
    list.add(Point2D(x, unit(rng)));
  }
  return list;
}

// Query points cycled through by the timed loop.
const std::vector<Point2D>& queries() {
  static const std::vector<Point2D> qs = [] {
    std::mt19937 rng{1};
    std::uniform_real_distribution<double> unit(0.1, 0.9);
    std::vector<Point2D> out;
    for (int i = 0; i < 64; ++i) {
      const double x = unit(rng);
      out.emplace_back(x, unit(rng));
    }
    return out;
  }();
  return qs;
}

// Arguments: point count, weight type, width in thousandths.
void BM_Project(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const WeightParams params{static_cast<float>(state.range(2)) / 1000.0f, static_cast<int>(state.range(1))};
  const Point2DList& points = pointsOfSize(count);
  const WeightedFits fits(&points, &params);
  const std::vector<Point2D>& qs = queries();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fits.project(qs[next]));
    next = (next + 1) % qs.size();
  }
  // Seconds per point and call: the rate of processed points, inverted.
  state.counters["per_point"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void projectArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "type", "width_e3"});
  for (int type : {0, 2})
    for (int width : {25, 200})
      for (int count : {1000, 10000, 100000, 1000000}) b->Args({count, type, width});
}

BENCHMARK(BM_Project)->Apply(projectArguments)->Unit(benchmark::kMicrosecond);

}  // namespace

// Cost of the weighted fits (wall time per call) for growing point sets, several weight functions and
// a narrow and a wide width, the vectorised implementation (WeightedFits) side by side with the
// point-by-point one (ReferenceFits) on the same points and query points:
//   BM_ProjectReference, BM_ProjectFast  one moving-least-squares projection (line, quadratic, point)
//   BM_PanelReference, BM_PanelFast      fitLine then fitQuadratic, as the panel draws a probe's fit
//   BM_FitFast                           fit(): the same line and quadratic, usually from one pass
//   BM_WeightsFloor                      the floor: the weights alone, evaluated and summed by the same
//                                        vectorised code on the same two threads, nothing else
// scripts/bench.sh turns the times into ratios.

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <span>
#include <vector>

#include "points/point2DList.h"
#include "fit/fitKernels.h"
#include "app/model/weightedFit.h"
#include "reference/referenceFit.h"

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

// Query points cycled through by the timed loops.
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
struct Case {
  const Point2DList& points;
  WeightParams params;
  explicit Case(const benchmark::State& state)
      : points(pointsOfSize(static_cast<int>(state.range(0)))),
        params{static_cast<float>(state.range(2)) / 1000.0f, static_cast<int>(state.range(1))} {}
  std::span<const Point2D> span() const { return {points.data(), static_cast<std::size_t>(points.size())}; }
};

template <class Fits>
void project(benchmark::State& state) {
  const Case c(state);
  const Fits fits(c.span(), c.params);
  const std::vector<Point2D>& qs = queries();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fits.project(qs[next]));
    next = (next + 1) % qs.size();
  }
}

template <class Fits>
void panel(benchmark::State& state) {
  const Case c(state);
  const Fits fits(c.span(), c.params);
  const std::vector<Point2D>& qs = queries();
  std::size_t next = 0;
  for (auto _ : state) {
    const LineFit line = fits.fitLine(qs[next]);
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(fits.fitQuadratic(qs[next], line));
    next = (next + 1) % qs.size();
  }
}

void BM_ProjectReference(benchmark::State& state) { project<ReferenceFits>(state); }
void BM_ProjectFast(benchmark::State& state) { project<WeightedFits>(state); }
void BM_PanelReference(benchmark::State& state) { panel<ReferenceFits>(state); }
void BM_PanelFast(benchmark::State& state) { panel<WeightedFits>(state); }

void BM_FitFast(benchmark::State& state) {
  const Case c(state);
  const WeightedFits fits(c.span(), c.params);
  const std::vector<Point2D>& qs = queries();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fits.fit(qs[next]));
    next = (next + 1) % qs.size();
  }
}

void BM_WeightsFloor(benchmark::State& state) {
  const Case c(state);
  fitkernels::Pass pass;
  pass.xy = &c.points.data()->x;
  pass.count = static_cast<std::size_t>(c.points.size());
  pass.sums = fitkernels::Sums::WEIGHTS;
  pass.weightType = c.params.weightType;
  const double width = c.params.width;
  pass.invWidth = 1.0 / width;
  pass.invWidth2 = 1.0 / (width * width);
  const std::vector<Point2D>& qs = queries();
  std::size_t next = 0;
  double total = 0.0;
  for (auto _ : state) {
    pass.qx = qs[next].x;
    pass.qy = qs[next].y;
    fitkernels::run(pass, &total);
    benchmark::DoNotOptimize(total);
    next = (next + 1) % qs.size();
  }
}

// The benchmarks of a case (point count, weight type, width) are registered, and so run, next to each
// other, so that load from elsewhere on the machine tends to fall on both sides of a ratio alike
// (scripts/bench.sh goes further and takes medians of shuffled repetitions).
const bool registered = [] {
  const struct {
    const char* name;
    void (*function)(benchmark::State&);
  } kinds[] = {
      {"BM_ProjectReference", BM_ProjectReference},
      {"BM_ProjectFast", BM_ProjectFast},
      {"BM_PanelReference", BM_PanelReference},
      {"BM_PanelFast", BM_PanelFast},
      {"BM_FitFast", BM_FitFast},
      {"BM_WeightsFloor", BM_WeightsFloor},
  };
  for (int count : {1000, 10000, 100000, 1000000}) {
    for (int type : {0, 1, 2, 8}) {
      for (int width : {25, 200}) {
        for (const auto& kind : kinds) {
          benchmark::RegisterBenchmark(kind.name, kind.function)
              ->ArgNames({"points", "type", "width_e3"})
              ->Args({count, type, width})
              ->Unit(benchmark::kMicrosecond)
              ->UseRealTime();  // the helper thread's work is not in the caller's processor time
        }
      }
    }
  }
  return true;
}();

}  // namespace

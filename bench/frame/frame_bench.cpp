// Cost of one frame of the whole viewer, drawn into a GLUT window through the window host: slider,
// weight graph and fit panel with the line, the quadratic and 50 projections on, the probe dragged a
// pixel before every frame. Next to it:
// - the fits alone that such a frame computes (one line and one quadratic fit and 50 projections of
//   the probe, no GL), so that frame / fits tells how much drawing adds;
// - the same frames with every ring drawn every frame instead of the kept rings, with and without
//   the fits shown;
// - the cost per frame from 10^3 to 10^7 points;
// - the redraw after a resize (the panel's ring layer rebuilt for the new viewport), 10^3 to 10^7
//   points;
// - start-up: from starting the program to its first complete frame (frame/startup.h), 10^3, 10^6
//   and 10^7 points, each run in a fresh process (--startup_runs=N, default 3; 0 skips it).
// After the runs a table of these ratios is printed, from the medians where benchmarks are repeated
// (--benchmark_repetitions). Needs an X display (Xvfb will do).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/fitViewer.h"
#include "app/panelFits.h"
#include "app/pointOrder.h"
#include "frame/frameHost.h"
#include "frame/startup.h"

namespace {

constexpr int PROJECTIONS = 50;

framebench::ProxyRoot root;

// One viewer per point count, with its points, made on first use and kept for every benchmark.
struct Subject {
  Point2DList points;
  std::shared_ptr<const mls::NeighbourIndex> index;
  std::unique_ptr<MenuFitViewer> viewer;
};

Subject& subject(int count) {
  static std::map<int, Subject> subjects;
  Subject& s = subjects[count];
  if (!s.viewer) {
    framebench::addRandomPoints(s.points, count);
    s.index = orderForQueries(s.points);  // as the program does at start-up
    s.viewer = std::make_unique<MenuFitViewer>(&s.points);
    s.viewer->fitView->sharePointIndex(s.index);
  }
  return s;
}

// Draws frames until the panel shows every ring; returns how many.
int drawUntilComplete(const FitViewable& panel) {
  int frames = 0;
  do {
    framebench::drawFrame();
    frames++;
  } while (!panel.ringLayer().complete());
  return frames;
}

// Shows line, quadratic and projections, or only the points and the probe.
void showFits(MenuFitViewer& viewer, bool on) {
  viewer.menuCommand(FitViewer::QUADRATIC_COMMAND, on ? 1 : 0);
  viewer.menuCommand(FitViewer::LINE_COMMAND, on ? 1 : 0);
  viewer.menuCommand(FitViewer::PROJECTIONS_COMMAND, on ? PROJECTIONS : 0);
}

// Holds the probe with the left button, as the user does, and moves the pointer one pixel per step
// round the border of a 10 x 10 pixel square, so that every frame has a new probe position. A position
// comes back only after 36 frames, more than the panel keeps fits and paths for (PanelFits::KEPT), so
// every frame computes its fits as a drag that does not retrace its steps does.
class ProbeDrag {
 public:
  explicit ProbeDrag(MenuFitViewer& viewer) : viewer(viewer) {
    const Point2D at = viewer.fitView->toScreen(viewer.fitView->probes[0]);
    pressX = static_cast<int>(at.x);
    pressY = static_cast<int>(at.y);
    viewer.mousePress(0, pressX, pressY);
  }
  ~ProbeDrag() { viewer.mouseRelease(0, pressX, pressY, pressX + dx(), pressY + dy()); }
  bool holding() const { return viewer.fitView->pickedProbe == 0; }
  void next() {
    step = (step + 1) % STEPS;
    viewer.drag(pressX, pressY, pressX + dx(), pressY + dy());
  }

 private:
  static constexpr int SIDE = 9;  // pixels along each side of the square
  static constexpr int STEPS = 4 * SIDE;
  static_assert(STEPS > static_cast<int>(PanelFits::KEPT), "positions must not come back while still kept");
  // Along the bottom, up the right side, back along the top, down the left side.
  int dx() const { return step < SIDE ? step : step < 2 * SIDE ? SIDE : step < 3 * SIDE ? 3 * SIDE - step : 0; }
  int dy() const { return step < SIDE ? 0 : step < 2 * SIDE ? step - SIDE : step < 3 * SIDE ? SIDE : 4 * SIDE - step; }
  MenuFitViewer& viewer;
  int pressX = 0, pressY = 0;
  int step = 0;
};

// Arguments: point count, whether the panel keeps its rings, whether the fits are shown.
void BM_Frame(benchmark::State& state) {
  Subject& s = subject(static_cast<int>(state.range(0)));
  FitViewable& panel = *s.viewer->fitView;
  panel.cacheRings = state.range(1) != 0;
  showFits(*s.viewer, state.range(2) != 0);
  root.show(s.viewer.get());
  ProbeDrag drag(*s.viewer);
  if (!drag.holding()) state.SkipWithError("the press did not pick the probe");
  if (panel.cacheRings) drawUntilComplete(panel);  // builds the ring layer that later frames reuse
  for (auto _ : state) {
    drag.next();
    framebench::drawFrame();
  }
  panel.cacheRings = true;
}

// Dragging the probe with line, quadratic and 50 projections shown, Gaussian weights of the given
// width (in thousandths), the fits from the engine (engine 1) or from a full pass over the points
// (engine 0, every frame as the panel computed them before the engine).
void BM_Drag(benchmark::State& state) {
  Subject& s = subject(static_cast<int>(state.range(0)));
  FitViewable& panel = *s.viewer->fitView;
  showFits(*s.viewer, true);
  const float savedWidth = panel.getWidth();
  panel.setWidth(static_cast<float>(state.range(1)) / 1000.0f);
  panel.setWeightType(0);
  panel.panelFits().useEngine = state.range(2) != 0;
  root.show(s.viewer.get());
  ProbeDrag drag(*s.viewer);
  if (!drag.holding()) state.SkipWithError("the press did not pick the probe");
  drawUntilComplete(panel);  // the rings, and the engine for this width
  const long before = panel.panelFits().computedFits();
  for (auto _ : state) {
    drag.next();
    framebench::drawFrame();
  }
  state.counters["fits"] = benchmark::Counter(static_cast<double>(panel.panelFits().computedFits() - before),
                                              benchmark::Counter::kAvgIterations);
  panel.panelFits().useEngine = true;
  panel.setWidth(savedWidth);
}

// A resize: the viewer laid out anew at another size, then frames until the panel shows every ring
// again. The sizes alternate between the full window and a slightly smaller part of it.
void BM_Resize(benchmark::State& state) {
  Subject& s = subject(static_cast<int>(state.range(0)));
  FitViewable& panel = *s.viewer->fitView;
  showFits(*s.viewer, false);
  root.show(s.viewer.get());
  drawUntilComplete(panel);
  long frames = 0, step = 0;
  for (auto _ : state) {
    step++;
    root.layOut(step % 2 ? 480 : framebench::WINDOW_SIZE, step % 2 ? 470 : framebench::WINDOW_SIZE);
    frames += drawUntilComplete(panel);
  }
  root.show(s.viewer.get());
  drawUntilComplete(panel);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

// The fits of one frame of BM_Frame with the fits shown, without drawing anything.
void BM_Fits(benchmark::State& state) {
  Subject& s = subject(static_cast<int>(state.range(0)));
  FitViewable& panel = *s.viewer->fitView;
  showFits(*s.viewer, true);
  root.show(s.viewer.get());
  ProbeDrag drag(*s.viewer);
  if (!drag.holding()) state.SkipWithError("the press did not pick the probe");
  for (auto _ : state) {
    drag.next();
    const Point2D q = panel.probes[0];
    const LineFit line = panel.fitLine(q);
    benchmark::DoNotOptimize(panel.fitQuadratic(q, line));
    benchmark::DoNotOptimize(panel.projectionPath(q));
  }
}

// A dragging frame of the plain picture while the curve view computes the field in the background
// (field 1: curve over field switched on just before, so its worker is busy for the whole run; the
// counter computing tells whether it still was at the end), or with the curve view off (field 0).
void BM_DragWhileFieldComputes(benchmark::State& state) {
  Subject& s = subject(static_cast<int>(state.range(0)));
  FitViewable& panel = *s.viewer->fitView;
  showFits(*s.viewer, false);
  root.show(s.viewer.get());
  ProbeDrag drag(*s.viewer);
  if (!drag.holding()) state.SkipWithError("the press did not pick the probe");
  framebench::drawFrame();  // the kept rings
  panel.curveView.setMode(state.range(1) ? CurveView::CURVE_OVER_FIELD : CurveView::OFF);
  for (auto _ : state) {
    drag.next();
    framebench::drawFrame();
  }
  state.counters["computing"] = panel.curveView.computing();
  panel.curveView.setMode(CurveView::OFF);  // stops the worker; switched on again, it starts afresh
}

// The floor of every frame: the window host's clear and buffer swap with nothing to draw.
void BM_EmptyFrame(benchmark::State& state) {
  root.show(nullptr);
  for (auto _ : state) framebench::drawFrame();
}

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
// The sweep. A frame of 10^7 points takes about a second, nearly all of it fits, so three frames do;
// the untimed first frame that draws their rings takes much longer (under a minute).
BENCHMARK(BM_Frame)
    ->ArgNames({"points", "cached", "fits"})
    ->Args({1000, 1, 1})
    ->Args({10000, 1, 1})
    ->Args({100000, 1, 1})
    ->Args({1000000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Frame)
    ->ArgNames({"points", "cached", "fits"})
    ->Args({10000000, 1, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fits)
    ->ArgNames({"points"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fits)->ArgNames({"points"})->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Drag)
    ->ArgNames({"points", "width", "engine"})
    ->ArgsProduct({{1000, 1000000}, {25, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Drag)
    ->ArgNames({"points", "width", "engine"})
    ->ArgsProduct({{10000000}, {25, 5}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Resize)
    ->ArgNames({"points"})
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Resize)->ArgNames({"points"})->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Every ring in every frame, with the fits (the whole frame) and without them (drawing alone).
BENCHMARK(BM_Frame)
    ->ArgNames({"points", "cached", "fits"})
    ->Args({10000, 0, 1})
    ->Args({100000, 0, 1})
    ->Args({1000000, 0, 1})
    ->Args({10000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({100000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_DragWhileFieldComputes)
    ->ArgNames({"points", "field"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the usual table, then the ratios of the runs it has seen.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds[run.run_name.function_name + "/" + run.run_name.args].push_back(run.real_accumulated_time /
                                                                              static_cast<double>(run.iterations));
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\nOne frame (line, quadratic, %d projections, probe dragged) against its fits alone\n",
                 PROJECTIONS);
    std::fprintf(out, "%10s %12s %12s %12s\n", "points", "frame ms", "fits ms", "frame/fits");
    for (long n : {1000L, 10000L, 100000L, 1000000L, 10000000L}) {
      const double frame = time("BM_Frame", n, 1, 1), fits = time("BM_Fits", n);
      if (frame > 0 && fits > 0)
        std::fprintf(out, "%10ld %12.3f %12.3f %12.2f\n", n, 1e3 * frame, 1e3 * fits, frame / fits);
    }
    for (int fitsShown : {1, 0}) {
      std::fprintf(out, "\nEvery ring drawn in every frame against the kept rings, %s\n",
                   fitsShown ? "whole frame" : "points and probe only");
      std::fprintf(out, "%10s %12s %12s %12s\n", "points", "every ms", "kept ms", "every/kept");
      for (long n : {10000L, 100000L, 1000000L}) {
        const double every = time("BM_Frame", n, 0, fitsShown), kept = time("BM_Frame", n, 1, fitsShown);
        if (every > 0 && kept > 0)
          std::fprintf(out, "%10ld %12.3f %12.3f %12.1f\n", n, 1e3 * every, 1e3 * kept, every / kept);
      }
    }
    std::fprintf(out, "\nDragging frame (line, quadratic, %d projections, Gaussian): full pass against engine\n",
                 PROJECTIONS);
    std::fprintf(out, "%10s %8s %12s %12s %12s\n", "points", "width", "full ms", "engine ms", "full/engine");
    for (long n : {1000L, 1000000L, 10000000L}) {
      for (int w : {25, 5}) {
        const double full = dragTime(n, w, 0), engine = dragTime(n, w, 1);
        if (full > 0 && engine > 0)
          std::fprintf(out, "%10ld %8.3f %12.3f %12.3f %12.2f\n", n, w / 1000.0, 1e3 * full, 1e3 * engine,
                       full / engine);
      }
    }
    std::fprintf(out, "\nRedraw after a resize (until every ring is shown) against 1000 points\n");
    std::fprintf(out, "%10s %12s %12s\n", "points", "resize ms", "x 1000");
    for (long n : {1000L, 100000L, 1000000L, 10000000L}) {
      const double resize = time("BM_Resize", n), base = time("BM_Resize", 1000);
      if (resize > 0 && base > 0) std::fprintf(out, "%10ld %12.3f %12.2f\n", n, 1e3 * resize, resize / base);
    }
    {
      const double with = time("BM_DragWhileFieldComputes", 100000, "field:1");
      const double without = time("BM_DragWhileFieldComputes", 100000, "field:0");
      if (with > 0 && without > 0)
        std::fprintf(
            out, "\nDragging frame at 10^5 points while the field computes: %.3f ms, without: %.3f ms, ratio %.2f\n",
            1e3 * with, 1e3 * without, with / without);
    }
    std::fprintf(out, "\nCost per frame, kept rings, fits shown\n");
    std::fprintf(out, "%10s %12s %14s\n", "points", "frame ms", "ns per point");
    for (long n : {1000L, 10000L, 100000L, 1000000L, 10000000L}) {
      const double frame = time("BM_Frame", n, 1, 1);
      if (frame > 0) std::fprintf(out, "%10ld %12.3f %14.2f\n", n, 1e3 * frame, 1e9 * frame / n);
    }
    std::fflush(out);
  }

 private:
  // Seconds per iteration of a benchmark, the median over its repetitions; 0 when it did not run.
  double time(const std::string& function, long points, int cached = -1, int fits = -1) const {
    std::string name = function + "/points:" + std::to_string(points);
    if (cached >= 0) name += "/cached:" + std::to_string(cached) + "/fits:" + std::to_string(fits);
    return timeOf(name);
  }
  double time(const std::string& function, long points, const std::string& rest) const {
    return timeOf(function + "/points:" + std::to_string(points) + "/" + rest);
  }
  double median(const std::string& name) const { return timeOf(name); }
  double timeOf(const std::string& name) const {
    const auto found = seconds.find(name);
    if (found == seconds.end()) return 0.0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  double dragTime(long points, int width, int engine) const {
    return median("BM_Drag/points:" + std::to_string(points) + "/width:" + std::to_string(width) +
                  "/engine:" + std::to_string(engine));
  }

  std::map<std::string, std::vector<double>> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  framebench::runStartupChildIfAsked(argc, argv);
  // --startup_runs=N is this program's own; the rest goes to Google Benchmark.
  int startupRuns = 3;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--startup_runs=", 15) != 0) continue;
    startupRuns = std::atoi(argv[i] + 15);
    for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
    argc--;
    break;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  framebench::openWindow(root);
  if (glutGet(GLUT_WINDOW_WIDTH) != framebench::WINDOW_SIZE || glutGet(GLUT_WINDOW_HEIGHT) != framebench::WINDOW_SIZE)
    std::fprintf(stderr, "warning: the window is %d x %d pixels\n", glutGet(GLUT_WINDOW_WIDTH),
                 glutGet(GLUT_WINDOW_HEIGHT));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (startupRuns > 0) framebench::measureStartup(argv[0], {1000, 1000000, 10000000}, startupRuns, stdout);
  benchmark::Shutdown();
  return 0;
}

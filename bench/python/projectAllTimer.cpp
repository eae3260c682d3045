// The C++ side of bench/python_bench.py: builds the engine over the points of a raw file (float64
// x, y pairs) and projects every point with projectAll (three steps, all cores), as a C++ program
// would; prints the fastest of REPEATS runs in seconds, the build and projectAll apart and together.
//
//   orrelin_project_all_timer POINTS.f64 WIDTH [REPEATS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/mlsEngine.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s POINTS.f64 WIDTH [REPEATS]\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<Point2D> points;
  double xy[2];
  while (std::fread(xy, sizeof(double), 2, in) == 2) points.emplace_back(xy[0], xy[1]);
  std::fclose(in);
  const double width = std::atof(argv[2]);
  const int repeats = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;

  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  double best = std::numeric_limits<double>::infinity(), bestBuild = best, bestProject = best;
  std::size_t stable = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    const mls::MlsEngine engine(points, mls::Kernel::gaussian(), mls::WidthRule::fixed(width));
    const auto built = Clock::now();
    std::vector<mls::Projection> out;
    engine.projectAll(out, mls::ProjectionRule{});
    const auto done = Clock::now();
    bestBuild = std::min(bestBuild, seconds(start, built));
    bestProject = std::min(bestProject, seconds(built, done));
    best = std::min(best, seconds(start, done));
    stable = std::count_if(out.begin(), out.end(), [](const mls::Projection& p) { return p.fit.diagnostics.stable; });
  }
  std::printf("points %zu build %.6f project %.6f total %.6f stable %zu\n", points.size(), bestBuild, bestProject, best,
              stable);
  return 0;
}

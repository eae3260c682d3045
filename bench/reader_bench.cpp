// Reading the point file: the straightforward loop of Point2D::read (fscanf " %f %f ") against the
// fast reader, for 10^5, 10^6 and 10^7 points, in the "%f %f" lines the program writes and in lines
// with more digits and exponents. Times are wall-clock (the parallel reader runs two threads). The fast
// readers report x_fscanf, how many times faster they read the same file than the loop did before them,
// and x_fscanf_cpu, the same ratio of the processor time of all threads, which other load on the
// machine disturbs less.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "points/pointParser.h"

namespace {

enum Format { kPlain = 0, kDigits = 1 };

// A temporary point file, written once per size and format and removed at exit.
struct PointFile {
  std::string path;
  std::size_t points = 0;
  ~PointFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

const PointFile& pointFile(int count, int format) {
  static std::map<std::pair<int, int>, PointFile> files;
  PointFile& file = files[{count, format}];
  if (!file.path.empty()) return file;
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orrelin-points-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return file;
  std::FILE* out = fdopen(fd, "w");
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  std::uniform_int_distribution<int> magnitude(-20, 20);
  for (int i = 0; i < count; ++i) {
    const double x = coordinate(rng);
    const double y = coordinate(rng);
    if (format == kPlain) {
      std::fprintf(out, "%f %f\n", x, y);
    } else {
      std::fprintf(out, "%.9g\t%.8e\n", x * std::pow(10.0, magnitude(rng)), y * std::pow(10.0, magnitude(rng)));
    }
  }
  std::fclose(out);
  file.path = pattern;
  file.points = static_cast<std::size_t>(count);
  return file;
}

// Wall-clock and processor seconds per read of the fscanf loop, by size and format, for the ratios.
struct Seconds {
  double wall = 0.0;
  double cpu = 0.0;
};
std::map<std::pair<int, int>, Seconds>& loopSeconds() {
  static std::map<std::pair<int, int>, Seconds> seconds;
  return seconds;
}

using Clock = std::chrono::steady_clock;

// Runs read(path, points) in the timed loop, checks that every point was read and reports the rate.
template <typename Read>
void runReader(benchmark::State& state, Read read, bool isLoop) {
  const int count = static_cast<int>(state.range(0));
  const int format = static_cast<int>(state.range(1));
  const PointFile& file = pointFile(count, format);
  if (file.path.empty()) {
    state.SkipWithError("cannot write the point file");
    return;
  }
  Seconds total;
  for (auto _ : state) {
    std::vector<Point2D> points;
    const Clock::time_point start = Clock::now();
    const std::clock_t startCpu = std::clock();
    read(file.path.c_str(), points);
    total.cpu += static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
    total.wall += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(points.data());
    if (points.size() != file.points) {
      state.SkipWithError("wrong number of points");
      return;
    }
  }
  const double reads = static_cast<double>(state.iterations());
  const Seconds perRead{total.wall / reads, total.cpu / reads};
  state.SetItemsProcessed(state.iterations() * count);
  if (isLoop) {
    loopSeconds()[{count, format}] = perRead;
  } else if (auto found = loopSeconds().find({count, format}); found != loopSeconds().end()) {
    state.counters["x_fscanf"] = found->second.wall / perRead.wall;
    if (perRead.cpu > 0) state.counters["x_fscanf_cpu"] = found->second.cpu / perRead.cpu;
  }
}

void BM_FscanfLoop(benchmark::State& state) {
  runReader(
      state,
      [](const char* path, std::vector<Point2D>& points) {
        std::FILE* file = std::fopen(path, "r");
        Point2D p;
        while (p.read(file)) points.push_back(p);
        std::fclose(file);
      },
      true);
}

// The stream reader: blocks of the file through one buffer, each scanned by range(2) threads.
void BM_ReadPointStream(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(2));
  runReader(
      state,
      [threads](const char* path, std::vector<Point2D>& points) {
        std::FILE* file = std::fopen(path, "r");
        readPointStream(file, points, threads);
        std::fclose(file);
      },
      false);
}

// The whole file read into memory, then scanned by range(2) threads.
void BM_ReadWholeFile(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(2));
  runReader(
      state,
      [threads](const char* path, std::vector<Point2D>& points) {
        std::FILE* file = std::fopen(path, "r");
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::rewind(file);
        std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
        const std::size_t got = std::fread(text.get(), 1, static_cast<std::size_t>(size > 0 ? size : 0), file);
        std::fclose(file);
        parsePointTextParallel(text.get(), text.get() + got, points, threads);
      },
      false);
}

// Each size and format: the loop first, so that the fast readers after it find its time.
void readerArgs(benchmark::internal::Benchmark* b, bool withThreads) {
  for (int count : {100000, 1000000, 10000000}) {
    for (int format : {kPlain, kDigits}) {
      if (withThreads) {
        b->Args({count, format, 1});
        b->Args({count, format, 2});
      } else {
        b->Args({count, format});
      }
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FscanfLoop)->Apply([](benchmark::internal::Benchmark* b) { readerArgs(b, false); });
BENCHMARK(BM_ReadPointStream)->Apply([](benchmark::internal::Benchmark* b) { readerArgs(b, true); });
BENCHMARK(BM_ReadWholeFile)->Apply([](benchmark::internal::Benchmark* b) { readerArgs(b, true); });

}  // namespace

// Resident memory of the loaded viewer against the raw point data (16 bytes per point).
//
// Usage: orrelin_viewer_memory [point-count [point-file]]   (default 10000000 points)
//
// Writes a seeded random point file of that many points (to point-file, or to a temporary file that
// is removed afterwards), opens the window host with nothing to show and draws a frame, so that the
// GL driver is up, and takes that as the baseline. Then it does what the program does at start-up:
// reads the file with Point2DList::readText, normalises the points, puts them in the order of the
// index the panel shares (app/pointOrder.h) and builds the MenuFitViewer;
// it shows the line, the quadratic and 50 projections and draws frames until the ring layer is
// complete (the first also builds the engine's neighbour index for the fits), then one more. It reports VmRSS and VmHWM
// from /proc/self/status above the baseline. Needs an X display (Xvfb will do).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "app/fitViewer.h"
#include "app/pointOrder.h"
#include "frame/frameHost.h"

namespace {

// A "Vm...:" line of /proc/self/status in bytes, -1 when it cannot be read.
long long statusBytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long long kilobytes = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kilobytes = std::atoll(line + length + 1);
      break;
    }
  }
  std::fclose(status);
  return kilobytes < 0 ? -1 : kilobytes * 1024;
}

// Starts a new peak: VmHWM becomes the current VmRSS. False where the kernel does not allow it.
bool resetPeak() {
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (!clear) return false;
  const bool written = std::fputs("5", clear) >= 0;
  return std::fclose(clear) == 0 && written;
}

// The points go straight to the file, so that writing it leaves nothing resident behind.
bool writePointFile(const char* name, long long count) {
  std::FILE* file = std::fopen(name, "w");
  if (!file) return false;
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long long i = 0; i < count; ++i) {
    const double x = unit(rng);
    std::fprintf(file, "%f %f\n", x, unit(rng));
  }
  return std::fclose(file) == 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double megabytes(long long bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  const long long count = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
  if (count <= 0) {
    std::fprintf(stderr, "usage: %s [point-count [point-file]]\n", argv[0]);
    return 1;
  }
  std::string fileName;
  bool temporary = false;
  if (argc > 2) {
    fileName = argv[2];
  } else {
    char pattern[] = "/tmp/orrelin-memory-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      std::perror("mkstemp");
      return 1;
    }
    close(fd);
    fileName = pattern;
    temporary = true;
  }
  auto start = std::chrono::steady_clock::now();
  if (!writePointFile(fileName.c_str(), count)) {
    std::fprintf(stderr, "Couldn't write %s\n", fileName.c_str());
    return 1;
  }
  std::printf("wrote %lld points to %s in %.1f s\n", count, fileName.c_str(), seconds(start));

  framebench::ProxyRoot root;
  framebench::openWindow(root);
  framebench::drawFrame();
  const long long baseline = statusBytes("VmRSS");
  const bool peakReset = resetPeak();

  start = std::chrono::steady_clock::now();
  Point2DList points;
  if (!points.readText(fileName.c_str())) {
    std::fprintf(stderr, "Couldn't open %s for reading\n", fileName.c_str());
    return 1;
  }
  normalisePoints(points);
  const long long readPeak = statusBytes("VmHWM");
  const auto index = orderForQueries(points);
  MenuFitViewer viewer(&points);
  viewer.fitView->sharePointIndex(index);
  std::printf("read %d points and built the viewer in %.1f s\n", points.size(), seconds(start));
  const long long loadedRss = statusBytes("VmRSS");
  viewer.menuCommand(FitViewer::QUADRATIC_COMMAND, 1);
  viewer.menuCommand(FitViewer::PROJECTIONS_COMMAND, 50);
  root.show(&viewer);
  // Frames until the ring layer is complete (it builds over several), then one from the kept layer.
  start = std::chrono::steady_clock::now();
  int frames = 0;
  do {
    framebench::drawFrame();
    frames++;
  } while (!viewer.fitView->ringLayer().complete());
  std::printf("frames until every ring is shown (the engine built on the first): %d in %.3f s\n", frames,
              seconds(start));
  start = std::chrono::steady_clock::now();
  framebench::drawFrame();
  std::printf("next frame (kept rings, kept fits): %.3f s\n", seconds(start));
  if (temporary) std::remove(fileName.c_str());

  const long long rss = statusBytes("VmRSS"), peak = statusBytes("VmHWM");
  const double raw = 16.0 * static_cast<double>(points.size());
  std::printf("baseline VmRSS (window and GL up, nothing loaded): %.1f MiB\n", megabytes(baseline));
  std::printf("raw point data (16 bytes per point): %.1f MiB\n", megabytes(static_cast<long long>(raw)));
  std::printf("VmHWM above baseline after reading and normalising: %.1f MiB (%.2f x raw)\n",
              megabytes(readPeak - baseline), (readPeak - baseline) / raw);
  std::printf("VmRSS above baseline after loading: %.1f MiB (%.2f x raw)\n", megabytes(loadedRss - baseline),
              (loadedRss - baseline) / raw);
  std::printf("VmRSS above baseline after the frames: %.1f MiB (%.2f x raw)\n", megabytes(rss - baseline),
              (rss - baseline) / raw);
  if (peakReset)
    std::printf("VmHWM above baseline (peak since the baseline): %.1f MiB (%.2f x raw)\n", megabytes(peak - baseline),
                (peak - baseline) / raw);
  else
    std::printf("VmHWM (peak since start, could not be reset): %.1f MiB\n", megabytes(peak));
  std::fflush(stdout);
  // The window host's objects live until the process ends, as in the program.
  std::_Exit(0);
}

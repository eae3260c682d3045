/*
 * Times start-up by running the program's own executable again and reading one line of text back
 * through a pipe. measureStartup writes the point files and has runChild fork and exec a child for
 * each run; in that new process runStartupChildIfAsked leads into startupChild. The child prints
 * clock readings, not durations, and the parent subtracts the moment it noted before the fork. A
 * main that uses this must therefore call runStartupChildIfAsked before measureStartup.
 */
#include "frame/startup.h"

#include <GL/freeglut.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "points/point2DList.h"
#include "app/model/normalise.h"
#include "app/fitViewer.h"
#include "app/pointOrder.h"
#include "window/display.h"

namespace framebench {
namespace {

// On Linux the steady clock counts from one origin for all processes, so a reading printed by the
// child can be compared with one taken by the parent.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The viewer, counting the frames it draws.
class CountingViewer : public MenuFitViewer {
 public:
  using MenuFitViewer::MenuFitViewer;
  void draw() override {
    MenuFitViewer::draw();
    frames++;
  }
  int frames = 0;
};

[[noreturn]] void startupChild(const char* file) {
  static Point2DList points;
  if (!points.readText(file)) {
    std::fprintf(stderr, "Couldn't open %s for reading\n", file);
    std::_Exit(1);
  }
  // The index is made from the coordinates as they stand, so normalising comes first.
  normalisePoints(points);
  const auto index = orderForQueries(points);  // as the program does
  auto* viewer = new CountingViewer(&points);
  viewer->fitView->sharePointIndex(index);
  DisplayWindow::init(500, 500, viewer, "Orrelin");
  // The event loop as glutMainLoop runs it, watched after every pass.
  double first = -1.0, previous = 0.0, longest = 0.0;
  int seen = 0;
  const double giveUp = now() + 600.0;
  while (now() < giveUp) {
    glutMainLoopEvent();
    DisplayWindow::idle();
    if (viewer->frames == seen) continue;
    // Waits until GL has finished the frame, so that t includes the rendering and not just the
    // issuing of commands.
    glFinish();
    const double t = now();
    seen = viewer->frames;
    if (first < 0) {
      first = t;
    } else {
      // Measured from one noticed frame to the next, idle work included: frames at 10.0, 10.3 and
      // 10.4 give 0.3. It stays 0 when the first frame is already complete.
      longest = std::max(longest, t - previous);
    }
    previous = t;
    const RingLayer& layer = viewer->fitView->ringLayer();
    if (layer.complete()) {
      // runChild parses this line with the same wording and field order, so the two formats must
      // change together.
      std::printf("startup first %.6f complete %.6f longest %.6f frames %d stamps %d undecided %zu\n", first, t,
                  longest, seen, layer.lastBuiltFromStamps() ? 1 : 0, layer.lastUndecidedRings());
      // _Exit does not flush stdio, and stdout is a pipe here, so without this the line would be
      // lost.
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  std::_Exit(2);
}

struct Startup {
  bool ok = false;
  double first = 0.0, complete = 0.0, longest = 0.0;  // seconds from the start of the process
  int frames = 0, stamps = 0;
  std::size_t undecided = 0;
};

Startup runChild(const char* self, const std::string& file) {
  Startup result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  // Taken before the fork, so that creating the process and loading the program count too.
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(self, self, "--startup-child", file.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _Exit leaves the stdio buffers copied from the parent
    // unwritten, which would otherwise appear twice.
    std::_Exit(127);
  }
  // While the parent holds a write end, the read loop below never sees end of file.
  close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  const std::size_t at = output.find("startup ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return result;
  double first = 0, complete = 0;
  if (std::sscanf(output.c_str() + at, "startup first %lf complete %lf longest %lf frames %d stamps %d undecided %zu",
                  &first, &complete, &result.longest, &result.frames, &result.stamps, &result.undecided) != 6)
    return result;
  // With start 100.0, a first frame at 100.4 becomes 0.4 s. The longest frame is already a
  // duration and needs no shift.
  result.first = first - start;
  result.complete = complete - start;
  result.ok = true;
  return result;
}

bool writePointFile(const std::string& name, long count) {
  std::FILE* file = std::fopen(name.c_str(), "w");
  if (!file) return false;
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long i = 0; i < count; ++i) {
    // Drawn in its own statement because the evaluation order of function arguments is
    // unspecified.
    const double x = unit(rng);
    std::fprintf(file, "%f %f\n", x, unit(rng));
  }
  return std::fclose(file) == 0;
}

}  // namespace

void runStartupChildIfAsked(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0) startupChild(argv[2]);
}

void measureStartup(const char* self, const std::vector<long>& counts, int runs, std::FILE* out) {
  // The program as a file, whatever argv[0] says.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    self = path;
  }
  char pattern[] = "/tmp/orrelin-startup-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return;
  }
  const std::string directory = pattern;
  std::vector<Startup> fastest(counts.size());
  std::fprintf(out, "\nStart-up: program start to first frame and to first complete frame (file read included)\n");
  std::fprintf(out, "%10s %4s %12s %12s %16s %7s %8s\n", "points", "run", "first ms", "complete ms", "longest frame ms",
               "frames", "GL rings");
  for (std::size_t c = 0; c < counts.size(); c++) {
    const std::string file = directory + "/points-" + std::to_string(counts[c]) + ".txt";
    if (!writePointFile(file, counts[c])) {
      std::fprintf(out, "could not write %s\n", file.c_str());
      continue;
    }
    for (int run = 0; run < runs; run++) {
      const Startup s = runChild(self, file);
      if (!s.ok) {
        std::fprintf(out, "%10ld %4d  failed\n", counts[c], run);
        continue;
      }
      std::fprintf(out, "%10ld %4d %12.1f %12.1f %16.1f %7d %8zu%s\n", counts[c], run, 1e3 * s.first, 1e3 * s.complete,
                   1e3 * s.longest, s.frames, s.undecided, s.stamps ? "" : " (every ring)");
      std::fflush(out);
      // The whole record of the run with the earliest complete frame is kept, so its three times
      // belong together.
      if (!fastest[c].ok || s.complete < fastest[c].complete) fastest[c] = s;
    }
    std::remove(file.c_str());
  }
  rmdir(directory.c_str());

  if (counts.empty() || !fastest[0].ok) return;
  const Startup& base = fastest[0];
  std::fprintf(out,
               "\nStart-up against %ld points (fastest run of each; complete / complete, first / complete, longest "
               "frame while building / complete)\n",
               counts[0]);
  std::fprintf(out, "%10s %12s %14s %16s\n", "points", "complete x", "window up x", "longest frame x");
  for (std::size_t c = 0; c < counts.size(); c++) {
    if (!fastest[c].ok) continue;
    // All three columns share one divisor: against a base of 0.5 s, a run complete at 2.0 s with
    // its first frame at 0.2 s prints 4.00 and 0.40.
    std::fprintf(out, "%10ld %12.2f %14.2f %16.2f\n", counts[c], fastest[c].complete / base.complete,
                 fastest[c].first / base.complete, fastest[c].longest / base.complete);
  }
  std::fflush(out);
}

}  // namespace framebench

#pragma once
// Drives the built orrelin program as a person would: the program runs as a child process in the X
// server named by DISPLAY, with its standard streams on pipes; xdotool moves the pointer, presses
// buttons and keys and works the popup menu; xwd takes screenshots that an independent decoder reads.
//
// Positions: the program's viewables count pixels from the bottom-left corner of the window, y up
// ("framework" positions); X counts rows from the top. The window is moved to the screen's top-left
// corner, so window and screen positions agree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "points/point2DList.h"
#include "app/model/normalise.h"
#include "app/model/weightedFit.h"
#include "support/files.h"
#include "support/decoded.h"

// Last: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace e2e {

using Colour = std::array<int, 3>;
using Image = testsupport::DecodedImage;
using Clock = std::chrono::steady_clock;

// Bound of every wait for the program; generous for the sanitizer build.
constexpr double WAIT_SECONDS = 20.0;

constexpr int SIZE = 500;  // the window at start
// The root's bands at 500 x 500 (x, y, width, height, framework pixels): slider at the bottom, weight
// graph above it, fit panel on top; each inset by 2 pixels in its slot.
constexpr int SLIDER[4] = {2, 2, 496, 21};
constexpr int GRAPH[4] = {2, 27, 496, 46};
constexpr int PANEL[4] = {2, 77, 496, 421};

// Weight parameters at start: the slider's 0.125 divided by 5.
inline WeightParams startParams() {
  WeightParams params;
  params.width = 0.125f / 5;
  params.weightType = 0;
  return params;
}

// --- Waiting ------------------------------------------------------------------------------------------

inline bool waitUntil(const std::function<bool()>& done, double seconds = WAIT_SECONDS, int pauseMs = 50) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

// --- Shell commands -----------------------------------------------------------------------------------

// Output of a shell command (bounded in time by the caller's `timeout`).
inline std::string commandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// Runs xdotool with the given arguments; true when it succeeded.
inline bool xdotool(const std::string& arguments) {
  return std::system(("timeout 20 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// An X server with no clients left resets and refuses connections for a moment; one connection held
// for the life of the test process keeps it steady between the programs the tests start.
inline bool holdXConnection() {
  static ::Display* held = nullptr;
  for (int attempt = 0; !held && attempt < 50; ++attempt) {
    held = XOpenDisplay(nullptr);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return held != nullptr;
}

// Ids of the mapped top-level windows whose whole name is `name` (a regular expression).
inline std::set<std::string> visibleWindows(const std::string& name) {
  std::istringstream lines(
      commandOutput("timeout 20 xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
  std::set<std::string> ids;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.insert(line);
  return ids;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry windowGeometry(const std::string& id) {
  std::istringstream lines(commandOutput("timeout 20 xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
  Geometry g;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// Screenshot of window `id` through xwd, decoded by the independent reader; empty on failure.
inline Image screenshot(const std::string& id, const std::string& directory) {
  const std::string file = directory + "/screen.ppm";
  const std::string command = "timeout 20 xwd -silent -id " + id + " 2>/dev/null | xwdtopnm > " + file + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  Image image = testsupport::decodeImageFile(file);
  std::filesystem::remove(file);
  return image;
}

// --- Pixels -------------------------------------------------------------------------------------------

// Pixel of a window image that holds the framework position (x, y); black outside the image.
inline Colour pixel(const Image& image, double x, double y) {
  const int column = static_cast<int>(std::floor(x));
  const int row = image.height - 1 - static_cast<int>(std::floor(y));
  if (column < 0 || row < 0 || column >= image.width || row >= image.height) return {0, 0, 0};
  const unsigned char* p = image.at(column, row);
  return {p[0], p[1], p[2]};
}

inline bool near(const Colour& a, const Colour& b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  return true;
}

constexpr Colour WHITE = {255, 255, 255}, BLACK = {0, 0, 0}, RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255},
                 GREY = {127, 127, 127};

inline bool isDark(const Colour& c) { return c[0] < 100 && c[1] < 100 && c[2] < 100; }
inline bool isBlack(const Colour& c) { return near(c, BLACK, 40); }
inline bool isRed(const Colour& c) { return near(c, RED, 40); }
inline bool isGreen(const Colour& c) { return near(c, GREEN, 40); }
inline bool isBlue(const Colour& c) { return near(c, BLUE, 40); }
inline bool isGrey(const Colour& c) { return near(c, GREY, 3); }
inline bool isWhite(const Colour& c) { return near(c, WHITE, 15); }

// Number of pixels of the framework rectangle (x, y, width, height) that satisfy `test`.
inline int countIn(const Image& image, const int rect[4], const std::function<bool(const Colour&)>& test) {
  int count = 0;
  for (int y = rect[1]; y < rect[1] + rect[3]; ++y)
    for (int x = rect[0]; x < rect[0] + rect[2]; ++x) count += test(pixel(image, x + 0.5, y + 0.5));
  return count;
}

// --- The panel's world square -------------------------------------------------------------------------

// World square [0, 1]^2 onto the largest square centred in the panel rectangle.
inline Point2D toScreen(Point2D p, const int panel[4] = PANEL) {
  const float s = static_cast<float>(std::min(panel[2], panel[3]));
  const Point2D offset(panel[0] + panel[2] / 2 - s / 2, panel[1] + panel[3] / 2 - s / 2);
  return p * s + offset;
}

inline Point2D toWorld(Point2D p, const int panel[4] = PANEL) {
  const float s = static_cast<float>(std::min(panel[2], panel[3]));
  const Point2D offset(panel[0] + panel[2] / 2 - s / 2, panel[1] + panel[3] / 2 - s / 2);
  return (p - offset) * (1.0 / s);
}

inline double distance(Point2D a, Point2D b) { return (a - b).length(); }

// --- The weight graph ---------------------------------------------------------------------------------

// Framework height of the graph's curve at plot abscissa t (from -1 to 1).
inline double curveHeight(double t, const WeightParams& params) {
  return weightCurve(t, const_cast<WeightParams*>(&params)) * (GRAPH[3] - 2) + GRAPH[1] + 1;
}

// The column of the graph's rectangle that plots abscissa t.
inline double graphColumn(double t) { return (t + 1) / 2 * (GRAPH[2] - 2) + GRAPH[0] + 1; }

// Highest dark pixel of a graph column (framework y), -1 when the column has none.
inline int curveTop(const Image& image, int column) {
  for (int y = GRAPH[1] + GRAPH[3] - 1; y >= GRAPH[1]; --y)
    if (isDark(pixel(image, column + 0.5, y + 0.5))) return y;
  return -1;
}

// Columns of the graph whose curve is not where the weight function puts it, allowing for the width
// of the line: every column's top dark pixel lies within 2 pixels of the curve's range over the
// neighbouring columns. Reports the first offence in `why`.
inline int graphMismatches(const Image& image, const WeightParams& params, std::string* why = nullptr) {
  int bad = 0;
  for (int column = GRAPH[0] + 3; column < GRAPH[0] + GRAPH[2] - 3; ++column) {
    double low = 1e9, high = -1e9;
    for (double c = column - 1.5; c <= column + 2.5; c += 0.05) {
      const double t = (c - GRAPH[0] - 1) / (GRAPH[2] - 2) * 2 - 1;
      const double h = std::min(curveHeight(t, params), GRAPH[1] + GRAPH[3] - 1.0);
      low = std::min(low, h), high = std::max(high, h);
    }
    const int top = curveTop(image, column);
    if (top < low - 2 || top > high + 2) {
      if (!bad && why)
        *why = "column " + std::to_string(column) + ": curve top at " + std::to_string(top) + ", expected " +
               std::to_string(low) + " to " + std::to_string(high);
      ++bad;
    }
  }
  return bad;
}

// Centre column of the slider's knob (the 10 x 10 square over the track), -1 when there is none.
inline double knobColumn(const Image& image) {
  const double row = SLIDER[1] + SLIDER[3] / 2 - 4 + 0.5;  // inside the knob, clear of the track
  int sum = 0, count = 0;
  for (int x = SLIDER[0]; x < SLIDER[0] + SLIDER[2]; ++x) {
    if (isDark(pixel(image, x + 0.5, row))) sum += x, ++count;
  }
  return count ? static_cast<double>(sum) / count + 0.5 : -1.0;
}

// Centre of the red pixels within `radius` of the framework position `around`; (-1, -1) when none.
inline Point2D redCentre(const Image& image, Point2D around, int radius = 12) {
  Point2D sum(0, 0);
  int count = 0;
  for (int y = static_cast<int>(around.y) - radius; y <= static_cast<int>(around.y) + radius; ++y)
    for (int x = static_cast<int>(around.x) - radius; x <= static_cast<int>(around.x) + radius; ++x)
      if (isRed(pixel(image, x + 0.5, y + 0.5))) sum += Point2D(x + 0.5, y + 0.5), ++count;
  return count ? sum * (1.0 / count) : Point2D(-1, -1);
}

// --- The program --------------------------------------------------------------------------------------

// orrelin as a child process with its standard input, output and error on pipes.
class Program {
 public:
  struct Options {
    std::string workingDirectory;  // empty: this process's
    long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes, -1 for none; SIGXFSZ is ignored then
  };

  Program(const std::vector<std::string>& arguments, const Options& options) {
    std::vector<std::string> argv = {ORRELIN_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The program keeps its objects until it exits: leaks are not its faults to report.
    std::string asan = "detect_leaks=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
      if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
      if (options.fileSizeLimit >= 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]);
    input = in[1], output = out[0], errors = err[0];
    fcntl(output, F_SETFL, O_NONBLOCK);
    fcntl(errors, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);  // writing to a program that has ended must not end the tests
  }

  ~Program() {
    if (running()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {input, output, errors})
      if (fd >= 0) close(fd);
    // Its windows go with its connection; the next test must not find them.
    if (!window.empty()) waitUntil([&] { return visibleWindows("Orrelin").count(window) == 0; }, 5.0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid > 0; }
  pid_t processId() const { return pid; }

  // Waits until standard output holds `text`; false when the program ends or the time is up first.
  bool waitFor(const std::string& text, double seconds = WAIT_SECONDS) {
    return waitForOutput([&] { return printed.find(text) != std::string::npos; }, seconds);
  }
  // Waits until standard output holds `text` `count` times.
  bool waitForCount(const std::string& text, int count, double seconds = WAIT_SECONDS) {
    return waitForOutput([&] { return occurrences(text) >= count; }, seconds);
  }
  // Waits until standard output holds the complete line `line`.
  bool waitForLine(const std::string& line, double seconds = WAIT_SECONDS) {
    return waitForOutput([&] { return ("\n" + printed).find("\n" + line + "\n") != std::string::npos; }, seconds);
  }
  // Standard output after the first line `line` (empty when there is no such line).
  std::string outputAfter(const std::string& line) const {
    const std::size_t at = ("\n" + printed).find("\n" + line + "\n");
    return at == std::string::npos ? "" : printed.substr(at + line.size() + 1);
  }
  int occurrences(const std::string& text) const {
    int n = 0;
    for (std::size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) ++n;
    return n;
  }

  void send(const std::string& text) {
    ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    close(input);
    input = -1;
  }

  // Exit status (128 + signal for a signal), or -1 when it has not ended within the time.
  int exitStatus(double seconds = WAIT_SECONDS) {
    waitForOutput([] { return false; }, seconds);
    if (running()) return -1;
    collect();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() {
    if (pid <= 0 || ended) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return !ended;
  }
  // Reads what the program has printed so far.
  void collect() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0) printed.append(buffer, n);
    while ((n = read(errors, buffer, sizeof buffer)) > 0) errorText.append(buffer, n);
  }

  const std::string& out() const { return printed; }
  const std::string& err() const { return errorText; }

  // Waits until `done` holds, reading the output meanwhile; false when the program ends or the time
  // is up first.
  bool waitForOutput(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      collect();
      if (done()) return true;
      if (!running()) {
        collect();
        return done();
      }
      if (Clock::now() > deadline) return false;
      pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
      poll(fds, 2, 20);
    }
  }

  std::string window;  // X id of its main window, once found

 private:
  pid_t pid = -1;
  int input = -1, output = -1, errors = -1;
  int status = 0;
  bool ended = false;
  std::string printed, errorText;
};

// --- The fixture --------------------------------------------------------------------------------------

// A point file written into a fresh directory, the program started on it with that directory as its
// working directory, and the means to drive it. The points: an arch of 21 points on y = 1.5 x^2 and
// three points apart on the other side, which bring the centroid (where the probe starts) close
// enough to the arch for one nearest point and a clearly curved local fit.
class OrrelinTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(holdXConnection()) << "these tests need an X server (DISPLAY)";
    std::string text;
    for (int i = 0; i <= 20; ++i) {
      const double x = -1.0 + 0.1 * i;
      char line[64];
      std::snprintf(line, sizeof line, "%.2f %.4f\n", x, 1.5 * x * x);
      text += line;
    }
    text += "-0.4 -1.5\n0 -1.5\n0.4 -1.5\n";
    testsupport::writeFile(pointFile(), text);
    ASSERT_EQ(points.readText(pointFile().c_str()), 1);
    ASSERT_EQ(points.size(), 24);
    normalisePoints(points);
  }

  std::string pointFile() const { return dir.file("points.txt"); }

  // Starts the program with `arguments` and waits for its window at its full size, moved to the
  // screen's top-left corner and showing its first frame.
  void start(const std::vector<std::string>& arguments, Program::Options options = {}) {
    if (options.workingDirectory.empty()) options.workingDirectory = dir.path();
    const std::set<std::string> before = visibleWindows("Orrelin");
    program = std::make_unique<Program>(arguments, options);
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(program->waitForLine("500 500")) << program->out() << program->err();
    std::string id;
    ASSERT_TRUE(waitUntil([&] {
      for (const std::string& w : visibleWindows("Orrelin"))
        if (!before.count(w)) id = w;
      return !id.empty();
    }));
    program->window = id;
    ASSERT_TRUE(xdotool("windowmove --sync " + id + " 0 0"));
    const Geometry g = windowGeometry(id);
    ASSERT_EQ(g.x, 0);
    ASSERT_EQ(g.y, 0);
    ASSERT_EQ(g.width, SIZE);
    ASSERT_EQ(g.height, SIZE);
    // A passive motion inside attaches the popup menu to the right button.
    hover(40, 460);
    ASSERT_TRUE(waitForScreen([](const Image& image) { return isRed(pixel(image, 250.5, 287.5)); }))
        << "the first frame shows the probe";
  }

  // Moves the pointer to the framework position (x, y) of the window, arriving with a passive motion.
  void hover(int x, int y) {
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(x + 1) + " " + std::to_string(SIZE - y + 1) +
                        " mousemove --sync " + std::to_string(x) + " " + std::to_string(SIZE - y)));
  }

  // Drags with the left button from framework position `from` to `to` in `steps` motions.
  void drag(Point2D from, Point2D to, int steps = 12) {
    hover(static_cast<int>(from.x), static_cast<int>(from.y));
    std::string command = "mousedown 1 sleep 0.05";
    for (int i = 1; i <= steps; ++i) {
      const Point2D p = from + (to - from) * (static_cast<double>(i) / steps);
      command += " mousemove " + std::to_string(std::lround(p.x)) + " " + std::to_string(SIZE - std::lround(p.y)) +
                 " sleep 0.03";
    }
    ASSERT_TRUE(xdotool(command + " mouseup 1"));
  }

  Image shot() { return screenshot(program->window, scratch.path()); }

  // Takes screenshots until one satisfies `test`; `last` receives the final one.
  bool waitForScreen(const std::function<bool(const Image&)>& test, Image* last = nullptr) {
    Image image;
    const bool ok = waitUntil(
        [&] {
          image = shot();
          return image.ok() && test(image);
        },
        WAIT_SECONDS, 100);
    if (last) *last = image;
    return ok;
  }

  // Chooses a popup entry: opens the popup with a right click at the framework position `open`,
  // hovers over the sub-menu entries of `path` (entry indices from the top) and clicks its last entry.
  // By default the popup opens at the window's right edge, so that every entry lies beside the window:
  // the entry is chosen at the press, and the release goes to whatever is under the pointer then.
  // With `releaseLater` the button is released only after the popup has closed.
  void choose(const std::vector<int>& path, Point2D open = Point2D(SIZE - 10, 440), bool releaseLater = false) {
    ASSERT_TRUE(waitUntil([] { return visibleWindows("freeglut menu").empty(); })) << "a popup is still open";
    hover(static_cast<int>(open.x), static_cast<int>(open.y));
    ASSERT_TRUE(xdotool("click 3"));
    std::set<std::string> known;
    for (std::size_t level = 0; level < path.size(); ++level) {
      std::string menu;
      ASSERT_TRUE(waitUntil([&] {
        for (const std::string& w : visibleWindows("freeglut menu"))
          if (!known.count(w)) menu = w;
        return !menu.empty();
      })) << "menu level "
          << level << " did not open";
      known.insert(menu);
      const Geometry g = windowGeometry(menu);
      ASSERT_GT(g.height, 2 + 25 * path[level]) << "menu level " << level << " is too short";
      const int x = g.x + g.width / 2, y = g.y + 2 + 25 * path[level] + 12;
      ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                          " sleep 0.1 mousemove --sync " + std::to_string(x + 1) + " " + std::to_string(y) +
                          " sleep 0.1"));
    }
    if (!releaseLater) {
      ASSERT_TRUE(xdotool("click 1"));
      return;
    }
    ASSERT_TRUE(xdotool("mousedown 1"));
    EXPECT_TRUE(waitUntil([] { return visibleWindows("freeglut menu").empty(); })) << "the popup stays open";
    ASSERT_TRUE(xdotool("mouseup 1"));
  }

  // Popup paths: entries of the popup, of the viewer's menu and of its sub-menus.
  static constexpr int MAIN_MENU = 0, FRAME_RATE = 1, SNAPSHOT = 2, VIDEO = 3, QUIT = 4;
  static constexpr int LINE = 0, QUADRATIC = 1, PROJECTIONS = 2, WEIGHT_TYPE = 3;
  static constexpr int ON = 0, OFF = 1;

  testsupport::TempDir dir;      // the point file; the program's working directory
  testsupport::TempDir scratch;  // screenshots
  Point2DList points;            // the file's points as the program normalises them
  std::unique_ptr<Program> program;
};

}  // namespace e2e

#pragma once
// Helpers for the viewable tests: a viewable that records what reaches it, an injectable clock, a
// GLUT window with a GL context for the tests that draw and read pixels back, and a point set.

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "points/point2DList.h"
#include "support/files.h"
#include "util/clock.h"
#include "viewables/viewable.h"

namespace viewtest {

using Rect = std::array<int, 4>;

// Logs every operation that reaches it as text, e.g. "press 0 250 200". Optionally fills its rectangle
// with a solid colour when drawn.
class RecordingViewable : public Viewable {
 public:
  void setViewport(const int rect[4]) override {
    storeViewport(rect);
    viewports.push_back({rect[0], rect[1], rect[2], rect[3]});
  }
  void draw() override {
    ++draws;
    if (!fill) return;
    // Bounded by the scissor box the composite sets around the child's frame.
    glViewport(x, y, width, height);
    glScissor(x, y, width, height);
    glClearColor(fillColour[0], fillColour[1], fillColour[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  int getMenu(int, int) override { return menuId; }
  void reset() override { log.push_back("reset"); }
  void idle(double seconds) override { log.push_back("idle " + std::to_string(seconds)); }
  void setFrameCount(int frames) override { log.push_back("frames " + std::to_string(frames)); }
  void setFrame(int frame, int frames) override {
    log.push_back("frame " + std::to_string(frame) + " " + std::to_string(frames));
  }
  void mousePress(int button, int px, int py) override { add("press", {button, px, py}); }
  void mouseRelease(int button, int pressX, int pressY, int px, int py) override {
    add("release", {button, pressX, pressY, px, py});
  }
  void doubleClick(int px, int py) override { add("double", {px, py}); }
  void drag(int pressX, int pressY, int px, int py) override { add("drag", {pressX, pressY, px, py}); }
  void passiveMotion(int px, int py) override { add("motion", {px, py}); }
  void keyboard(unsigned char key, int px, int py) override { add("key", {key, px, py}); }
  void special(int key, int px, int py) override { add("special", {key, px, py}); }
  int drawSelect(int, int) override { return selectResult; }
  int drawIdColours(int, int) override { return selectResult; }

  std::vector<std::string> log;
  std::vector<Rect> viewports;
  int draws = 0;
  int menuId = 0;
  int selectResult = 0;
  bool fill = false;
  float fillColour[3] = {0, 0, 0};

 private:
  void add(const char* what, std::initializer_list<int> values) {
    std::string s = what;
    for (int v : values) s += " " + std::to_string(v);
    log.push_back(s);
  }
};

// Installs a manual clock as currentTime for the lifetime of the object.
class ManualClock {
 public:
  ManualClock() {
    now = 0.0;
    saved = currentTime;
    currentTime = [] { return now; };
  }
  ~ManualClock() { currentTime = saved; }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  void set(double seconds) { now = seconds; }

 private:
  static inline double now = 0.0;
  ClockFunction saved;
};

constexpr int WINDOW_SIZE = 500;

// One hidden-in-practice GLUT window per test process (500 x 500, double-buffered RGBA with alpha and
// depth), made current. Drawing goes to the back buffer and is read back from there.
inline void useGlWindow() {
  static int window = 0;
  if (!window) {
    if (!glutGet(GLUT_INIT_STATE)) {
      int argc = 1;
      char arg0[] = "gui_tests";
      char* argv[] = {arg0, nullptr};
      glutInit(&argc, argv);
    }
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH);
    glutInitWindowSize(WINDOW_SIZE, WINDOW_SIZE);
    glutInitWindowPosition(0, 0);
    window = glutCreateWindow("viewable tests");
    // The tests draw on demand; GLUT insists on a display callback when it handles the window's events.
    glutDisplayFunc([] {});
  }
  glutSetWindow(window);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, WINDOW_SIZE, WINDOW_SIZE);
}

// Whether an X display is named: the tests that draw skip without one.
inline bool displayAvailable() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// The whole back buffer as RGBA bytes, rows from the bottom up.
inline std::vector<unsigned char> readWindow() {
  std::vector<unsigned char> pixels(4 * WINDOW_SIZE * WINDOW_SIZE);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, WINDOW_SIZE, WINDOW_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// count points at random angles around the circle of radius 0.4 about (0.5, 0.5), with normal noise
// of 0.01 in the radius: rings that pile up into a band whose edges are single rings' edges.
inline Point2DList noisyCircle(int count, unsigned seed) {
  std::mt19937 rng{seed};
  std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI);
  std::normal_distribution<double> noise(0.0, 0.01);
  Point2DList points;
  for (int i = 0; i < count; i++) {
    const double a = angle(rng), r = 0.4 + noise(rng);
    points.add({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
  }
  return points;
}

// The whole window as RGBA bytes, rows from the bottom up.
class Pixels {
 public:
  Pixels() : data(4 * WINDOW_SIZE * WINDOW_SIZE) {
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WINDOW_SIZE, WINDOW_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
  }
  std::array<int, 3> rgb(int px, int py) const {
    const unsigned char* p = &data[4 * (static_cast<std::size_t>(py) * WINDOW_SIZE + px)];
    return {p[0], p[1], p[2]};
  }

 private:
  std::vector<unsigned char> data;
};

inline std::string describe(const std::array<int, 3>& c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

// Whether pixel (px, py) has the expected colour, each channel within one step (GL may round 0.7 * 255
// either way).
inline ::testing::AssertionResult colourAt(const Pixels& pixels, int px, int py, const std::array<int, 3>& expected) {
  const std::array<int, 3> actual = pixels.rgb(px, py);
  for (int i = 0; i < 3; ++i)
    if (std::abs(actual[i] - expected[i]) > 1)
      return ::testing::AssertionFailure()
             << "pixel (" << px << ", " << py << ") is " << describe(actual) << ", expected " << describe(expected);
  return ::testing::AssertionSuccess();
}

constexpr std::array<int, 3> WHITE = {255, 255, 255};
constexpr std::array<int, 3> BLACK = {0, 0, 0};

// Clears the whole back buffer to a colour the viewables never use, so that untouched pixels show.
inline void clearToMarker() {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
constexpr std::array<int, 3> MARKER = {255, 0, 255};

// Where a frame puts a viewable: its viewport and, for a clipped frame, the scissor box.
struct Frame {
  int rect[4];
  bool scissor;
  int box[4];
};

// Draws `viewable` into the window cleared to clearToMarker's colour, as `frame` says, and reads the
// window back.
inline std::vector<unsigned char> renderFrame(Viewable& viewable, const Frame& frame) {
  clearToMarker();
  viewable.setViewport(frame.rect);
  if (frame.scissor) {
    glScissor(frame.box[0], frame.box[1], frame.box[2], frame.box[3]);
    glEnable(GL_SCISSOR_TEST);
  }
  viewable.draw();
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return readWindow();
}

}  // namespace viewtest

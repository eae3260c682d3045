#pragma once
// What the frame measurements share: seeded random point sets brought into the unit square as the
// program does at start-up, a root that stands in for whichever viewer is being measured (the window
// host takes one root for the life of the process), and the window host set up around it.

#include <GL/freeglut.h>

#include <random>

#include "points/point2DList.h"
#include "app/model/normalise.h"
#include "viewables/viewable.h"
#include "window/display.h"

namespace framebench {

constexpr int WINDOW_SIZE = 500;  // the viewer's window

// `count` uniformly random points, seeded, normalised in place like a loaded point file.
inline void addRandomPoints(Point2DList& points, int count) {
  std::mt19937 rng{0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < count; ++i) {
    const double x = unit(rng);
    points.add(Point2D(x, unit(rng)));
  }
  normalisePoints(points);
}

// Forwards layout and drawing to the viewer currently measured; draws nothing without one.
class ProxyRoot : public Viewable {
 public:
  void setViewport(const int rect[4]) override {
    storeViewport(rect);
    if (current) current->setViewport(rect);
  }
  void draw() override {
    if (current) current->draw();
  }
  // Lays `viewer` out over the whole window and makes it the one that frames draw.
  void show(Viewable* viewer) {
    current = viewer;
    layOut(WINDOW_SIZE, WINDOW_SIZE);
  }
  // Lays the viewer out over width x height pixels at the origin, as a window of that size would.
  void layOut(int width, int height) {
    const int rect[4] = {0, 0, width, height};
    setViewport(rect);
  }

  Viewable* current = nullptr;
};

// Opens the window host's 500 x 500 window around `root` (ends the process when there is no X display).
inline void openWindow(ProxyRoot& root) {
  // Created at its final size, so that no reshape has to be waited for before the first frame. GLUT
  // takes the initial size before it is initialised.
  glutInitWindowSize(WINDOW_SIZE, WINDOW_SIZE);
  DisplayWindow::init(WINDOW_SIZE, WINDOW_SIZE, &root, "Orrelin frames");
}

// One frame as the display callback draws it, finished before returning.
inline void drawFrame() {
  DisplayWindow::drawFrame(false);
  glFinish();
}

}  // namespace framebench

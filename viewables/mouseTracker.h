#pragma once
// Mouse state a viewable keeps between events: held buttons, the last press and pointer positions,
// the keyboard modifiers at the last press and the time of the last left click. Positions are in
// window pixels, bottom-left origin; times come from currentTime (util/clock.h).

#include "util/geometry.h"

class MouseTracker {
 public:
  // Records a press (state 0) or release (state 1) of GLUT button `button` at (x, y). Returns true
  // when this is a left release less than 0.5 s after the left release that began the series.
  bool update(int button, int state, int x, int y);
  // Displacement since the last known position; remembers (x, y) afterwards.
  Point2D motionDelta(int x, int y);

  int buttonDown[4] = {0, 0, 0, 0};  // left, middle, right, fourth button
  int pressX = -1, pressY = -1;      // position of the last press
  int lastX = -1, lastY = -1;        // last known pointer position
  double lastClickTime = -1.0;       // last left release that did not complete a double click
  double lastMotionTime = 0.0;       // time of the last motionDelta
  int shift = 0, ctrl = 0, alt = 0;  // modifiers held at the last press
};

// GLUT's modifier state (shift 1, ctrl 2, alt 4) inside a GLUT input callback marked with an
// InputCallbackScope; 0 anywhere else (GLUT defines the state only during keyboard, special-key and
// mouse-button callbacks and complains when it is asked at other times) and when GLUT is not
// initialised.
int currentModifiers();

// Marks the running of a GLUT keyboard, special-key or mouse-button callback, so that the viewables it
// calls may read the modifiers. The window host puts one at the top of each of those callbacks.
class InputCallbackScope {
 public:
  InputCallbackScope();
  ~InputCallbackScope();
  InputCallbackScope(const InputCallbackScope&) = delete;
  InputCallbackScope& operator=(const InputCallbackScope&) = delete;

 private:
  bool outer;  // state of the flag when this scope began
};

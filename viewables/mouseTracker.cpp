/*
 * Records button, pointer and modifier state from input events and recognises double clicks. The
 * modifiers depend on a file-wide flag: InputCallbackScope raises it, and currentModifiers asks
 * the window only while it is up, so update sees shift, ctrl and alt only when it runs inside such
 * a scope.
 */
#include "viewables/mouseTracker.h"

#include <GL/freeglut.h>  // the values of the modifier keys

#include "viewables/windowLink.h"

#include "util/clock.h"

namespace {

bool insideInputCallback = false;

constexpr int LEFT_BUTTON = 0;
constexpr int DOWN = 0;
constexpr int UP = 1;
constexpr double DOUBLE_CLICK_SECONDS = 0.5;

}  // namespace

InputCallbackScope::InputCallbackScope() : outer(insideInputCallback) { insideInputCallback = true; }

// Going back to the outer state instead of false lets scopes nest.
InputCallbackScope::~InputCallbackScope() { insideInputCallback = outer; }

int currentModifiers() {
  const WindowLink* link = windowLink();
  if (!insideInputCallback || !link || !link->initialised()) return 0;
  return link->modifiers();
}

bool MouseTracker::update(int button, int state, int x, int y) {
  bool doubleClick = false;
  if (button == LEFT_BUTTON && state == UP) {
    const double now = currentTime();
    // The start time stays put after a hit: releases at 10.0, 10.3 and 10.4 s give false, true and
    // true, and one at 10.6 begins a new series.
    if (lastClickTime > 0 && now - lastClickTime < DOUBLE_CLICK_SECONDS) {
      doubleClick = true;
    } else {
      lastClickTime = now;
    }
  }
  const bool knownButton = button >= 0 && button < 4;
  if (state == DOWN) {
    pressX = lastX = x;
    pressY = lastY = y;
    if (knownButton) buttonDown[button] = 1;
    const int modifiers = currentModifiers();
    shift = (modifiers & GLUT_ACTIVE_SHIFT) ? 1 : 0;
    ctrl = (modifiers & GLUT_ACTIVE_CTRL) ? 1 : 0;
    alt = (modifiers & GLUT_ACTIVE_ALT) ? 1 : 0;
  } else if (state == UP) {
    lastX = x;
    lastY = y;
    if (knownButton) buttonDown[button] = 0;
  }
  return doubleClick;
}

Point2D MouseTracker::motionDelta(int x, int y) {
  lastMotionTime = currentTime();
  const Point2D delta(static_cast<double>(x) - lastX, static_cast<double>(y) - lastY);
  lastX = x;
  lastY = y;
  return delta;
}

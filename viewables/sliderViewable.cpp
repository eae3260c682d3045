/*
 * Turns horizontal pointer positions into a value and draws it as a knob on a track. A press only
 * records the button in mouse; drag and release then pass the pointer's x to pointerAt, which maps
 * it through valueAt, the inverse of positionOf. Once a left press has been recorded, the value is
 * clamped and sent to the callback, and draw places the knob from that same value.
 */
#include "viewables/sliderViewable.h"

#include <GL/gl.h>

namespace {

constexpr int DOWN = 0;
constexpr float KNOB_SIZE = 10.0f;

// Clamps to [0, 1]; not-a-number becomes 0.
float clampUnit(float v) {
  // The negated test also catches not-a-number, for which the comparison is false; a plain v < 0
  // would let it through.
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

double clampUnit(double v) {
  if (!(v >= 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

}  // namespace

void SliderViewable::setChangeCallback(ChangeCallback callback, void* context) {
  changeCallback = callback;
  callbackContext = context;
}

void SliderViewable::setValue(float v) {
  value = clampUnit(v);
  notify();
}

void SliderViewable::setColour(const Point3D& c) { colour = Point3D(clampUnit(c.x), clampUnit(c.y), clampUnit(c.z)); }

Point2D SliderViewable::positionOf(float t) const {
  return Point2D(x + static_cast<double>(width) * t, y + height / 2);
}

float SliderViewable::valueAt(int px) const { return static_cast<float>((static_cast<double>(px) - x) / width); }

void SliderViewable::notify() {
  if (changeCallback && callbackContext) changeCallback(callbackContext, value);
}

void SliderViewable::pointerAt(int px) {
  if (width == 0) return;  // no track to map the pointer onto
  value = valueAt(px);
  if (!mouse.buttonDown[0]) return;
  // With x = 100 and width = 200, a pointer at 150 gives 0.25, and one at 350 gives 1.25, which
  // becomes 1.
  value = clampUnit(value);
  notify();
}

void SliderViewable::mousePress(int button, int px, int py) { mouse.update(button, DOWN, px, py); }

void SliderViewable::drag(int pressX, int pressY, int px, int py) {
  (void)pressX, (void)pressY;
  // Called for its side effect of keeping the last pointer position current; the displacement is
  // not used.
  mouse.motionDelta(px, py);
  pointerAt(px);
}

void SliderViewable::mouseRelease(int button, int pressX, int pressY, int px, int py) {
  (void)button, (void)pressX, (void)pressY, (void)py;
  pointerAt(px);
}

void SliderViewable::draw() {
  glPushAttrib(GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT |
               GL_TRANSFORM_BIT);
  glViewport(x, y, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (width > 0 && height > 0) {
    const PixelProjection pixels(*this);

    const Point2D start = positionOf(0.0f);
    const Point2D end = positionOf(1.0f);
    const Point2D knob = positionOf(value);
    glLineWidth(static_cast<float>(lineWidth));
    glColor3d(colour.x, colour.y, colour.z);
    glBegin(GL_LINE_STRIP);
    glVertex2d(start.x, start.y);
    glVertex2d(end.x, end.y);
    glEnd();
    glColor3d(colour.x * 0.5, colour.y * 0.5, colour.z * 0.5);
    glPointSize(KNOB_SIZE);
    glBegin(GL_POINTS);
    glVertex2d(knob.x, knob.y);
    glEnd();
  }
  glPopAttrib();
}

#pragma once
// A horizontal slider across the rectangle: a track at mid-height and a 10x10 knob at the value's
// position. The value is a float in [0, 1]; accepted changes are reported through a callback.

#include "util/geometry.h"
#include "viewables/mouseTracker.h"
#include "viewables/viewable.h"

class SliderViewable : public Viewable {
 public:
  using ChangeCallback = void (*)(void* context, float value);

  SliderViewable() : colour(0, 0, 0) {}

  void setViewport(const int rect[4]) override { storeViewport(rect); }
  void draw() override;
  void mousePress(int button, int x, int y) override;
  void mouseRelease(int button, int pressX, int pressY, int x, int y) override;
  void drag(int pressX, int pressY, int x, int y) override;

  void setChangeCallback(ChangeCallback callback, void* context);
  void setValue(float v);  // clamps to [0, 1] (not-a-number to 0), then notifies even when unchanged
  float getValue() const { return value; }
  void setColour(const Point3D& c);
  void setLineWidth(int w) { lineWidth = w; }

  // Window position of a value t: (x + width*t, y + height/2).
  Point2D positionOf(float t) const;
  // Value of a pointer at window x: (px - x) / width, unclamped.
  float valueAt(int px) const;

  int lineWidth = 2;
  float value = 0.0f;
  ChangeCallback changeCallback = nullptr;
  void* callbackContext = nullptr;  // not owned
  Point3D colour;                   // track colour; the knob is drawn at half of each component
  MouseTracker mouse;

 private:
  // Calls the change callback when both it and its context are set.
  void notify();
  // Takes the value under a pointer at window x; from the first left press on, clamps and notifies.
  // A slider of width 0 ignores the pointer.
  void pointerAt(int px);
};

#pragma once
// The mapping between world coordinates and the window pixels of a panel that shows the world square
// [0, 1] x [0, 1] as the largest square centred in its viewport: p * scale + offset, with scale =
// min(width, height). A plain value, usable without a GL context: the panel's GL drawing, its picking
// and the vector-figure writer all place things through it.

#include <algorithm>

#include "util/geometry.h"

struct PanelMapping {
  float scale = 0.0f;  // pixels per world unit, held in single precision
  Point2D offset;      // window pixel of the world origin

  // The mapping of a viewport at (x, y) of width x height pixels. The halves of the sizes are integer
  // divisions, the half of the scale a float one.
  static PanelMapping forViewport(int x, int y, int width, int height) {
    const float s = static_cast<float>(std::min(width, height));
    return {s, Point2D(x + width / 2 - s / 2, y + height / 2 - s / 2)};
  }

  Point2D toScreen(Point2D p) const { return p * scale + offset; }
  Point2D toWorld(Point2D p) const { return (p - offset) / scale; }
};

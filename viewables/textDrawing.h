#pragma once
// Bitmap text for the window host and the viewables: 12-point Helvetica with a one-pixel outline in a
// second colour, so that it stays readable on any background.

#include "util/geometry.h"

namespace textDrawing {

// Height of a line of text in pixels, for stacking lines.
constexpr int LINE_HEIGHT = 15;

// Draws `text` in `colour` with a one-pixel outline in `outline` (RGB, 0..1), its baseline starting at
// (x, y) of an orthographic projection left..right, bottom..top, near 0, far 1. With the GL viewport
// set to a rectangle and the projection spanning the same pixels, (x, y) is a window pixel. Matrices
// and matrix mode, depth test and lighting are as before afterwards; the current colour and the
// raster position are not.
void drawOutlinedText(double left, double right, double bottom, double top, int x, int y, const char* text,
                      const Point3D& colour, const Point3D& outline);

// Width of `text` in pixels.
int textWidth(const char* text);

}  // namespace textDrawing

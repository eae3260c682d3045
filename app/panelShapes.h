#pragma once
// GL building blocks of the fit panel's layers: vertices in window pixels, the disc shape of probes
// and projections, and display lists placed at a window position.

#include <GL/gl.h>

#include "util/geometry.h"

namespace panelShapes {

constexpr int CIRCLE_STEPS = 16;
constexpr double DISC_RADIUS = 5.0;  // pixels

// The angle of step i of a circle of CIRCLE_STEPS steps.
double stepAngle(int i);
// A vertex at window pixel p, given to GL in single precision.
void vertex(const Point2D& p);
// Draws display list `list` with its origin moved to the window position p, scaled by `scale`.
void callAt(GLuint list, const Point2D& p, double scale = 1.0);
// Disc of radius DISC_RADIUS pixels as a display list (one polygon of CIRCLE_STEPS vertices) in the
// current colour. The caller deletes it.
GLuint compileDisc();

}  // namespace panelShapes

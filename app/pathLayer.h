#pragma once
// The projection-path layer of the fit panel: for a probe q and its repeated projections q1 ... qP, a
// black line strip from q through every qk and a grey disc of radius 3.75 pixels at each qk.

#include <GL/gl.h>

#include <vector>

#include "util/panelMapping.h"

// Grey discs are the probe's disc scaled by this.
constexpr double PROJECTION_DISC_SCALE = 0.75;

// Draws the path of probe q (world coordinates) with the current line width; `disc` is the panel's
// disc display list. Nothing for an empty path.
void drawProjectionPath(Point2D q, const std::vector<Point2D>& path, const PanelMapping& mapping, GLuint disc);

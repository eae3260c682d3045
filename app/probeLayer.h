#pragma once
// The probe layer of the fit panel: a probe as a red disc of radius 5 pixels (alpha 0.5, which shows
// as solid red since the panel draws without blending).

#include <GL/gl.h>

#include "util/panelMapping.h"

// Draws probe q (world coordinates); `disc` is the panel's disc display list.
void drawProbe(Point2D q, const PanelMapping& mapping, GLuint disc);

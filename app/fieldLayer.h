#pragma once
// The curve-view layers of the fit panel, drawn over the rings: the MLS field as a translucent
// diverging colour map (app/fieldColours.h) with its isolines, and the MLS curve (the field's zero
// set) as a magenta polyline. Everything in window pixels through a PanelMapping.

#include <vector>

#include "engine/marchingSquares.h"
#include "engine/sampleGrid.h"
#include "util/panelMapping.h"

// The field's samples as an image stretched so that each texel centre lies on its sample, blended
// over what is below. `width` is the fit width the colours are scaled by.
void drawFieldImage(const mls::SampleGrid& field, double width, const PanelMapping& mapping);

// Polylines (world coordinates) in `colour` with the given line width in pixels.
void drawPolylines(const std::vector<mls::Polyline>& lines, const Point3D& colour, float lineWidth,
                   const PanelMapping& mapping);

// Line widths, in pixels.
constexpr float CURVE_LINE_WIDTH = 2.0f;
constexpr float ISOLINE_WIDTH = 1.0f;

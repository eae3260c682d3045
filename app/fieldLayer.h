#pragma once
// The curve-view layers of the fit panel, drawn over the rings: the MLS field as a translucent
// diverging colour map (app/fieldColours.h) with its isolines, and the MLS curve as magenta
// polylines: the field's zero set, or the pieces traced along the curve (engine/curveTracer.h), closed
// ones closed and open ones with a dot at each end. Everything in window pixels through a PanelMapping.

#include <vector>

#include "engine/curveTracer.h"
#include "engine/marchingSquares.h"
#include "engine/sampleGrid.h"
#include "util/panelMapping.h"

// The field's samples as an image stretched so that each texel centre lies on its sample, blended
// over what is below. `width` is the fit width the colours are scaled by.
void drawFieldImage(const mls::SampleGrid& field, double width, const PanelMapping& mapping);

// Polylines (world coordinates) in `colour` with the given line width in pixels.
void drawPolylines(const std::vector<mls::Polyline>& lines, const Point3D& colour, float lineWidth,
                   const PanelMapping& mapping);

// Traced pieces (world coordinates) in `colour`: each a polyline of lineWidth pixels, closed when the
// piece is, and a disc of CURVE_END_RADIUS pixels at each end of an open piece.
void drawCurvePieces(const std::vector<mls::CurvePiece>& pieces, const Point3D& colour, float lineWidth,
                     const PanelMapping& mapping);

// Line widths, and the radius of the dots at the ends of open pieces, in pixels.
constexpr float CURVE_LINE_WIDTH = 2.0f;
constexpr float ISOLINE_WIDTH = 1.0f;
constexpr double CURVE_END_RADIUS = 3.0;

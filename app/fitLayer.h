#pragma once
// The fit layer of the fit panel: per probe, the weighted best-fit line as a black segment of
// 2 * halfLength pixels centred on the foot, and over it the fitted quadratic as a green strip
// sampled one pixel apart along the tangent.
//
// The shapes are computed in window pixels without GL (FitShape), so that the vector-figure writer
// draws exactly what the panel draws; drawFitShape puts one on screen.

#include <vector>

#include "app/model/weightedFit.h"
#include "util/panelMapping.h"

struct FitShape {
  Point2D lineStart, lineEnd;      // the segment, foot - halfLength * t ... foot + halfLength * t
  std::vector<Point2D> quadratic;  // empty unless asked for
};

// Window positions of the quadratic's strip: one vertex per pixel step j = -halfLength ... halfLength
// along the tangent from the foot. Empty when the fit is not finite.
std::vector<Point2D> quadraticStrip(const LineFit& line, const Point3D& coefficients, const PanelMapping& mapping,
                                    int halfLength);

// The segment and, with withQuadratic, the strip of one fit. False (and nothing to draw) when the fit
// is not finite: without any weight around the probe there is no fit to show.
bool fitShape(const LocalFit& fit, const PanelMapping& mapping, int halfLength, bool withQuadratic, FitShape& shape);

// Draws the segment in black and the strip in green with the current line width.
void drawFitShape(const FitShape& shape);

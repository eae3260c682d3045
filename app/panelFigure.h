#pragma once
// Everything the fit panel shows, as plain data for the vector-figure writer: the panel's rectangle
// and world<->pixel mapping, the points, the fits (as the panel draws them, in window pixels), the
// projection paths, the probes and the curve view's field, curve and isolines. FitViewable::figure()
// fills it from the same computations its drawing uses.

#include <memory>
#include <vector>

#include "app/fitLayer.h"
#include "engine/fieldWorker.h"
#include "util/panelMapping.h"

struct PanelFigure {
  struct Path {
    Point2D probe;                // world coordinates
    std::vector<Point2D> points;  // q1 ... qP, world coordinates
  };

  int rect[4] = {0, 0, 0, 0};  // the panel's viewport, window pixels
  PanelMapping mapping;
  std::vector<Point2D> points;  // world coordinates
  std::vector<FitShape> fits;   // window pixels
  std::vector<Path> paths;
  std::vector<Point2D> probes;  // world coordinates
  int lineWidth = 4;            // of the fits; paths use half of it
  // The curve view: null when off or not computed yet. The field image is shown only with showField.
  std::shared_ptr<const mls::FieldResult> curve;
  bool showField = false;
  double width = 0.0;  // the fit width the field colours are scaled by
};
